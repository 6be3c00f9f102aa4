// ApiService: construction, the server health check, the request helpers and the
// helpers its operation files share (api_catalogue.cpp, api_accounts.cpp, api_progress.cpp).
#include "api_service.h"

#include "api_service_internal.h"
#include "platform/log.h"

#include <QCoroTimer>

using namespace std::chrono_literals;

namespace kestrova {

namespace {

// ---- Keeping secrets out of the log ----

bool isSecretKey(const std::string& key)
{
    // Keys are lowercased before matching, so "Code" and "CODE" both match "code". The exact list
    // catches names that hold secrets without saying so. The substring tests catch any key
    // containing token, password or secret, such as "accessToken" or "new_password".
    const QString k = qs(key).toLower();
    static const QStringList exact = {QStringLiteral("code"), QStringLiteral("resetcode"),
                                      QStringLiteral("uniqueid"), QStringLiteral("unique_id"),
                                      QStringLiteral("authorization")};
    return exact.contains(k) || k.contains(QLatin1String("token")) || k.contains(QLatin1String("password"))
           || k.contains(QLatin1String("secret"));
}

// Walks the whole tree depth-first, through objects and arrays alike, and stops at the first
// secret key found at any depth. Scalars are never secret by themselves.
bool holdsSecret(const Json& value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A secret key counts only when its value is not null. So {"token": null} may be
            // logged in full, while {"user": {"password": "x"}} is hidden.
            if (isSecretKey(it.key()) && !it.value().is_null())
                return true;
            if (holdsSecret(it.value()))
                return true;
        }
    } else if (value.is_array()) {
        for (const Json& e : value)
            if (holdsSecret(e))
                return true;
    }
    return false;
}

} // namespace

namespace api_detail {

QCoro::Task<HttpResponse> serviceGet(HttpClient& client, QUrl url, HttpHeaders headers,
                                     std::optional<std::chrono::milliseconds> timeout)
{
    // Each request helper builds one request and awaits the client's answer. Errors thrown by send
    // pass through to the caller unchanged.
    HttpRequest r;
    r.method = HttpMethod::Get;
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.timeout = timeout;
    r.defaultCharset = DefaultCharset::Utf8;
    co_return co_await client.send(std::move(r));
}

QCoro::Task<HttpResponse> servicePost(HttpClient& client, QUrl url, QByteArray body, HttpHeaders headers,
                                      std::optional<std::chrono::milliseconds> timeout)
{
    HttpRequest r;
    r.method = HttpMethod::Post;
    r.url = std::move(url);
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.timeout = timeout;
    r.defaultCharset = DefaultCharset::Utf8;
    co_return co_await client.send(std::move(r));
}

QCoro::Task<HttpResponse> serviceDelete(HttpClient& client, QUrl url, HttpHeaders headers,
                                        std::optional<std::chrono::milliseconds> timeout)
{
    HttpRequest r;
    r.method = HttpMethod::Delete;
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.timeout = timeout;
    r.defaultCharset = DefaultCharset::Utf8;
    co_return co_await client.send(std::move(r));
}

// Shared by the operation files: kAcceptJson for requests that read an answer, kContentJson for
// requests that send a JSON body.
const HttpHeaders kAcceptJson{{"Accept", "application/json"}};
const HttpHeaders kContentJson{{"Content-Type", "application/json"}};

// Expects the bare token. Its UTF-8 bytes follow the "Bearer " prefix.
QByteArray bearer(const QString& token) { return "Bearer " + token.toUtf8(); }

QString num(qint64 n) { return QString::number(n); }

// Text form of the exception being handled (call inside a catch block only).
QString currentErrorText() { return errorText(std::current_exception()); }

// "success" holds the boolean true.
bool isSuccess(const Json& data)
{
    // Only a JSON boolean counts. A non-object answer, or a "success" of "true" or 1, gives false.
    if (!data.is_object())
        return false;
    auto it = data.find("success");
    return it != data.end() && it->is_boolean() && it->get<bool>();
}

// The answer's "message" (its text form), or `fallback` when it has none.
QString messageOr(const Json& data, const QString& fallback)
{
    // A present message of any JSON type is turned to text by textForm, rather than required to be
    // a string.
    if (isAbsent(data, "message"))
        return fallback;
    return textForm(*data.find("message"));
}

// A present value of an object, else `fallback`.
Json valueOr(const Json& object, std::string_view key, Json fallback)
{
    // Returns a copy of the stored value. The fallback is taken by value, so callers may move a
    // temporary into it.
    if (isAbsent(object, key))
        return fallback;
    return *object.find(key);
}

Json requireObject(const Json& value)
{
    // Any non-object, including null and arrays, throws. The message names the type that was
    // found.
    if (!value.is_object())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<String, dynamic>'")
                            .arg(jsonTypeName(value)));
    return value;
}

QString keysOf(const Json& value)
{
    if (!value.is_object())
        return QStringLiteral("()");
    QStringList keys;
    for (auto it = value.begin(); it != value.end(); ++it)
        keys << qs(it.key());
    // For example, {"a":1,"b":2} gives "(a, b)". Keys appear in the Json type's iteration order.
    return QLatin1Char('(') + keys.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Replaces every occurrence of the given secret values.
QString redact(QString text, const QStringList& secrets)
{
    // Empty secrets are skipped, so an empty password or token leaves the text as it is. Secrets
    // are replaced in list order.
    for (const QString& s : secrets)
        if (!s.isEmpty())
            text.replace(s, QStringLiteral("***"));
    return text;
}

// A decoded answer as the log may show it: its keys when it holds a secret.
QString answerForLog(const Json& value, const QStringList& secrets)
{
    // When a secret key is present, only the object's key names are logged. An array becomes
    // "[...]". Otherwise the text form is logged with the given secret values masked.
    if (holdsSecret(value))
        return value.is_object() ? keysOf(value) : QStringLiteral("[...]");
    return redact(textForm(value), secrets);
}

// A raw body as the log may show it.
QString bodyForLog(const QString& body, const QStringList& secrets)
{
    // A body that is not JSON is caught and ignored here. It falls through, like JSON without
    // secret keys, to masking of the raw text.
    try {
        const Json value = parseJson(body);
        if (holdsSecret(value))
            return value.is_object() ? keysOf(value) : QStringLiteral("[...]");
    } catch (const std::exception&) {
    }
    return redact(body, secrets);
}

} // namespace api_detail

