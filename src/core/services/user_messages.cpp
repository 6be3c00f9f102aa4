/*
 * Turns failures into French sentences for screens. platformText picks a sentence by the
 * exception's dynamic type: credential-store, preference-write, HTTP (by kind) and format errors
 * each map to a fixed text, and anything else gets none. The exception_ptr forms rethrow the
 * pointer to reach a std::exception. userFacingErrorText logs the technical text whenever it puts
 * a sentence in its place, and otherwise returns the technical text itself.
 */
#include "user_messages.h"

#include "platform/errors.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secrets.h"

namespace kestrova {

namespace user_messages {

QString credentialStoreAtSignIn()
{
    // The no-break spaces keep the guillemets on the same line as the quoted label.
    return QStringLiteral("Le trousseau de clés du système n'a pas pu enregistrer votre connexion. Décochez "
                          "«\u00A0Se souvenir de moi\u00A0» pour vous connecter pour cette session seulement.");
}

QString credentialStore()
{
    return QStringLiteral("Le trousseau de clés du système est inaccessible. Déverrouillez-le, puis réessayez.");
}

QString preferenceWrite()
{
    return QStringLiteral("Impossible d'enregistrer vos réglages sur cet appareil. Vérifiez l'espace disque "
                          "disponible, puis réessayez.");
}

QString networkUnreachable()
{
    return QStringLiteral("Impossible de joindre le serveur. Vérifiez votre connexion internet, puis réessayez.");
}

QString networkTimeout()
{
    return QStringLiteral("Le serveur met trop de temps à répondre. Réessayez dans quelques instants.");
}

QString secureConnection()
{
    return QStringLiteral("La connexion sécurisée au serveur a échoué. Vérifiez votre connexion internet et "
                          "l'heure de votre ordinateur, puis réessayez.");
}

QString unreadableAnswer()
{
    return QStringLiteral("Le serveur a envoyé une réponse illisible. Réessayez plus tard.");
}

QString requestInterrupted() { return QStringLiteral("La demande a été interrompue. Réessayez."); }

} // namespace user_messages

namespace {

std::optional<QString> platformText(const std::exception& error, FailedAction action)
{
    // The checks run in order and the first match wins. At sign-in, the advice is to untick
    // remembering; elsewhere, it is to unlock the keychain.
    if (dynamic_cast<const SecretStoreError*>(&error))
        return action == FailedAction::SignIn ? user_messages::credentialStoreAtSignIn()
                                              : user_messages::credentialStore();
    if (dynamic_cast<const PreferenceWriteError*>(&error))
        return user_messages::preferenceWrite();
    // Protocol and MalformedData share the unreadable-answer text.
    if (const auto* http = dynamic_cast<const HttpError*>(&error)) {
        switch (http->kind()) {
        case HttpErrorKind::Connection: return user_messages::networkUnreachable();
        case HttpErrorKind::Timeout: return user_messages::networkTimeout();
        case HttpErrorKind::TlsHandshake: return user_messages::secureConnection();
        case HttpErrorKind::Protocol:
        case HttpErrorKind::MalformedData: return user_messages::unreadableAnswer();
        case HttpErrorKind::Cancelled: return user_messages::requestInterrupted();
        }
    }
    // An answer that is not JSON (or another malformed text from the service).
    if (dynamic_cast<const FormatError*>(&error))
        return user_messages::unreadableAnswer();
    // Any other type, such as the service's own refusals, gets no sentence.
    return std::nullopt;
}

} // namespace

std::optional<QString> platformFailureText(std::exception_ptr error, FailedAction action)
{
    if (!error)
        return std::nullopt;
    try {
        // Rethrowing is how the object inside the exception_ptr is reached. A thrown value not
        // derived from std::exception falls to catch (...) and gets no sentence.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return platformText(e, action);
    } catch (...) {
    }
    return std::nullopt;
}

QString userFacingErrorText(const std::exception& error, FailedAction action)
{
    // Taken before the check so that the log line carries the original technical text.
    const QString technical = errorText(error);
    if (const std::optional<QString> text = platformText(error, action)) {
        logLine(QStringLiteral("⚠️ Cause technique: ") + technical);
        return *text;
    }
    return technical;
}

QString userFacingErrorText(std::exception_ptr error, FailedAction action)
{
    // A null pointer gives an empty string, and nothing is logged.
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return userFacingErrorText(e, action);
    } catch (...) {
    }
    // Reached only for thrown values not derived from std::exception. Their text comes from
    // errorText's exception_ptr form, and nothing is logged.
    return errorText(error);
}

} // namespace kestrova
