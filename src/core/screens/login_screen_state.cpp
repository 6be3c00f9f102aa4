/*
 * Holds the sign-in form: the two fields, their error texts, the remember-me flag, and the loading
 * and error state, all announced through the single changed signal. Setting a registry for the
 * first time restores the remember-me choice from storage and, when it is on, fills in the saved
 * email. _login starts loginTask, which validates, stores the remember-me choice, signs in through
 * the auth service and asks to replace the location with "/home". Coroutines hold a QPointer to
 * this object so they stop touching members once it is destroyed.
 */
#include "login_screen_state.h"

#include "services/service_registry.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "services/auth_service.h"
#include "services/storage_service.h"
#include "services/user_messages.h"

namespace kestrova {

LoginScreenState::LoginScreenState(QObject* parent) : QObject(parent) {}

LoginScreenState::~LoginScreenState() = default;

// Rules apply in order and the first failure wins: "" gets the first message, "abc" the second,
// and "a@b" passes with an empty result, since only the presence of '@' is checked.
QString LoginScreenState::validateIdentifier(const QString& identifier)
{
    if (identifier.isEmpty())
        return QStringLiteral("Veuillez entrer votre email");
    if (!identifier.contains(QLatin1Char('@')))
        return QStringLiteral("Veuillez entrer un email valide");
    return QString();
}

QString LoginScreenState::validatePassword(const QString& password)
{
    if (password.isEmpty())
        return QStringLiteral("Veuillez entrer votre mot de passe");
    // QString::size counts UTF-16 units, so "abcde" (5) fails and "abcdef" (6) passes.
    if (password.size() < 6)
        return QStringLiteral("Le mot de passe doit contenir au moins 6 caractères");
    return QString();
}

void LoginScreenState::setRegistry(ServiceRegistry* registry)
{
    if (m_registry == registry)
        return;
    m_registry = registry;
    emit changed();
    // m_loaded limits the stored-state load to one run, so replacing or re-setting the registry
    // later never overwrites what the user has typed.
    if (registry && !m_loaded) {
        m_loaded = true;
        _loadRememberMeState();
    }
}

void LoginScreenState::setIdentifier(const QString& v)
{
    if (m_identifier == v)
        return;
    m_identifier = v;
    emit changed();
}

void LoginScreenState::setPassword(const QString& v)
{
    if (m_password == v)
        return;
    m_password = v;
    emit changed();
}

void LoginScreenState::setRememberMe(bool v)
{
    if (_rememberMe == v)
        return;
    _rememberMe = v;
    emit changed();
}

void LoginScreenState::toggleObscurePassword()
{
    // There is no equality guard, so every call flips the flag and emits.
    _obscurePassword = !_obscurePassword;
    emit changed();
}

// push is true so the sign-in screen stays beneath the pushed location.
void LoginScreenState::forgotPassword() { emit navigationRequested(QStringLiteral("/reset-password"), true); }

void LoginScreenState::goToRegister() { emit navigationRequested(QStringLiteral("/register"), true); }

QCoro::Task<void> LoginScreenState::_loadRememberMeState()
{
    QPointer<LoginScreenState> self(this);
    StorageService* storage = m_registry ? m_registry->storage() : nullptr;
    if (!storage)
        co_return;
    // The flag is read before any await, and the checkbox follows it at once through changed.
    _rememberMe = storage->getAutoLogin();
    emit changed();
    // Saved credentials are only read when auto-login is on.
    if (!_rememberMe)
        co_return;
    std::optional<SavedCredentials> saved;
    try {
        saved = co_await storage->getSavedCredentials();
    } catch (const std::exception& e) {
        // After destruction nothing is logged; either way the failure ends the load and the
        // identifier keeps its current text.
        if (self)
            logLine(QStringLiteral("⚠️ Identifiants enregistrés illisibles: ") + errorText(e));
        co_return;
    }
    if (!self || !saved)
        co_return;
    // Only the email is restored; the password field is left as it is.
    m_identifier = saved->email;
    emit changed();
}

bool LoginScreenState::_validate()
{
    // Both validators always run, so both error texts refresh in one pass even when the first
    // field already fails.
    m_identifierError = validateIdentifier(m_identifier);
    m_passwordError = validatePassword(m_password);
    emit changed();
    return m_identifierError.isEmpty() && m_passwordError.isEmpty();
}

void LoginScreenState::_login() { loginTask(); }

QCoro::Task<void> LoginScreenState::loginTask()
{
    // _isLoading turns away a second tap while a sign-in runs; invalid input returns before the
    // loading state changes, leaving only the error texts from _validate.
    if (_isLoading || !_validate())
        co_return;
    QPointer<LoginScreenState> self(this);
    QPointer<ServiceRegistry> registry = m_registry;
    _isLoading = true;
    _errorMessage.reset();
    emit changed();

    try {
        if (!registry || !registry->storage() || !registry->auth())
            throw Error(QStringLiteral("Services indisponibles"));
        // The remember-me choice is stored before the sign-in attempt, so it is kept even when the
        // sign-in fails.
        co_await registry->storage()->setAutoLogin(_rememberMe);
        if (!self)
            co_return;
        // The values are copied before the next await, so edits made during the request do not
        // change what is sent.
        const QString identifier = m_identifier.trimmed();
        const QString password = m_password;
        const bool remember = _rememberMe;
        if (!registry)
            throw Error(QStringLiteral("Services indisponibles"));
        co_await registry->auth()->login(identifier, password, remember);
        if (self)
            emit navigationRequested(QStringLiteral("/home"), false);
    } catch (const std::exception& e) {
        // This also turns the "Services indisponibles" error thrown above into the sign-in
        // message.
        if (self)
            _errorMessage = userFacingErrorText(e, FailedAction::SignIn);
    }
    // Loading also ends after a successful sign-in, once the navigation request has been sent.
    if (self) {
        _isLoading = false;
        emit changed();
    }
}

} // namespace kestrova
