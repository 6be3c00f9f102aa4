// ApiService: the account endpoints (sign-in, registration, profile, password reset).
#include "api_service.h"

#include "api_service_internal.h"
#include "platform/log.h"

namespace kestrova {

using namespace api_detail;

namespace {

// Errors an account operation passes on unchanged: the message errors it raises itself,
// the HTTPS client's failures and malformed answers.
bool passesUnchanged(const std::exception_ptr& e)
{
    // Rethrowing the stored exception is how its dynamic type is tested against the handlers
    // below. The first matching handler decides the answer.
    try {
        std::rethrow_exception(e);
    } catch (const MessageError&) {
        return true;
    } catch (const HttpError&) {
        return true;
    } catch (const FormatError&) {
        return true;
    } catch (...) {
        // Any other type, including other std::exception types, returns false. The caller then
        // wraps its text in a MessageError of its own.
        return false;
    }
}

} // namespace

// ============================================================================
// Accounts
// ============================================================================

QCoro::Task<Json> ApiService::login(QString identifier, QString password)
{
    // Holding this shared pointer keeps the service, and so `_client` and the config, alive across
    // every suspension of the coroutine.
    const std::shared_ptr<const ApiService> keep = keepAlive();
    logLine(QStringLiteral("🔐 Tentative de connexion pour ") + identifier);
    // Every log line written for a failure passes through redact or bodyForLog with this list, so
    // the password is masked in the log.
    const QStringList secrets{password};
    try {
        Json body = Json::object();
        // The same identifier fills both "username" and "login", so whichever key the service
        // reads carries it.
        body["username"] = ss(identifier);
        body["login"] = ss(identifier);
        body["password"] = ss(password);
        const HttpResponse r = co_await servicePost(*_client, endpoint(QStringLiteral("/users/login")),
                                                      dumpJson(body).toUtf8(), kContentJson);
        logLine(QStringLiteral("🔐 Connexion - Statut: ") + num(r.status));
        // A refusal is turned into one message. A body that is not a JSON object gives the status,
        // e.g. "Échec de la connexion (502)". A JSON 401 always gives the fixed wrong-credentials
        // text, whatever the service says. Any other JSON status uses the service's own message.
        if (r.status != 200) {
            logLine(QStringLiteral("🔐 Connexion - Corps: ") + bodyForLog(r.body, secrets));
            Json refusal;
            // A parse failure is swallowed on purpose: `refusal` stays a default Json, which is
            // not an object, so the status message above is used.
            try {
                refusal = parseJson(r.body);
            } catch (...) {
            }
            if (!refusal.is_object())
                throw MessageError(QStringLiteral("Échec de la connexion (") + num(r.status) + QStringLiteral(")"));
            if (r.status == 401)
                throw MessageError(QStringLiteral("Identifiant ou mot de passe incorrect"));
            throw MessageError(messageOr(refusal, QStringLiteral("Échec de la connexion")));
        }
        // On a 200 the body must parse. A parse error goes to the catch below, which logs it and
        // rethrows it unchanged.
        const Json data = parseJson(r.body);
        if (!isSuccess(data))
            throw MessageError(messageOr(data, QStringLiteral("Échec de la connexion")));
        if (isAbsent(data, "token"))
            throw MessageError(QStringLiteral("Token manquant dans la réponse"));
        // A missing "user" becomes an empty object, so every field below takes its default. A
        // "user" that is present but not an object makes requireObject throw.
        const Json user = requireObject(valueOr(data, "user", Json::object()));
        Json u = Json::object();
        // The id is taken from "_id" when present, else "id", else "".
        u["id"] = valueOr(user, "_id", valueOr(user, "id", ""));
        u["username"] = valueOr(user, "username", "");
        // When the answer has no email, the identifier used to sign in stands in for it.
        u["email"] = valueOr(user, "email", ss(identifier));
        // The service's "uniqueID" is written back under the key "uniqueId".
        u["uniqueId"] = valueOr(user, "uniqueID", "");
        Json result = Json::object();
        result["token"] = data["token"];
        result["user"] = std::move(u);
        co_return result;
    } catch (...) {
        logLine(QStringLiteral("🔐 Erreur de connexion: ") + redact(currentErrorText(), secrets));
        throw;
    }
}

QCoro::Task<Json> ApiService::registerUser(QString username, QString email, QString password)
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    co_await _simulateNetworkDelay();
    const QStringList secrets{password};
    // The exception is carried out of the handler so it can be classified after the try block and
    // then either rethrown unchanged or wrapped.
    std::exception_ptr failure;
    try {
        Json body = Json::object();
        body["username"] = ss(username);
        body["email"] = ss(email);
        body["password"] = ss(password);
        const HttpResponse r = co_await servicePost(*_client, endpoint(QStringLiteral("/users/register")),
                                                      dumpJson(body).toUtf8(), kContentJson);
        // Only 201 counts as a completed registration. Any other status, 200 included, is read as
        // a refusal.
        if (r.status == 201) {
            const Json a = requireObject(parseJson(r.body));
            logLine(QStringLiteral("Données register: ") + keysOf(a));
            // Three spellings are tried in order: "uniqueID", then "uniqueId", then "uniqueid". If
            // none is present, the value is null.
            Json uniqueId = valueOr(a, "uniqueID", valueOr(a, "uniqueId", valueOr(a, "uniqueid", Json())));
            const bool found = !uniqueId.is_null();
            if (!found)
                uniqueId = "";
            logLine(QStringLiteral("Identifiant unique extrait: ") + (found ? QStringLiteral("true")
                                                                          : QStringLiteral("false")));
            Json user = Json::object();
            user["id"] = valueOr(a, "_id", valueOr(a, "id", ""));
            user["username"] = valueOr(a, "username", "");
            user["email"] = valueOr(a, "email", "");
            user["uniqueId"] = uniqueId;
            user["avatarUrl"] = "";
            Json result = Json::object();
            // The token is null when the answer carries none. It is not an error here.
            result["token"] = valueOr(a, "token", Json());
            result["user"] = std::move(user);
            result["uniqueId"] = uniqueId;
            co_return result;
        }
        // A refusal body that is not JSON makes parseJson throw. That error is classified below in
        // place of the service's message.
        const Json refusal = parseJson(r.body);
        throw MessageError(messageOr(refusal, QStringLiteral("Échec de l'inscription")));
    } catch (...) {
        failure = std::current_exception();
    }
    // MessageError, HttpError and FormatError reach the caller as they are. Anything else is
    // wrapped with the "Erreur lors de l'inscription" prefix, with the password redacted from its
    // text.
    if (passesUnchanged(failure))
        std::rethrow_exception(failure);
    throw MessageError(QStringLiteral("Erreur lors de l'inscription: ") + redact(errorText(failure), secrets));
}

