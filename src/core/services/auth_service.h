#pragma once
// The signed-in state: whether a user is signed in, who, and with which token.
// A notifying service: `changed()` after every change of state (twice per operation:
// at its start and at its end).
//
// The offline session: a start whose kept token the service could not be asked about
// (no answer, time-out, TLS or name failure, a server error) is "signed in, not
// verified": `isOffline()` is true, `user()` is the profile kept from the service's last
// answer, `isAuthenticated()` and `token()` stay false and none (nothing sends an
// unverified token), and `verifyOnReturn()` asks the service once it answers again.
// Only a token the service issued and this device kept can open it.
#include "models/user.h"
#include "platform/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace kestrova {

class ApiService;
class StorageService;

class AuthService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QVariantMap user READ userMap NOTIFY changed)
    Q_PROPERTY(bool offline READ isOffline NOTIFY changed)

public:
    AuthService(ApiService& api, StorageService& storage, QObject* parent = nullptr);

    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isLoading() const { return m_isLoading; }
    bool isOffline() const { return m_offlineToken.has_value(); }
    const std::optional<User>& user() const { return m_user; }
    const std::optional<QString>& token() const { return m_token; }
    QVariantMap userMap() const; // empty when signed out; never holds the recovery identifier

    QCoro::Task<void> init();
    QCoro::Task<void> login(QString identifier, QString password, bool remember);
    QCoro::Task<Json> registerUser(QString username, QString email, QString password);
    QCoro::Task<bool> requestPasswordReset(QString email);
    QCoro::Task<void> logout();
    // In the offline session, asks the service about the kept token once: accepted ends
    // the session silently (signed in, profile refreshed), refused (401/403) signs out,
    // anything else stays offline. Outside the offline session, does nothing. Never raises.
    // Called while a check is out (one that may have left before the service came back),
    // it waits for that check and, if the session is still offline, asks once more; the
    // callers that waited on the same check share that one further request.
    QCoro::Task<void> verifyOnReturn();
    // Another request of the signed-in user was refused with 401/403 using `token`: asks
    // the service about the token once (the profile request, as at start); a refusal
    // signs out as on return (the stored sign-in and kept profile go), anything else
    // changes nothing. Nothing when `token` is not the signed-in token. Never raises.
    QCoro::Task<void> recheckRefusedToken(QString token);

    // The profile kept in the preferences (name and e-mail only).
    static constexpr const char* kKeptProfileKey = "keptProfile";
    static constexpr const char* kKeptProfileDamagedKey = "keptProfileDamaged";

    ApiService& api() const { return m_api; }
    StorageService& storage() const { return m_storage; }

signals:
    void changed();
    // A check of the token (verifyOnReturn, recheckRefusedToken) ended, its answer applied.
    void checkEnded();

private:
    // Removes the stored token and recovery identifier; a failure is only logged.
    QCoro::Task<void> forgetStoredSignIn();
    // The kept profile: read (a damaged record is set aside with one log line), written
    // after every profile the service gives for a kept sign-in, removed with it.
    std::optional<User> readKeptProfile();
    QCoro::Task<void> keepProfile(User user);
    QCoro::Task<void> forgetKeptProfile();
    // The service refused the token: signed out, the stored sign-in and kept profile removed.
    QCoro::Task<void> signOutRefusedToken();
    User userFromProfile(const Json& profile) const;

    ApiService& m_api;
    StorageService& m_storage;
    bool m_isAuthenticated = false;
    bool m_isLoading = true;
    std::optional<User> m_user;
    std::optional<QString> m_token;
    std::optional<QString> m_offlineToken; // the kept token, while the offline session lasts
    bool m_verifying = false;
};

} // namespace kestrova
