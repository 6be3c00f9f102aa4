/*
 * Drives the password reset screen through three server round trips: an e-mail request that sends
 * a code, a code check that returns a username, and the new password followed by a delayed test
 * sign-in. Each of the three request entries starts a QCoro task that opens with begin() and ends
 * either in fail(), which keeps the step and shows a message, or in _goToStep(), which advances
 * and clears the error. Values confirmed by one step (_verifiedEmail, _verifiedCode) are sent by
 * the later ones. A QPointer to this object is checked after each await, so a screen destroyed
 * mid-request is not updated.
 */
#include "reset_password_screen_state.h"

#include "services/service_registry.h"
#include "platform/build_config.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "platform/log.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/user_messages.h"

#include <QCoroTimer>
#include <QRegularExpression>

namespace kestrova {

ResetPasswordScreenState::ResetPasswordScreenState(QObject* parent) : QObject(parent) {}

ResetPasswordScreenState::~ResetPasswordScreenState() = default;

QString ResetPasswordScreenState::emailError(const QString& email)
{
    if (email.isEmpty())
        return QStringLiteral("Veuillez entrer votre adresse email");
    static const QRegularExpression re(QStringLiteral("^[^@]+@[^@]+\\.[^@]+$"));
    if (!re.match(email).hasMatch())
        return QStringLiteral("Format d'email invalide");
    return QString();
}

// Only the first failing rule is reported, in this order: both filled, equal, at least 8
// characters, then an ASCII capital and a digit. "abcdefgh" typed twice fails only the last rule,
// while "Abc1" against "Abc2" reports the mismatch before the length.
QString ResetPasswordScreenState::passwordError(const QString& password, const QString& confirmation)
{
    if (password.isEmpty() || confirmation.isEmpty())
        return QStringLiteral("Veuillez remplir les champs de mot de passe");
    if (password != confirmation)
        return QStringLiteral("Les mots de passe ne correspondent pas");
    if (password.size() < 8)
        return QStringLiteral("Le mot de passe doit contenir au moins 8 caractères");
    static const QRegularExpression upper(QStringLiteral("[A-Z]")), digit(QStringLiteral("[0-9]"));
    if (!upper.match(password).hasMatch() || !digit.match(password).hasMatch())
        return QStringLiteral("Le mot de passe doit contenir au moins une majuscule et un chiffre");
    return QString();
}

// Keeps ASCII digits in order and stops at the sixth one, so "12-34 5678" gives "123456" and "ab"
// gives empty text.
QString ResetPasswordScreenState::filterCode(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            out.append(c);
            if (out.size() == 6)
                break;
        }
    }
    return out;
}

void ResetPasswordScreenState::setRegistry(ServiceRegistry* registry)
{
    if (m_registry == registry)
        return;
    m_registry = registry;
    emit changed();
}

void ResetPasswordScreenState::setEmail(const QString& v)
{
    if (m_email == v)
        return;
    m_email = v;
    emit changed();
}

void ResetPasswordScreenState::setCode(const QString& v)
{
    const QString filtered = filterCode(v);
    // Always notify: the field must show the filtered text even when it did not change.
    m_code = filtered;
    emit changed();
}

void ResetPasswordScreenState::setNewPassword(const QString& v)
{
    if (m_newPassword == v)
        return;
    m_newPassword = v;
    emit changed();
}

void ResetPasswordScreenState::setConfirmPassword(const QString& v)
{
    if (m_confirmPassword == v)
        return;
    m_confirmPassword = v;
    emit changed();
}

void ResetPasswordScreenState::toggleObscurePassword()
{
    _obscurePassword = !_obscurePassword;
    emit changed();
}

void ResetPasswordScreenState::toggleObscureConfirmPassword()
{
    _obscureConfirmPassword = !_obscureConfirmPassword;
    emit changed();
}

// Any n is stored as given; shownStep maps values outside 1 to 4 back to 1. Clearing the error
// keeps a message from the previous step from showing on the new one.
void ResetPasswordScreenState::_goToStep(int n)
{
    _currentStep = n;
    _errorMessage.reset();
    emit changed();
}

void ResetPasswordScreenState::_goToLogin() { emit navigationRequested(QStringLiteral("/login"), false); }

// Shared guard of the three tasks: while a request is loading it returns false and the caller
// stops without touching state. Otherwise it clears the last error and shows the spinner before
// validation, so a validation failure also goes through fail().
bool ResetPasswordScreenState::begin()
{
    if (_isLoading)
        return false;
    _errorMessage.reset();
    _isLoading = true;
    emit changed();
    return true;
}

void ResetPasswordScreenState::fail(const QString& message)
{
    _errorMessage = message;
    _isLoading = false;
    emit changed();
}

void ResetPasswordScreenState::_requestResetByEmail() { requestResetTask(); }
void ResetPasswordScreenState::_verifyResetCode() { verifyCodeTask(); }
void ResetPasswordScreenState::_resetPassword() { resetPasswordTask(); }