QCoro::Task<std::optional<Json>> ApiService::getUserProfileDetails(QString token)
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    logLine(QStringLiteral("Récupération des détails du profil utilisateur"));
    const QStringList secrets{token};
    // The default covers failures after an answer arrived, such as a body that is not JSON or not
    // an object. The branches below narrow it to Unreachable or Refused.
    ProfileFailure failureKind = ProfileFailure::Unusable;
    try {
        HttpHeaders headers = kAcceptJson;
        headers.append({"Authorization", bearer(token)});
        HttpResponse r;
        // This inner try only labels transport failures from the HTTPS client as Unreachable. It
        // then rethrows them to the outer handler.
        try {
            r = co_await serviceGet(*_client, endpoint(QStringLiteral("/users/profile")), headers);
        } catch (const HttpError&) {
            failureKind = ProfileFailure::Unreachable;
            throw;
        }
        if (r.status == 200) {
            const Json data = requireObject(parseJson(r.body));
            logLine(QStringLiteral("Profil récupéré - réponse brute: ") + keysOf(data));
            // The profile may come wrapped in "user" or as the top-level object. Either way it
            // must be an object.
            const Json p = requireObject(data.contains("user") ? data["user"] : data);
            logLine(QStringLiteral("Données utilisateur extraites: ") + keysOf(p));
            logLine(QStringLiteral("uniqueID trouvé: ")
                    + (isPresent(p, "uniqueID") ? QStringLiteral("true") : QStringLiteral("false")));
            Json user = Json::object();
            // The id is taken from "id" first, then "_id". Note that login uses the opposite
            // order.
            user["id"] = valueOr(p, "id", valueOr(p, "_id", "id-utilisateur"));
            user["username"] = valueOr(p, "username", "Utilisateur");
            user["email"] = valueOr(p, "email", ss(m_config.placeholderEmail));
            // Unlike login and registerUser, a missing identifier stays null here rather than "".
            user["uniqueId"] = valueOr(p, "uniqueID", Json());
            user["avatarUrl"] = valueOr(p, "avatarUrl", valueOr(p, "avatar_url", ""));
            Json result = Json::object();
            result["user"] = std::move(user);
            // m_lastProfileFailure is written only on completion: None on success, or
            // `failureKind` after a failure. A caller that gets nullopt reads it to learn why.
            m_lastProfileFailure = ProfileFailure::None;
            co_return result;
        }
        // Only 401/403 refuse the token; any other status says the service cannot
        // serve the profile right now, which must not cost the user a remembered sign-in.
        failureKind = (r.status == 401 || r.status == 403) ? ProfileFailure::Refused
                                                           : ProfileFailure::Unreachable;
        // `failureKind` was set before this parse, so a refusal with a non-JSON body still counts
        // as Refused or Unreachable, not Unusable.
        const Json refusal = parseJson(r.body);
        throw MessageError(messageOr(refusal, QStringLiteral("Échec de la récupération du profil")));
    } catch (...) {
        logLine(QStringLiteral("Erreur lors de la récupération du profil: ")
                + redact(currentErrorText(), secrets));
    }
    m_lastProfileFailure = failureKind;
    co_return std::nullopt;
}

