#pragma once
// Asynchronous HTTPS client. Failures are typed by kind so callers can classify them;
// every error's text form is searchable ("SocketException: ...", "HandshakeException:
// ... SSL handshake ...", "HttpException: ...", "TimeoutException after ...",
// "FormatException: ...").
#include "errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrova {

enum class HttpErrorKind {
    Connection,    // refused, host not found, network down, reset
    TlsHandshake,  // certificate rejected, handshake failed
    Protocol,      // malformed HTTP, too many redirects, body over the cap...
    Timeout,       // the per-request time limit ran out
    MalformedData, // undecodable data (bad URL, bad encoding)
    Cancelled,     // the request was aborted by its owner
};

class HttpError : public Error {
public:
    HttpError(HttpErrorKind kind, const QString& text) : Error(text), m_kind(kind) {}
    HttpErrorKind kind() const { return m_kind; }
    bool isSocketError() const { return m_kind == HttpErrorKind::Connection; }
    bool isTimeout() const { return m_kind == HttpErrorKind::Timeout; }

    // Builders giving each kind its conventional text form.
    static HttpError connection(const QString& detail);    // "SocketException: <detail>"
    static HttpError tlsHandshake(const QString& detail);  // "HandshakeException: SSL handshake failed: <detail>"
    static HttpError protocol(const QString& detail);      // "HttpException: <detail>"
    static HttpError timeout(std::chrono::milliseconds limit); // "TimeoutException after 0:00:05.000000: Future not completed"
    static HttpError malformed(const QString& detail);     // "FormatException: <detail>"
    static HttpError cancelled();                          // "HttpException: Request cancelled"

private:
    HttpErrorKind m_kind;
};

enum class HttpMethod { Get, Post, Delete, Head };

// The charset of an answer whose Content-Type names none (or names one that is unknown).
enum class DefaultCharset {
    Latin1, // web pages: the HTTP/1.1 default for text
    Utf8,   // JSON services: JSON text is UTF-8 unless stated (RFC 8259)
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    QUrl url;
    HttpHeaders headers;
    QByteArray body;                                  // POST only
    std::optional<std::chrono::milliseconds> timeout; // none: wait as long as the client does
    std::optional<qint64> maxBodyBytes;               // overrides the client's cap
    // Called as bytes arrive (received, expected; expected -1 when unknown).
    std::function<void(qint64, qint64)> onProgress;
    DefaultCharset defaultCharset = DefaultCharset::Latin1;
    // False: the text decoding of the body is skipped and HttpResponse::body stays
    // empty; for answers read only as bytes (images), or decoded by the caller from
    // rawBody (with decodeBody) where it suits it, for instance off the interface thread.
    bool textBody = true;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray rawBody;
    // rawBody decoded by the charset of Content-Type; by the request's defaultCharset
    // (Latin-1 unless told) when none is named or the name is unknown.
    QString body;

    // Case-insensitive header lookup; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Sends the request; throws HttpError on failure. Any status is an answer.
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;

    // Conveniences over send().
    QCoro::Task<HttpResponse> get(const QUrl& url, HttpHeaders headers = {},
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<HttpResponse> post(const QUrl& url, const QByteArray& body, HttpHeaders headers = {},
                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<HttpResponse> del(const QUrl& url, HttpHeaders headers = {},
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    QCoro::Task<HttpResponse> head(const QUrl& url, HttpHeaders headers = {},
                                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);
};

// Decodes a body by the charset named in a Content-Type value (UTF-8, Latin-1,
// UTF-16...); by `fallback` when none is named or the name is unknown.
QString decodeBody(const QByteArray& body, const QByteArray& contentType,
                   DefaultCharset fallback = DefaultCharset::Latin1);

struct BuildConfig;

struct HttpClientOptions {
    QString extraCaFile;          // PEM file of extra trusted CAs; empty for none
    qint64 maxBodyBytes = 32 * 1024 * 1024;
    // The time limit of a request that sets none of its own; 0 = none.
    std::chrono::milliseconds defaultTimeout{0};
    // The longest time limit any request gets, its own included; 0 = no bound.
    std::chrono::milliseconds maxTimeout{0};

    // The options the build's settings give (extra CA, body cap, time limits).
    static HttpClientOptions fromConfig(const BuildConfig& config);
};

// QtNetwork implementation. Certificates are validated normally; a rejected
// certificate is logged "⚠️ Certificat rejeté pour <host>:<port>".
// Redirects are followed for GET and HEAD only (at most 5, never from HTTPS to HTTP);
// Authorization and Cookie headers are dropped when a redirect leaves the origin.
// The time limit covers the whole request, redirects included. Destroying the client
// ends its running requests with HttpError::cancelled(). Awaiting coroutines resume from
// the event loop, never inside a network signal.
// Must be used on the thread that created it (the UI thread).
class QtHttpClient : public HttpClient {
public:
    explicit QtHttpClient(HttpClientOptions options = {});
    ~QtHttpClient() override;

    // Options from BuildConfig::instance() (extra CA, body cap).
    static std::shared_ptr<QtHttpClient> createDefault();

    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    // Requests started and not yet ended (for tests that wait for a quiet client).
    int runningRequests() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Percent-encodes `segment` so it stays one path segment ("/", "?", "#", "%"... escaped).
QString encodePathSegment(const QString& segment);

} // namespace kestrova
