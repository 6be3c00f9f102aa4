/*
 * Builds each typed HttpError with its searchable text prefix, gives HttpClient shortcuts that
 * fill an HttpRequest and await the implementation's send(), and holds two text helpers:
 * decodeBody picks a decoder from the Content-Type charset parameter or the caller's fallback, and
 * encodePathSegment escapes a string so it stays one URL path segment.
 */
#include "http.h"

#include <QStringDecoder>

namespace kestrova {

HttpError HttpError::connection(const QString& detail)
{
    return HttpError(HttpErrorKind::Connection, QStringLiteral("SocketException: ") + detail);
}

HttpError HttpError::tlsHandshake(const QString& detail)
{
    return HttpError(HttpErrorKind::TlsHandshake,
                     QStringLiteral("HandshakeException: SSL handshake failed: ") + detail);
}

HttpError HttpError::protocol(const QString& detail)
{
    return HttpError(HttpErrorKind::Protocol, QStringLiteral("HttpException: ") + detail);
}

HttpError HttpError::timeout(std::chrono::milliseconds limit)
{
    const qint64 ms = limit.count();
    // The limit is printed as hours, then two-digit minutes and seconds, then the milliseconds as
    // six-digit microseconds; for example, 1500 ms gives "0:00:01.500000" and 5000 ms gives
    // "0:00:05.000000".
    const QString text = QStringLiteral("TimeoutException after %1:%2:%3.%4: Future not completed")
                             .arg(ms / 3600000)
                             .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
                             .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
                             .arg((ms % 1000) * 1000, 6, 10, QLatin1Char('0'));
    return HttpError(HttpErrorKind::Timeout, text);
}

HttpError HttpError::malformed(const QString& detail)
{
    return HttpError(HttpErrorKind::MalformedData, QStringLiteral("FormatException: ") + detail);
}

HttpError HttpError::cancelled()
{
    return HttpError(HttpErrorKind::Cancelled, QStringLiteral("HttpException: Request cancelled"));
}

QByteArray HttpResponse::header(const QByteArray& name) const
{
    // This is a linear scan, so when a header name repeats, the first pair in the list is
    // returned.
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

// The shortcuts leave maxBodyBytes, onProgress, defaultCharset and textBody at their HttpRequest
// defaults; a caller that needs any of these builds the request and calls send() itself.
QCoro::Task<HttpResponse> HttpClient::get(const QUrl& url, HttpHeaders headers,
                                          std::optional<std::chrono::milliseconds> timeout)
{
    HttpRequest r;
    r.method = HttpMethod::Get;
    r.url = url;
    r.headers = std::move(headers);
    r.timeout = timeout;
    co_return co_await send(std::move(r));
}

QCoro::Task<HttpResponse> HttpClient::post(const QUrl& url, const QByteArray& body, HttpHeaders headers,
                                           std::optional<std::chrono::milliseconds> timeout)
{
    HttpRequest r;
    r.method = HttpMethod::Post;
    r.url = url;
    r.body = body;
    r.headers = std::move(headers);
    r.timeout = timeout;
    co_return co_await send(std::move(r));
}

QCoro::Task<HttpResponse> HttpClient::del(const QUrl& url, HttpHeaders headers,
                                          std::optional<std::chrono::milliseconds> timeout)
{
    HttpRequest r;
    r.method = HttpMethod::Delete;
    r.url = url;
    r.headers = std::move(headers);
    r.timeout = timeout;
    co_return co_await send(std::move(r));
}

QCoro::Task<HttpResponse> HttpClient::head(const QUrl& url, HttpHeaders headers,
                                           std::optional<std::chrono::milliseconds> timeout)
{
    HttpRequest r;
    r.method = HttpMethod::Head;
    r.url = url;
    r.headers = std::move(headers);
    r.timeout = timeout;
    co_return co_await send(std::move(r));
}

QString decodeBody(const QByteArray& body, const QByteArray& contentType, DefaultCharset fallback)
{
    // charset=<name> parameter, quotes allowed.
    QByteArray charset;
    const QList<QByteArray> params = contentType.split(';');
    // The loop starts at 1 to skip the media type, and the first charset parameter wins, with its
    // name matched in any case; for example, `text/html; Charset="utf-8"` yields utf-8 once the
    // quotes are stripped.
    for (int i = 1; i < params.size(); ++i) {
        const QByteArray p = params[i].trimmed();
        if (p.toLower().startsWith("charset=")) {
            charset = p.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
            break;
        }
    }
    if (!charset.isEmpty()) {
        // An unknown name gives an empty optional here, so the body falls through to the fallback
        // decoding below.
        auto encoding = QStringConverter::encodingForName(charset.constData());
        if (encoding) {
            QStringDecoder decoder(*encoding);
            return decoder.decode(body);
        }
    }
    if (fallback == DefaultCharset::Utf8)
        return QString::fromUtf8(body);
    return QString::fromLatin1(body);
}

QString encodePathSegment(const QString& segment)
{
    // Unreserved characters stay; everything else (including "/", "?", "#", "%", ".." dots
    // are unreserved but cannot climb once "/" is escaped) is percent-encoded.
    QString out = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    // Percent-encoding keeps dots, so a bare "." or ".." would still be resolved as a directory
    // step; escaping each dot as %2E keeps it literal, while "..." and "a.b" stay unchanged.
    if (out == QLatin1String(".") || out == QLatin1String(".."))
        out.replace(QLatin1Char('.'), QStringLiteral("%2E"));
    return out;
}

} // namespace kestrova