QCoro::Task<bool> ApiService::resetPassword(QString email)
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    logLine(QStringLiteral("Demande de réinitialisation de mot de passe pour: ") + email);
    std::exception_ptr failure;
    try {
        Json body = Json::object();
        body["email"] = ss(email);
        const HttpResponse r = co_await servicePost(*_client, endpoint(QStringLiteral("/users/request-reset")),
                                                      dumpJson(body).toUtf8(), kContentJson);
        // A 200 is not enough. The result is false when the JSON answer is not a success, and no
        // error is thrown in that case.
        if (r.status == 200) {
            const Json data = parseJson(r.body);
            logLine(QStringLiteral("Réponse demande de réinitialisation: ") + answerForLog(data));
            co_return isSuccess(data);
        }
        const Json refusal = parseJson(r.body);
        throw MessageError(messageOr(refusal, QStringLiteral("Échec de la demande de réinitialisation")));
    } catch (...) {
        failure = std::current_exception();
    }
    logLine(QStringLiteral("Erreur lors de la demande de réinitialisation: ") + errorText(failure));
    // This uses the same classification as registerUser: known error types pass through, and
    // others are wrapped with the reset-request prefix.
    if (passesUnchanged(failure))
        std::rethrow_exception(failure);
    throw MessageError(QStringLiteral("Erreur lors de la demande de réinitialisation: ") + errorText(failure));
}

