/*
 * Turns an exception raised during start-up into a French title and message for the error window.
 * Both classifiers first search the error's text for secure-connection words. The start-up
 * classifier then rethrows the exception to look for an HTTP socket error or timeout, and
 * otherwise uses the platform's French failure text, or else the raw text. The fallback classifier
 * stops after the text check and shows the raw text as details.
 */
#include "startup_errors.h"

#include "platform/errors.h"
#include "platform/http.h"
#include "services/user_messages.h"

namespace kestrova {

namespace {
// The match is case-sensitive, so "SSL" must be in capitals while "certificate" and "handshake"
// must be lower case; "ssl" alone does not match.
bool mentionsSecureConnection(const QString& text)
{
    return text.contains(QLatin1String("certificate")) || text.contains(QLatin1String("SSL"))
           || text.contains(QLatin1String("handshake"));
}

// Rethrows to test the type. An HttpError is copied into the caller's `holder`, so the returned
// pointer lives as long as `holder`; any other exception gives nullptr.
const HttpError* asHttpError(std::exception_ptr error, std::optional<HttpError>& holder)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        holder = e;
        return &*holder;
    } catch (...) {
    }
    return nullptr;
}
} // namespace

StartupErrorText classifyStartupError(std::exception_ptr error)
{
    const QString text = errorText(error);
    // The text check runs first, so an HTTP error whose text mentions a certificate is reported as
    // a secure-connection failure, not as a socket error.
    if (mentionsSecureConnection(text))
        return {QStringLiteral("Erreur de connexion sécurisée (HTTPS/SSL)"),
                QStringLiteral("Impossible d'établir une connexion sécurisée au serveur. Veuillez vérifier votre "
                               "connexion internet.")};
    std::optional<HttpError> holder;
    if (const HttpError* http = asHttpError(error, holder)) {
        if (http->isSocketError())
            return {QStringLiteral("Erreur de connexion réseau"),
                    QStringLiteral("Impossible de se connecter au serveur. Veuillez vérifier votre connexion "
                                   "internet.")};
        if (http->isTimeout())
            return {QStringLiteral("Délai d'attente dépassé"),
                    QStringLiteral("La connexion au serveur a pris trop de temps. Veuillez réessayer.")};
    }
    // A failure of the preference file (or another platform failure) is told in French;
    // its technical text is already in the log line of the start-up handler.
    return {QStringLiteral("Erreur d'initialisation de l'application"),
            platformFailureText(error).value_or(text)};
}

StartupErrorText classifyFallbackError(std::exception_ptr error)
{
    const QString text = errorText(error);
    if (mentionsSecureConnection(text))
        return {QStringLiteral("Erreur de connexion sécurisée (SSL)"),
                QStringLiteral("Impossible de se connecter au serveur de manière sécurisée. Vérifiez votre "
                               "connexion internet.")};
    return {QStringLiteral("Erreur au démarrage de l'application"), QStringLiteral("Détails: ") + text};
}

} // namespace kestrova
