#pragma once
// The signed-in state: whether a user is signed in, who, and with which token.
// A notifying service: `changed()` after every change of state (twice per operation:
// at its start and at its end).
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

public:
    AuthService(ApiService& api, StorageService& storage, QObject* parent = nullptr);

    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<User>& user() const { return m_user; }
    const std::optional<QString>& token() const { return m_token; }
    QVariantMap userMap() const; // empty when signed out; never holds the recovery identifier

    QCoro::Task<void> init();
    QCoro::Task<void> login(QString identifier, QString password, bool remember);
    QCoro::Task<Json> registerUser(QString username, QString email, QString password);
    QCoro::Task<bool> requestPasswordReset(QString email);
    QCoro::Task<void> logout();

    ApiService& api() const { return m_api; }
    StorageService& storage() const { return m_storage; }

signals:
    void changed();

private:
    // Removes the stored token and recovery identifier; a failure is only logged.
    QCoro::Task<void> forgetStoredSignIn();

    ApiService& m_api;
    StorageService& m_storage;
    bool m_isAuthenticated = false;
    bool m_isLoading = true;
    std::optional<User> m_user;
    std::optional<QString> m_token;
};

} // namespace kestrova