namespace {

// The health check waits at most 5 s. The shared request helpers leave the timeout unset unless a
// caller gives one.
constexpr auto kHealthTimeout = 5000ms;

QString healthErrorKind(const std::exception_ptr& e)
{
    // Rethrowing the stored exception lets each error class be matched by type. Cancelled, and any
    // unmatched exception type, fall to the generic label.
    try {
        std::rethrow_exception(e);
    } catch (const HttpError& h) {
        switch (h.kind()) {
        case HttpErrorKind::Connection: return QStringLiteral("SocketException: problème de connexion réseau");
        case HttpErrorKind::TlsHandshake: return QStringLiteral("HandshakeException: problème SSL/TLS");
        case HttpErrorKind::Protocol: return QStringLiteral("HttpException: problème HTTP");
        case HttpErrorKind::Timeout: return QStringLiteral("TimeoutException: délai dépassé");
        case HttpErrorKind::MalformedData: return QStringLiteral("FormatException: réponse mal formatée");
        case HttpErrorKind::Cancelled: break;
        }
    } catch (const FormatError&) {
        return QStringLiteral("FormatException: réponse mal formatée");
    } catch (...) {
    }
    return QStringLiteral("Erreur générique");
}

} // namespace

using namespace api_detail;

// ============================================================================
// Construction and health
// ============================================================================

ApiService::ApiService(std::shared_ptr<HttpClient> client, std::shared_ptr<PreferenceStore> preferences,
                       const BuildConfig& config)
    : _client(std::move(client)), _preferences(std::move(preferences)), m_config(config)
{
    _baseUrl = config.apiBase;
    while (_baseUrl.endsWith(QLatin1Char('/')))
        _baseUrl.chop(1);
    logLine(QStringLiteral("🔗 ApiService créé avec _baseUrl: ") + _baseUrl);
    // Started and left running: it holds its own copies of the client and the URL.
    firstServerCheck(_client, _baseUrl);
}

ApiService::~ApiService() = default;

// The result is only logged. The parameters are copies, so the coroutine holds nothing of the
// service.
QCoro::Task<void> ApiService::firstServerCheck(std::shared_ptr<HttpClient> client, QString baseUrl)
{
    const bool ok = co_await healthCheck(std::move(client), std::move(baseUrl));
    logLine(ok ? QStringLiteral("✅ Connexion au serveur réussie")
               : QStringLiteral("❌ Échec de connexion au serveur"));
}

QCoro::Task<bool> ApiService::checkServerConnection()
{
    // Held until the check ends. It is null when no std::shared_ptr owns the service.
    const std::shared_ptr<const ApiService> keep = keepAlive();
    co_return co_await healthCheck(_client, _baseUrl);
}

QCoro::Task<bool> ApiService::healthCheck(std::shared_ptr<HttpClient> client, QString baseUrl)
{
    // baseUrl has no trailing slash (the constructor strips it), so "/health" joins cleanly.
    const QString url = baseUrl + QStringLiteral("/health");
    logLine(QStringLiteral("🔄 Tentative de connexion au serveur: ") + url);
    std::exception_ptr failure;
    try {
        const HttpResponse r = co_await serviceGet(*client, QUrl(url), kAcceptJson, kHealthTimeout);
        logLine(QStringLiteral("✅ Réponse du serveur: ") + num(r.status));
        // Only status 200 counts as reachable. A 204 or a 503 still returns false, but it is
        // logged as a response, not as an error.
        co_return r.status == 200;
    } catch (...) {
        // The exception is kept and examined after the try block, once for its label and once for
        // its text.
        failure = std::current_exception();
    }
    const QString kind = healthErrorKind(failure);
    const QString text = errorText(failure);
    // The SSL branch is chosen by words in the error text, not by its kind. A connection error
    // whose text mentions "certificate" is logged as an SSL error.
    if (text.contains(QLatin1String("certificate")) || text.contains(QLatin1String("SSL"))
        || text.contains(QLatin1String("handshake")))
        logLine(QStringLiteral("⚠️ ERREUR SSL (") + kind + QStringLiteral("): ") + text);
    else
        logLine(QStringLiteral("❌ Erreur de connexion au serveur (") + kind + QStringLiteral("): ") + text);
    co_return false;
}

QCoro::Task<void> ApiService::_simulateNetworkDelay()
{
    // Waits m_networkDelay (500 ms unless setNetworkDelay changed it). Only this coroutine is
    // suspended.
    co_await QCoro::sleepFor(m_networkDelay);
}

QUrl ApiService::endpoint(const QString& path) const { return QUrl(_baseUrl + path); }

QString ApiService::pathSegment(const QString& value)
{
    // "." and ".." would resolve into another path, and "" would leave an empty segment. All three
    // are rejected before any encoding.
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String(".."))
        throw HttpError::malformed(QStringLiteral("Segment de chemin invalide: \"") + value
                                   + QStringLiteral("\""));
    return encodePathSegment(value);
}

} // namespace kestrova