QCoro::Task<void> ResetPasswordScreenState::requestResetTask()
{
    if (!begin())
        co_return;
    QPointer<ResetPasswordScreenState> self(this);
    // The trimmed e-mail is the one validated, sent and remembered as _verifiedEmail.
    const QString email = m_email.trimmed();
    const QString invalid = emailError(email);
    if (!invalid.isEmpty()) {
        fail(invalid);
        co_return;
    }
    try {
        QPointer<ServiceRegistry> registry = m_registry;
        // A missing registry or service is thrown as an Error, so it takes the same catch path and
        // user-facing text as a failed request.
        if (!registry || !registry->auth())
            throw Error(QStringLiteral("Services indisponibles"));
        const bool sent = co_await registry->auth()->requestPasswordReset(email);
        if (!self)
            co_return;
        if (!sent) {
            fail(QStringLiteral("Erreur lors de l'envoi du code de réinitialisation"));
            co_return;
        }
        // _isLoading is cleared before _goToStep, so its single changed() carries both updates.
        _verifiedEmail = email;
        _isLoading = false;
        _goToStep(2);
    } catch (const std::exception& e) {
        if (self)
            fail(userFacingErrorText(e));
    }
}

QCoro::Task<void> ResetPasswordScreenState::verifyCodeTask()
{
    if (!begin())
        co_return;
    QPointer<ResetPasswordScreenState> self(this);
    // Only emptiness is checked here; setCode has already kept at most six digits, so a shorter
    // code still reaches the server.
    const QString code = m_code.trimmed();
    if (code.isEmpty()) {
        fail(QStringLiteral("Veuillez entrer le code de réinitialisation"));
        co_return;
    }
    try {
        QPointer<ServiceRegistry> registry = m_registry;
        if (!registry || !registry->api())
            throw Error(QStringLiteral("Services indisponibles"));
        const QString email = _verifiedEmail.value_or(QString());
        const Json result = co_await registry->api()->verifyResetCode(email, code);
        if (!self)
            co_return;
        // Success needs a JSON object whose "success" member is a boolean true; a number or the
        // string "true" counts as an invalid code.
        const bool success = result.is_object() && result.contains("success") && result["success"].is_boolean()
                             && result["success"].get<bool>();
        if (!success) {
            fail(QStringLiteral("Code de réinitialisation invalide"));
            co_return;
        }
        QString username = BuildConfig::instance().fallbackUserName;
        if (result.contains("username") && result["username"].is_string())
            username = qs(result["username"].get<std::string>());
        _username = username;
        _verifiedCode = code;
        logLine(QStringLiteral("Vérification réussie: username=") + username + QStringLiteral(", email=") + email);
        _isLoading = false;
        _goToStep(3);
    } catch (const std::exception& e) {
        if (self)
            fail(userFacingErrorText(e));
    }
}

QCoro::Task<void> ResetPasswordScreenState::resetPasswordTask()
{
    if (!begin())
        co_return;
    QPointer<ResetPasswordScreenState> self(this);
    // The password is checked as typed, without the trimming applied to the e-mail and the code.
    const QString password = m_newPassword;
    const QString invalid = passwordError(password, m_confirmPassword);
    if (!invalid.isEmpty()) {
        fail(invalid);
        co_return;
    }
    // Both come from earlier steps; a step reached without them sends empty strings.
    const QString email = _verifiedEmail.value_or(QString());
    const QString code = _verifiedCode.value_or(QString());
    logLine(QStringLiteral("🔄 Tentative de réinitialisation du mot de passe:"));
    logLine(QStringLiteral("  📧 Email: ") + email);
    logLine(QStringLiteral("  🔒 Longueur du mot de passe: ") + QString::number(password.size()));
    try {
        // The registry is copied into a QPointer because it is read again after the pause below
        // and may be gone by then.
        QPointer<ServiceRegistry> registry = m_registry;
        if (!registry || !registry->api())
            throw Error(QStringLiteral("Services indisponibles"));
        ApiService* api = registry->api();
        const bool ok = co_await api->resetPasswordWithCode(email, code, password);
        if (!self)
            co_return;
        if (!ok) {
            fail(QStringLiteral("Échec de la réinitialisation du mot de passe. Veuillez vérifier vos informations "
                                "et réessayer."));
            co_return;
        }
        logLine(QStringLiteral("✅ Mot de passe réinitialisé avec succès!"));
        // The server accepted the reset: the spinner stops now, but the step stays at 3 until the
        // test sign-in has ended.
        _isLoading = false;
        emit changed();

        // Both this object and the registry can disappear during the pause, hence the second check
        // after it.
        co_await QCoro::sleepFor(m_testDelay);
        if (!self || !registry)
            co_return;
        logLine(QStringLiteral("🔐 Test de connexion avec le nouveau mot de passe"));
        try {
            // Only feeds the log: the answer's token and user are discarded.
            co_await registry->api()->login(email, password);
            logLine(QStringLiteral("✅ Connexion avec le nouveau mot de passe réussie!"));
        } catch (const std::exception& e) {
            // The inner catch keeps a failed test sign-in out of the outer handler, so it is only
            // logged and no error is shown after an accepted reset.
            logLine(QStringLiteral("⚠️ Erreur lors du test de connexion: ") + errorText(e));
            logLine(QStringLiteral("⚠️ Cependant, le serveur a confirmé la réinitialisation, donc on considère que "
                                   "ça a fonctionné"));
        }
        if (self)
            _goToStep(4);
    } catch (const std::exception& e) {
        // Reached for failures before the reset answer, such as a missing service or a thrown
        // request; the step stays at 3.
        if (self)
            fail(QStringLiteral("Erreur lors de la réinitialisation: ") + userFacingErrorText(e));
    }
}

} // namespace kestrova
