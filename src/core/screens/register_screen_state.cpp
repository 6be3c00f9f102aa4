/*
 * Implements the registration screen's state: setters that emit changed() only on a real change, a
 * static form check that returns the first failing rule's message, and the registration coroutine.
 * _register starts registerTask, which clears the error, validates, calls the registry's auth
 * service, then stores the recovery identifier found by findUniqueId, shows a success bar and,
 * after the return delay, asks for "/login". After each await the object is reached only through a
 * QPointer, so destruction during a request or the delay stops the flow without touching it.
 */
#include "register_screen_state.h"

#include "services/service_registry.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "services/auth_service.h"
#include "services/user_messages.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QRegularExpression>

namespace kestrova {

namespace {
// Only top-level key names reach the log, never their values: an object with keys user and token
// gives "(user, token)" in the Json's iteration order, and a non-object gives "()".
QString keysText(const Json& object)
{
    QStringList keys;
    if (object.is_object())
        for (auto it = object.begin(); it != object.end(); ++it)
            keys << qs(it.key());
    return QStringLiteral("(") + keys.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// The text form of a present, non-null value; nothing for absent or null.
std::optional<QString> fieldText(const Json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key) || object[key].is_null())
        return std::nullopt;
    return textForm(object[key]);
}
} // namespace

RegisterScreenState::RegisterScreenState(QObject* parent) : QObject(parent) {}

RegisterScreenState::~RegisterScreenState() = default;

QString RegisterScreenState::validationMessage(const QString& username, const QString& email,
                                               const QString& password, const QString& confirmation)
{
    // Username and email are checked trimmed, as registerTask also sends them; the password is
    // never trimmed, so its spaces count toward the 8 characters.
    const QString user = username.trimmed();
    const QString mail = email.trimmed();
    if (user.isEmpty())
        return QStringLiteral("Veuillez entrer un nom d'utilisateur.");
    // size() counts UTF-16 code units: "ab" fails, "abc" passes.
    if (user.size() < 3)
        return QStringLiteral("Le nom d'utilisateur doit contenir au moins 3 caractères.");
    if (mail.isEmpty())
        return QStringLiteral("Veuillez entrer une adresse email.");
    // Each part: anything but "@" and white space, Unicode spaces included (\s alone only
    // sees ASCII ones): ASCII white space, every Unicode space separator, the line and
    // paragraph separators, and the byte-order mark.
    static const QString part = QStringLiteral(
        "[^@\\s\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]+");
    static const QRegularExpression emailRe(QLatin1Char('^') + part + QLatin1Char('@') + part
                                            + QStringLiteral("\\.") + part + QStringLiteral("\\z"));
    if (!emailRe.match(mail).hasMatch())
        return QStringLiteral("Veuillez entrer une adresse email valide.");
    if (password.isEmpty())
        return QStringLiteral("Veuillez entrer un mot de passe.");
    if (password.size() < 8)
        return QStringLiteral("Le mot de passe doit contenir au moins 8 caractères.");
    // The classes are ASCII only, so "special" is anything outside A-Z, a-z and 0-9, an accented
    // letter or a space included: "Abcdefgh1" fails, "Abcdefg1!" passes.
    static const QRegularExpression upper(QStringLiteral("[A-Z]")), lower(QStringLiteral("[a-z]")),
        digit(QStringLiteral("[0-9]")), special(QStringLiteral("[^A-Za-z0-9]"));
    if (!upper.match(password).hasMatch() || !lower.match(password).hasMatch() || !digit.match(password).hasMatch()
        || !special.match(password).hasMatch())
        return QStringLiteral("Le mot de passe doit contenir au moins une majuscule, une minuscule, un chiffre et "
                              "un caractère spécial.");
    // Compared exactly, untrimmed.
    if (confirmation != password)
        return QStringLiteral("Les mots de passe ne correspondent pas.");
    return QString();
}

std::optional<QString> RegisterScreenState::findUniqueId(const Json& answer)
{
    // Top-level "uniqueId" first, then user.uniqueId; an empty text there counts as not found and
    // the search goes on.
    const auto top = fieldText(answer, "uniqueId");
    if (top && !top->isEmpty()) {
        logLine(QStringLiteral("ID unique trouvé directement dans la réponse: true"));
        return top;
    }
    const Json user = answer.is_object() && answer.contains("user") ? answer["user"] : Json();
    const auto nested = fieldText(user, "uniqueId");
    if (nested && !nested->isEmpty()) {
        logLine(QStringLiteral("ID unique trouvé dans user: true"));
        return nested;
    }
    // This spelling is tried only when the key is present, and its result is returned as it is: an
    // empty text stays empty, null gives nothing.
    if (answer.is_object() && answer.contains("uniqueID")) {
        const auto other = fieldText(answer, "uniqueID");
        logLine(QStringLiteral("ID unique trouvé avec casse différente (uniqueID): ")
                + (other ? QStringLiteral("true") : QStringLiteral("false")));
        return other;
    }
    return std::nullopt;
}

