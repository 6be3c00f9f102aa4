#include "auth_service.h"

#include "api_service.h"
#include "platform/build_config.h"
#include "platform/log.h"
#include "storage_service.h"

#include <QPointer>

namespace kestrova {
namespace {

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
    explicit LoadingFrame(AuthService* service, bool& isLoading) : m_service(service), m_flag(&isLoading)
    {
        *m_flag = true;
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

} // namespace

AuthService::AuthService(ApiService& api, StorageService& storage, QObject* parent)
    : QObject(parent), m_api(api), m_storage(storage)
{
}

QVariantMap AuthService::userMap() const
{
    if (!m_user)
        return {};
    return QVariantMap{{QStringLiteral("id"), m_user->id},
                       {QStringLiteral("username"), m_user->username},
                       {QStringLiteral("email"), m_user->email},
                       {QStringLiteral("avatarUrl"), m_user->avatarUrl}};
}

QCoro::Task<void> AuthService::init()
{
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
        m_token = *stored;
        const std::optional<Json> profile = co_await m_api.getUserProfileDetails(*stored);
        if (!self)
            co_return;
        if (!profile) {
            const ApiService::ProfileFailure why = m_api.lastProfileFailure();
            m_token.reset();
            if (why == ApiService::ProfileFailure::Refused) {
                logLine(QStringLiteral("🔑 Token invalide ou expiré"));
                co_await m_storage.removeAuthToken();
            } else {
                // No answer from the service, or one that says nothing about the token (a
                // proxy's page, a broken body): it may still be good. Keep it for the next
                // start; this run stays signed out.
                logLine(QStringLiteral("🔑 Service injoignable, token conservé pour le prochain démarrage"));
            }
            co_return;
        }
        const Json u = profile->is_object() ? profile->value("user", Json::object()) : Json::object();
        User user;
        user.id = textOr(u, "id", QStringLiteral("id-utilisateur"));
        user.username = textOr(u, "username", QStringLiteral("Utilisateur"));
        user.email = textOr(u, "email", BuildConfig::instance().placeholderEmail);
        user.avatarUrl = textOr(u, "avatarUrl", QString());
        user.uniqueId = optString(u, "uniqueId");
        m_user = user;
        m_isAuthenticated = true;
        logLine(QStringLiteral("🔑 Authentifié avec succès: ") + user.username);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        logLine(QStringLiteral("🔑 Erreur lors de l'initialisation: ") + errorText(e));
        m_token.reset();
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

        const Json tokenValue = answer.is_object() ? answer.value("token", Json()) : Json();
        if (!tokenValue.is_string())
            throw TypeError(QStringLiteral("type '") + jsonTypeName(tokenValue)
                            + QStringLiteral("' is not a subtype of type 'String'"));
        QString token = qs(tokenValue.get<std::string>());
        if (token.startsWith(QLatin1String("Bearer ")))
            token = token.mid(7);
        m_token = token;
        logLine(QStringLiteral("🔐 Token reçu (longueur: ") + QString::number(token.size()) + QLatin1Char(')'));
        logLine(QStringLiteral("🔐 Format du token: ")
                + (token.split(QLatin1Char('.')).size() == 3 ? QStringLiteral("JWT valide")
                                                             : QStringLiteral("Format invalide")));

        const Json u = answer.value("user", Json::object());
        logLine(QStringLiteral("🔐 Données utilisateur: ") + keysText(u));
        User user;
        user.id = textOr(u, "id", QStringLiteral("id-utilisateur"));
        user.username = textOr(u, "username", QStringLiteral("Utilisateur"));
        user.email = textOr(u, "email", identifier);
        user.avatarUrl = textOr(u, "avatarUrl", QString());
        user.uniqueId = optString(u, "uniqueId");
        m_user = user;
        logLine(QStringLiteral("🔐 Utilisateur créé: ") + user.username + QStringLiteral(" (") + user.email
                + QLatin1Char(')'));
        m_isAuthenticated = true;

        if (remember) {
            logLine(QStringLiteral("🔐 Sauvegarde des informations de connexion"));
            co_await m_storage.setAuthToken(token);
            if (!self)
                co_return;
            if (user.uniqueId && !user.uniqueId->isEmpty())
                co_await m_storage.setUniqueId(*user.uniqueId);
            if (!self)
                co_return;
        } else {
            // This sign-in lasts until the program ends. A token kept from an earlier run
            // (init keeps it while the service is unreachable) must not sign the next
            // start in, possibly as another account.
            co_await forgetStoredSignIn();
            if (!self)
                co_return;
        }
        logLine(QStringLiteral("🔐 Connexion réussie, isAuthenticated: ")
                + (m_isAuthenticated ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("🔐 Erreur de connexion: ") + errorText(e));
        if (self) {
            m_isAuthenticated = false;
            m_token.reset();
            m_user.reset();
        }
        // The frame's closing notification runs as the error leaves this task,
        // before the caller sees it.
        throw;
    }
}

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
        co_await m_storage.removeAuthToken();
        co_await m_storage.removeUniqueId();
        if (!self)
            co_return;
        m_token.reset();
        m_user.reset();
        m_isAuthenticated = false;
        logLine(QStringLiteral("🔐 Déconnexion réussie"));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("🔐 Erreur de déconnexion: ") + errorText(e));
    }
}

} // namespace kestrova
