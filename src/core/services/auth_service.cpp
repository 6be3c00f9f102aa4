/*
 * Keeps the sign-in state (token, user, authenticated flag, offline token) and moves it through
 * sign-in, sign-out and token checks, using ApiService for the network and StorageService for the
 * stored token, unique id and kept profile. init reads the stored token and asks for its profile:
 * a refusal forgets everything, while an outage may open an offline session from the kept profile.
 * verifyOnReturn later turns that offline session into a signed-in one or signs it out;
 * recheckRefusedToken does the same for a live token that a request saw refused. LoadingFrame and
 * CheckFrame set isLoading and the checking flag for the length of an operation and notify through
 * changed and checkEnded. Each coroutine checks a QPointer after its waits and stops if the
 * service was destroyed meanwhile.
 */
#include "auth_service.h"

#include "api_service.h"
#include "platform/build_config.h"
#include "platform/log.h"
#include "storage_service.h"

#include <QCoroSignal>
#include <QPointer>

namespace kestrova {
namespace {

// Gives the key names in parentheses, such as "(token, user)". Anything that is not an object
// gives "()".
QString keysText(const Json& object)
{
    QStringList keys;
    if (object.is_object())
        for (const auto& [k, v] : object.items())
            keys.append(qs(k));
    return QLatin1Char('(') + keys.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// A text value of `object`, or `fallback` when absent; anything else is a type error.
QString textOr(const Json& object, const char* key, const QString& fallback)
{
    const std::optional<QString> v = optString(object, key);
    return v ? *v : fallback;
}

// Sets isLoading and notifies at construction; clears it and notifies again when the
// operation ends, whichever way.
class LoadingFrame {
public:
    // m_flag points into the service. The QPointer lets the destructor skip both the write and the
    // signal when the service was destroyed during the operation.
    explicit LoadingFrame(AuthService* service, bool& isLoading) : m_service(service), m_flag(&isLoading)
    {
        *m_flag = true;
        // Notified at once, so observers see isLoading true before the operation's first wait.
        emit m_service->changed();
    }
    ~LoadingFrame()
    {
        if (!m_service)
            return;
        *m_flag = false;
        emit m_service->changed();
    }

private:
    QPointer<AuthService> m_service;
    bool* m_flag;
};

// Marks a check of the token as out; when it ends, whichever way, marks it ended and
// says so (after its answer was applied).
class CheckFrame {
public:
    // No signal at the start. Only the end emits checkEnded, which verifyOnReturn waits on when a
    // check is already out.
    CheckFrame(AuthService* service, bool& checking) : m_service(service), m_flag(&checking) { *m_flag = true; }
    ~CheckFrame()
    {
        if (!m_service)
            return;
        *m_flag = false;
        emit m_service->checkEnded();
    }

private:
    QPointer<AuthService> m_service;
    bool* m_flag;
};

} // namespace

// Keeps references to api and storage, so both must outlive this service.
AuthService::AuthService(ApiService& api, StorageService& storage, QObject* parent)
    : QObject(parent), m_api(api), m_storage(storage)
{
}

QVariantMap AuthService::userMap() const
{
    // Empty when there is no user. An offline session's user is returned too; uniqueId is not
    // included.
    if (!m_user)
        return {};
    return QVariantMap{{QStringLiteral("id"), m_user->id},
                       {QStringLiteral("username"), m_user->username},
                       {QStringLiteral("email"), m_user->email},
                       {QStringLiteral("avatarUrl"), m_user->avatarUrl}};
}

QCoro::Task<void> AuthService::init()
{
    // Checked after every wait: continuing on a destroyed service would touch freed members.
    QPointer<AuthService> self(this);
    LoadingFrame frame(this, m_isLoading);
    try {
        const std::optional<QString> stored = co_await m_storage.getAuthToken();
        if (!self)
            co_return;
        if (!stored) {
            logLine(QStringLiteral("🔑 Aucun token trouvé, utilisateur non authentifié"));
            co_return;
        }
        logLine(QStringLiteral("🔑 Token trouvé dans le stockage, vérification..."));
        // The token is held while its profile is asked for. Every failure path below drops it
        // again.
        m_token = *stored;
        const std::optional<Json> profile = co_await m_api.getUserProfileDetails(*stored);
        if (!self)
            co_return;
        if (!profile) {
            const ApiService::ProfileFailure why = m_api.lastProfileFailure();
            // After any failed check, this run never uses the token as a live one. An offline
            // session holds it in m_offlineToken instead.
            m_token.reset();
            if (why == ApiService::ProfileFailure::Refused) {
                logLine(QStringLiteral("🔑 Token invalide ou expiré"));
                if (m_offlineToken) {
                    // An offline session opened earlier in this run ends with its user.
                    m_offlineToken.reset();
                    m_user.reset();
                }
                // Removes the stored token so the next start does not try it again. The stored
                // unique id is left in place here.
                co_await m_storage.removeAuthToken();
                if (!self)
                    co_return;
                co_await forgetKeptProfile();
                co_return;
            }
            // An offline session opens only on Unreachable. Unusable (a 200 with a bad profile)
            // and a missing kept profile fall to the keep-the-token path below.
            if (why == ApiService::ProfileFailure::Unreachable && !m_isAuthenticated) {
                // The service could not be asked: the token may well be good. Open the
                // offline session with the profile kept from its last answer.
                if (std::optional<User> kept = readKeptProfile()) {
                    m_user = std::move(kept);
                    m_offlineToken = *stored;
                    logLine(QStringLiteral("🔑 Service injoignable, session hors ligne pour ") + m_user->username);
                    co_return;
                }
            }
            // No answer from the service, or one that says nothing about the token (a
            // proxy's page, a broken body): it may still be good. Keep it for the next
            // start; this run stays signed out.
            logLine(QStringLiteral("🔑 Service injoignable, token conservé pour le prochain démarrage"));
            co_return;
        }
        // Missing fields get defaults. A type error in the profile throws and is handled by the
        // catch below.
        const User user = userFromProfile(*profile);
        m_user = user;
        m_isAuthenticated = true;
        m_offlineToken.reset();
        logLine(QStringLiteral("🔑 Authentifié avec succès: ") + user.username);
        // Refreshes the kept name and e-mail for a later offline session. Its own errors are
        // logged and not thrown.
        co_await keepProfile(user);
    } catch (const std::exception& e) {
        // Reached on storage errors and on profile type errors. It ends an offline session opened
        // earlier, but leaves the stored token as it is.
        if (!self)
            co_return;
        logLine(QStringLiteral("🔑 Erreur lors de l'initialisation: ") + errorText(e));
        m_token.reset();
        if (m_offlineToken) {
            m_offlineToken.reset();
            m_user.reset();
        }
        m_isAuthenticated = false;
    }
}

QCoro::Task<void> AuthService::login(QString identifier, QString password, bool remember)
{
    QPointer<AuthService> self(this);
    LoadingFrame frame(this, m_isLoading);
    try {
        logLine(QStringLiteral("🔐 Tentative de connexion pour ") + identifier);
        const Json answer = co_await m_api.login(identifier, password);
        if (!self)
            co_return;
        logLine(QStringLiteral("🔐 Réponse login reçue: ") + keysText(answer));

        // A non-object answer gives null here, so it fails this test. Below this point, answer is
        // always an object.
        const Json tokenValue = answer.is_object() ? answer.value("token", Json()) : Json();
        if (!tokenValue.is_string())
            throw TypeError(QStringLiteral("type '") + jsonTypeName(tokenValue)
                            + QStringLiteral("' is not a subtype of type 'String'"));
        QString token = qs(tokenValue.get<std::string>());
        // "Bearer abc.def.ghi" becomes "abc.def.ghi"; 7 is the length of "Bearer ".
        if (token.startsWith(QLatin1String("Bearer ")))
            token = token.mid(7);
        m_token = token;
        logLine(QStringLiteral("🔐 Token reçu (longueur: ") + QString::number(token.size()) + QLatin1Char(')'));
        // Only counts dot-separated parts: "a.b.c" logs as valid without being decoded. The token
        // itself is never logged.
        logLine(QStringLiteral("🔐 Format du token: ")
                + (token.split(QLatin1Char('.')).size() == 3 ? QStringLiteral("JWT valide")
                                                             : QStringLiteral("Format invalide")));

        const Json u = answer.value("user", Json::object());
        logLine(QStringLiteral("🔐 Données utilisateur: ") + keysText(u));
        User user;
        user.id = textOr(u, "id", QStringLiteral("id-utilisateur"));
        user.username = textOr(u, "username", QStringLiteral("Utilisateur"));
        // The e-mail falls back to the identifier typed in. userFromProfile uses the placeholder
        // address instead.
        user.email = textOr(u, "email", identifier);
        user.avatarUrl = textOr(u, "avatarUrl", QString());
        user.uniqueId = optString(u, "uniqueId");
        m_user = user;
        logLine(QStringLiteral("🔐 Utilisateur créé: ") + user.username + QStringLiteral(" (") + user.email
                + QLatin1Char(')'));
        m_isAuthenticated = true;
        m_offlineToken.reset();

        // Remembering stores the token, the unique id when it is non-empty, and the kept profile,
        // checking self after each wait.
        if (remember) {
            logLine(QStringLiteral("🔐 Sauvegarde des informations de connexion"));
            co_await m_storage.setAuthToken(token);
            if (!self)
                co_return;
            if (user.uniqueId && !user.uniqueId->isEmpty())
                co_await m_storage.setUniqueId(*user.uniqueId);
            if (!self)
                co_return;
            co_await keepProfile(user);
            if (!self)
                co_return;
        } else {
            // This sign-in lasts until the program ends. A token kept from an earlier run
            // (init keeps it while the service is unreachable) must not sign the next
            // start in, possibly as another account.
            co_await forgetStoredSignIn();
            if (!self)
                co_return;
            co_await forgetKeptProfile();
            if (!self)
                co_return;
        }
        logLine(QStringLiteral("🔐 Connexion réussie, isAuthenticated: ")
                + (m_isAuthenticated ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (const std::exception& e) {
        // Logged even when the service is gone. State is cleared only while it exists, and the
        // error is rethrown to the caller.
        logLine(QStringLiteral("🔐 Erreur de connexion: ") + errorText(e));
        if (self) {
            m_isAuthenticated = false;
            m_token.reset();
            m_offlineToken.reset();
            m_user.reset();
        }
        // The frame's closing notification runs as the error leaves this task,
        // before the caller sees it.
        throw;
    }
}

// Storage errors are logged, not thrown. If removing the token throws, the unique id is not
// removed either.
QCoro::Task<void> AuthService::forgetStoredSignIn()
{
    try {
        co_await m_storage.removeAuthToken();
        co_await m_storage.removeUniqueId();
    } catch (const std::exception& e) {
        // A credential store out of reach does not block a sign-in for this session.
        logLine(QStringLiteral("⚠️ Connexion précédente non effacée du trousseau: ") + errorText(e));
    }
}

QCoro::Task<Json> AuthService::registerUser(QString username, QString email, QString password)
{
    // Changes no sign-in state. It wraps the call in the loading frame and logs any error before
    // rethrowing it.
    LoadingFrame frame(this, m_isLoading);
    try {
        logLine(QStringLiteral("🔐 Tentative d'inscription pour ") + email);
        Json answer = co_await m_api.registerUser(username, email, password);
        logLine(QStringLiteral("🔐 Réponse register reçue: ") + keysText(answer));
        co_return answer;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("🔐 Erreur d'inscription: ") + errorText(e));
        throw;
    }
}

QCoro::Task<bool> AuthService::requestPasswordReset(QString email)
{
    // Like registerUser: loading frame, log, rethrow. The result is the service's boolean answer.
    LoadingFrame frame(this, m_isLoading);
    try {
        co_return co_await m_api.resetPassword(email);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("🔐 Erreur de demande de réinitialisation: ") + errorText(e));
        throw;
    }
}

QCoro::Task<void> AuthService::logout()
{
    QPointer<AuthService> self(this);
    LoadingFrame frame(this, m_isLoading);
    try {
        // Storage is cleared first. If a removal throws, the in-memory state stays signed in and
        // only the error is logged.
        co_await m_storage.removeAuthToken();
        co_await m_storage.removeUniqueId();
        if (!self)
            co_return;
        m_token.reset();
        m_offlineToken.reset();
        m_user.reset();
        m_isAuthenticated = false;
        logLine(QStringLiteral("🔐 Déconnexion réussie"));
        co_await forgetKeptProfile();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("🔐 Erreur de déconnexion: ") + errorText(e));
    }
}

User AuthService::userFromProfile(const Json& profile) const
{
    // Reads the profile's "user" object. A non-object profile gives an empty object, so every
    // field takes its default.
    const Json u = profile.is_object() ? profile.value("user", Json::object()) : Json::object();
    User user;
    user.id = textOr(u, "id", QStringLiteral("id-utilisateur"));
    user.username = textOr(u, "username", QStringLiteral("Utilisateur"));
    // With no e-mail in the profile, the build configuration's placeholder address is used.
    user.email = textOr(u, "email", BuildConfig::instance().placeholderEmail);
    user.avatarUrl = textOr(u, "avatarUrl", QString());
    user.uniqueId = optString(u, "uniqueId");
    return user;
}

std::optional<User> AuthService::readKeptProfile()
{
    PreferenceStore& prefs = m_storage.preferences();
    // Reads synchronously. The returned user has a fixed placeholder id, no avatar and no unique
    // id.
    const QString key = QString::fromLatin1(kKeptProfileKey);
    std::optional<QString> text;
    try {
        text = prefs.getString(key);
        if (!text) {
            logLine(QStringLiteral("🔑 Aucun profil conservé pour une session hors ligne"));
            return std::nullopt;
        }
        const Json j = parseJson(*text);
        if (!j.is_object())
            throw TypeError(QStringLiteral("objet attendu, ") + jsonTypeName(j));
        const std::optional<QString> username = optString(j, "username");
        const std::optional<QString> email = optString(j, "email");
        // A usable kept profile needs a text username and a non-empty e-mail. Anything less counts
        // as damaged.
        if (!username || !email || email->isEmpty())
            throw TypeError(QStringLiteral("nom ou e-mail manquant"));
        User user;
        user.id = QStringLiteral("id-utilisateur");
        user.username = *username;
        user.email = *email;
        return user;
    } catch (const std::exception& e) {
        // A damaged value is copied under the damaged key and the original is removed, so later
        // starts stop reading it. If getString itself threw, text is empty and only the removal
        // runs.
        logLine(QStringLiteral("⚠️ Profil conservé endommagé (") + errorText(e) + QStringLiteral("): mis de côté sous \"")
                + QString::fromLatin1(kKeptProfileDamagedKey) + QStringLiteral("\""));
        auto setAside = [](PreferenceStore& store, std::optional<QString> value) -> QCoro::Task<void> {
            try {
                if (value)
                    co_await store.setString(QString::fromLatin1(kKeptProfileDamagedKey), *value);
                co_await store.remove(QString::fromLatin1(kKeptProfileKey));
            } catch (const std::exception& e) {
                logLine(QStringLiteral("⚠️ Profil conservé: mise de côté impossible: ") + errorText(e));
            }
        };
        // Started without waiting: the function returns none at once. The lambda holds the store
        // by reference and the text by copy.
        setAside(prefs, text);
        return std::nullopt;
    }
}

QCoro::Task<void> AuthService::keepProfile(User user)
{
    // Name and e-mail only: what the offline session shows and who its positions belong to.
    Json j = Json::object();
    j["username"] = ss(user.username);
    j["email"] = ss(user.email);
    try {
        co_await m_storage.preferences().setString(QString::fromLatin1(kKeptProfileKey), dumpJson(j));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ Profil non conservé: ") + errorText(e));
    }
}

QCoro::Task<void> AuthService::forgetKeptProfile()
{
    try {
        // The removal is awaited only when the key exists.
        if (m_storage.preferences().containsKey(QString::fromLatin1(kKeptProfileKey)))
            co_await m_storage.preferences().remove(QString::fromLatin1(kKeptProfileKey));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ Profil conservé non effacé: ") + errorText(e));
    }
}

QCoro::Task<void> AuthService::verifyOnReturn()
{
    // Only an offline session is verified. Otherwise the call ends at once.
    if (!m_offlineToken)
        co_return;
    QPointer<AuthService> self(this);
    if (m_verifying) {
        // The check out may have left before the service answered again: its answer is
        // no answer to this call. Wait for it, then ask again if still offline; when
        // another caller that waited asks first, its answer is this one's too.
        co_await qCoro(this, &AuthService::checkEnded);
        if (!self || !m_offlineToken)
            co_return;
        // After the first check ended, another waiting caller may have started its own check. This
        // call waits for that one and takes its outcome instead of starting a third.
        if (m_verifying) {
            co_await qCoro(this, &AuthService::checkEnded);
            co_return;
        }
    }
    CheckFrame frame(this, m_verifying);
    // Copied, so that after the wait the answer can be matched against the current offline token.
    const QString kept = *m_offlineToken;
    try {
        logLine(QStringLiteral("🔑 Service de retour, vérification du token conservé..."));
        const std::optional<Json> profile = co_await m_api.getUserProfileDetails(kept);
        if (!self)
            co_return;
        if (!m_offlineToken || *m_offlineToken != kept)
            co_return; // signed in or out meanwhile: this answer is about another state
        // A profile signs the offline session in. changed is emitted here because no LoadingFrame
        // wraps this call.
        if (profile) {
            const User user = userFromProfile(*profile);
            m_user = user;
            m_token = kept;
            m_isAuthenticated = true;
            m_offlineToken.reset();
            logLine(QStringLiteral("🔑 Authentifié avec succès: ") + user.username);
            emit changed();
            co_await keepProfile(user);
            co_return;
        }
        // Only a refusal signs out. Unreachable or Unusable keep the offline session.
        if (m_api.lastProfileFailure() == ApiService::ProfileFailure::Refused) {
            co_await signOutRefusedToken();
            co_return;
        }
        logLine(QStringLiteral("🔑 Service toujours injoignable, session hors ligne maintenue"));
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        // A type error in the profile: the token was not refused, the session stays offline.
        logLine(QStringLiteral("🔑 Erreur lors de la vérification: ") + errorText(e));
    }
}

QCoro::Task<void> AuthService::signOutRefusedToken()
{
    QPointer<AuthService> self(this);
    logLine(QStringLiteral("🔑 Token invalide ou expiré"));
    // State is cleared and changed emitted before any wait, so observers see the sign-out at once.
    // Storage cleanup errors are logged by the helpers.
    m_offlineToken.reset();
    m_token.reset();
    m_user.reset();
    m_isAuthenticated = false;
    emit changed();
    co_await forgetStoredSignIn();
    if (!self)
        co_return;
    co_await forgetKeptProfile();
}

QCoro::Task<void> AuthService::recheckRefusedToken(QString token)
{
    // Runs only for the live token that was reported refused, and not while another check is out.
    // Calls made during a check return at once.
    if (!m_isAuthenticated || m_token != token || m_verifying)
        co_return;
    QPointer<AuthService> self(this);
    CheckFrame frame(this, m_verifying);
    try {
        logLine(QStringLiteral("🔑 Requête refusée par le serveur, vérification du token..."));
        const std::optional<Json> profile = co_await m_api.getUserProfileDetails(token);
        if (!self)
            co_return;
        if (!m_isAuthenticated || m_token != token)
            co_return; // signed out or in again meanwhile
        // Only an answer of 401 or 403 signs out. An outage or an unusable profile keeps the
        // session.
        if (!profile && m_api.lastProfileFailure() == ApiService::ProfileFailure::Refused) {
            co_await signOutRefusedToken();
            co_return;
        }
        logLine(QStringLiteral("🔑 Token non refusé par le serveur, session maintenue"));
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        logLine(QStringLiteral("🔑 Erreur lors de la vérification: ") + errorText(e));
    }
}

} // namespace kestrova