void RegisterScreenState::setRegistry(ServiceRegistry* registry)
{
    if (m_registry == registry)
        return;
    m_registry = registry;
    emit changed();
}

// Generates the four text setters with the same compare, assign and emit steps.
#define KESTROVA_SETTER(name, member)                                                                     \
    void RegisterScreenState::name(const QString& v)                                                      \
    {                                                                                                     \
        if (member == v)                                                                                  \
            return;                                                                                       \
        member = v;                                                                                       \
        emit changed();                                                                                   \
    }
KESTROVA_SETTER(setUsername, m_username)
KESTROVA_SETTER(setEmail, m_email)
KESTROVA_SETTER(setPassword, m_password)
KESTROVA_SETTER(setConfirmPassword, m_confirmPassword)
#undef KESTROVA_SETTER

void RegisterScreenState::toggleObscurePassword()
{
    _obscurePassword = !_obscurePassword;
    emit changed();
}

void RegisterScreenState::toggleObscureConfirmPassword()
{
    _obscureConfirmPassword = !_obscureConfirmPassword;
    emit changed();
}

void RegisterScreenState::goToLogin() { emit navigationRequested(QStringLiteral("/login"), false); }

bool RegisterScreenState::_validateForm()
{
    // The error is set only on failure; registerTask has already cleared it before calling.
    const QString message = validationMessage(m_username, m_email, m_password, m_confirmPassword);
    if (message.isEmpty())
        return true;
    _errorMessage = message;
    emit changed();
    return false;
}

void RegisterScreenState::_register() { registerTask(); }

QCoro::Task<void> RegisterScreenState::registerTask()
{
    // A second request while one is running is ignored. _isLoading is set only after validation,
    // so a form error never leaves it on.
    if (_isLoading)
        co_return;
    _errorMessage.reset();
    emit changed();
    if (!_validateForm())
        co_return;
    // The registry is copied before the await, so the request uses the registry seen at its start.
    QPointer<RegisterScreenState> self(this);
    QPointer<ServiceRegistry> registry = m_registry;
    _isLoading = true;
    emit changed();

    Json answer;
    try {
        // A missing registry or auth service goes through the catch and ends in the same error
        // state as a failed request.
        if (!registry || !registry->auth())
            throw Error(QStringLiteral("Services indisponibles"));
        answer = co_await registry->auth()->registerUser(m_username.trimmed(), m_email.trimmed(), m_password);
        logLine(QStringLiteral("Réponse d'inscription complète: ") + keysText(answer));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Erreur pendant l'inscription: ") + errorText(e));
        // If the object was destroyed during the request, the failure is only logged.
        if (self) {
            _isLoading = false;
            _errorMessage = userFacingErrorText(e);
            emit changed();
        }
        co_return;
    }
    if (!self)
        co_return;

    // Success does not depend on an identifier: with none found, isSuccess is true and hasUniqueId
    // false.
    const std::optional<QString> id = findUniqueId(answer);
    _isLoading = false;
    _isSuccess = true;
    _uniqueId = id;
    emit changed();
    logLine(QStringLiteral("État après inscription: isSuccess=true, uniqueId=")
            + (id ? QStringLiteral("true") : QStringLiteral("false")));
    emit messageRequested(QStringLiteral("Inscription réussie ! Vous pouvez maintenant vous connecter."),
                          QStringLiteral("success"), 5000);

    // The object may be destroyed during the delay, so the signal is sent through self.
    co_await QCoro::sleepFor(m_returnDelay);
    if (self)
        emit self->navigationRequested(QStringLiteral("/login"), false);
}

void RegisterScreenState::_copyUniqueIdToClipboard()
{
    if (!_uniqueId)
        return;
    // The message bar is shown even when no clipboard is available and nothing was copied.
    if (auto* clipboard = QGuiApplication::clipboard())
        clipboard->setText(*_uniqueId);
    emit messageRequested(QStringLiteral("Identifiant unique copié dans le presse-papiers"), QStringLiteral("success"),
                          2000);
}

} // namespace kestrova
