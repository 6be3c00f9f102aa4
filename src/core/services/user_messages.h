#pragma once
// What a screen tells the user about a failure. The service's own refusals and the
// program's French failures are shown as their text form ("Exception: " + message).
// Failures of the device's stores (credential store, preference file) and of the
// network carry the platform's technical wording instead: the user gets a French
// sentence that says what to do, and the technical text goes to the log (those texts
// name keys, files and hosts, never a secret value).
#include <QString>
#include <exception>
#include <optional>

namespace kestrova {

// The action that failed, for the advice given.
enum class FailedAction {
    SignIn, // "Se connecter": the credential store keeps the sign-in only when remembered
    Other,
};

namespace user_messages {
// The texts, for screens and tests.
QString credentialStoreAtSignIn();
QString credentialStore();
QString preferenceWrite();
QString networkUnreachable();
QString networkTimeout();
QString secureConnection();
QString unreadableAnswer();
QString requestInterrupted();
} // namespace user_messages

// The French sentence for a failure of the credential store, the preference file or the
// network; nothing for any other failure. Writes nothing to the log.
std::optional<QString> platformFailureText(std::exception_ptr error, FailedAction action = FailedAction::Other);

// The text a screen shows for `error`: the French sentence above for a platform
// failure, after logging "⚠️ Cause technique: " followed by the error's text form;
// otherwise the error's text form unchanged.
QString userFacingErrorText(std::exception_ptr error, FailedAction action = FailedAction::Other);
QString userFacingErrorText(const std::exception& error, FailedAction action = FailedAction::Other);

} // namespace kestrova