QCoro::Task<Json> ApiService::verifyResetCode(QString email, QString code)
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    logLine(QStringLiteral("Vérification du code de réinitialisation: ") + QStringLiteral(" pour ") + email);
    // The code is masked in every log line below that passes through redact or answerForLog.
    const QStringList secrets{code};
    // The lambda builds the success answer from the request's email and the given username.
    // Capturing by reference is fine because the parameters live in the coroutine frame.
    auto verified = [&](const Json& username) {
        Json v = Json::object();
        v["success"] = true;
        v["message"] = "Code vérifié avec succès";
        v["username"] = username;
        v["email"] = ss(email);
        return v;
    };
    const Json fallbackName = ss(m_config.fallbackUserName);

    std::exception_ptr failure;
    // The flag defers the by-email request until after this try block. A failure of that lookup is
    // then only logged and never becomes the verification's failure.
    bool lookUpUser = false;
    try {
        Json body = Json::object();
        body["email"] = ss(email);
        body["code"] = ss(code);
        const HttpResponse r = co_await servicePost(*_client, endpoint(QStringLiteral("/users/verify-reset-code")),
                                                      dumpJson(body).toUtf8(), kContentJson);
        if (r.status == 200) {
            Json data;
            try {
                data = parseJson(r.body);
            } catch (...) {
            }
            // A 200 with a JSON object is returned to the caller exactly as the service sent it.
            if (data.is_object()) {
                logLine(QStringLiteral("Réponse vérification code: ") + answerForLog(data, secrets));
                co_return data;
            }
            logLine(QStringLiteral("Réponse non-JSON reçue, simulation de vérification réussie"));
            lookUpUser = true;
        } else {
            // `refusal` is engaged only when the body parses. This way a JSON error message takes
            // precedence over the HTML test below.
            std::optional<Json> refusal;
            try {
                refusal = parseJson(r.body);
            } catch (...) {
            }
            if (refusal)
                throw MessageError(messageOr(*refusal, QStringLiteral("Code de réinitialisation invalide")));
            if (r.body.contains(QLatin1String("<!DOCTYPE html>")) || r.body.contains(QLatin1String("<html>"))) {
                logLine(QStringLiteral("Réponse HTML reçue, considérons que le code est valide"));
                co_return verified(fallbackName);
            }
            throw MessageError(QStringLiteral("Code de réinitialisation invalide"));
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (lookUpUser) {
        // The fallback name stays unless the lookup answers 200 with an object. A missing
        // "username" in that object still yields the fallback.
        Json username = fallbackName;
        try {
            const HttpResponse r = co_await serviceGet(*_client, 
                endpoint(QStringLiteral("/users/by-email/") + pathSegment(email)), kContentJson);
            if (r.status == 200)
                username = valueOr(requireObject(parseJson(r.body)), "username", fallbackName);
        } catch (...) {
            logLine(QStringLiteral("Erreur lors de la récupération des infos utilisateur: ")
                    + redact(currentErrorText(), secrets));
        }
        co_return verified(username);
    }

    const QString text = errorText(failure);
    if (text.contains(QLatin1String("FormatException")) && text.contains(QLatin1String("<!DOCTYPE html>"))) {
        logLine(QStringLiteral("Contournement de l'erreur HTML, simulation de vérification réussie"));
        co_return verified(fallbackName);
    }
    logLine(QStringLiteral("Erreur lors de la vérification du code: ") + redact(text, secrets));
    // Known error types are rethrown unchanged. Others are wrapped in a MessageError with the
    // verification prefix.
    if (passesUnchanged(failure))
        std::rethrow_exception(failure);
    throw MessageError(QStringLiteral("Erreur lors de la vérification du code: ") + text);
}

QCoro::Task<bool> ApiService::resetPasswordWithCode(QString email, QString code, QString newPassword)
{
    const std::shared_ptr<const ApiService> keep = keepAlive();
    // Both the code and the new password are masked in the logged bodies and errors below.
    const QStringList secrets{code, newPassword};
    logLine(QStringLiteral("📧 Réinitialisation de mot de passe - Paramètres:"));
    logLine(QStringLiteral("  📧 Email: ") + email);
    // Only the length of the new password is logged, never its text.
    logLine(QStringLiteral("  🔒 Longueur du mot de passe: ") + num(newPassword.size()));
    try {
        const QUrl url = endpoint(QStringLiteral("/users/reset-with-code"));
        logLine(QStringLiteral("📤 Envoi à l'API: ") + url.toString());
        Json body = Json::object();
        body["email"] = ss(email);
        body["code"] = ss(code);
        body["newPassword"] = ss(newPassword);
        const HttpResponse r = co_await servicePost(*_client, url, dumpJson(body).toUtf8(), kContentJson);
        logLine(QStringLiteral("📥 Réponse - Status: ") + num(r.status));
        logLine(QStringLiteral("📥 Réponse - Body: ") + bodyForLog(r.body, secrets));
        // Both 200 and 201 are treated as an accepted reset.
        if (r.status == 200 || r.status == 201) {
            Json data;
            try {
                data = parseJson(r.body);
            } catch (...) {
                logLine(QStringLiteral("❌ Erreur lors du décodage de la réponse: ")
                        + redact(currentErrorText(), secrets));
                co_return true;
            }
            // A decoded answer that is not a success gives false rather than an exception.
            if (isSuccess(data)) {
                logLine(QStringLiteral("✅ Réinitialisation réussie: ")
                        + redact(textForm(valueOr(data, "message", Json())), secrets));
                co_return true;
            }
            logLine(QStringLiteral("⚠️ Réponse sans succès: ") + answerForLog(data, secrets));
            co_return false;
        }
        // For other statuses, the service's "message" is logged when the body is JSON, otherwise
        // the raw body. The result is false in both cases.
        try {
            const Json data = parseJson(r.body);
            logLine(QStringLiteral("❌ Erreur API: ")
                    + redact(textForm(data.is_object() ? valueOr(data, "message", Json()) : Json()), secrets));
        } catch (...) {
            logLine(QStringLiteral("❌ Erreur HTTP non-JSON: ") + num(r.status) + QStringLiteral(" - ")
                    + redact(r.body, secrets));
        }
        co_return false;
    } catch (...) {
        logLine(QStringLiteral("❌ Exception lors de la réinitialisation du mot de passe: ")
                + redact(currentErrorText(), secrets));
    }
    co_return false;
}

} // namespace kestrova
