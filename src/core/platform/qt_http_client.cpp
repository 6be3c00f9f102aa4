// QtHttpClient: the HttpClient over QNetworkAccessManager.
//
// Each request has a shared RequestState that the reply's signal handlers fill in and
// finish exactly once (answer, error, time-out, body cap, cancellation). The sending
// coroutine suspends on that state and is resumed from the event loop, never from inside
// a reply signal, so whatever the caller does next (even destroying the client) happens
// outside Qt's emission code. After the await the coroutine touches only the state and
// its locals: the client may be gone by then.
#include "build_config.h"
#include "http.h"
#include "log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QCoroFuture>
#include <QSslConfiguration>
#include <QtConcurrent/QtConcurrentRun>
#include <QSslError>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <coroutine>
#include <string_view>
#include <vector>

namespace kestrova {
namespace {

constexpr int kMaxRedirects = 5;

// The URL as it may appear in an error text: no user info, query or fragment
// (tokens and personal data travel there).
QString safeUrlText(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

int effectivePort(const QUrl& url)
{
    return url.port(url.scheme() == QLatin1String("http") ? 80 : 443);
}

// Qt sometimes puts the full URL in its error strings; keep the query out of them.
QString scrubbed(QString text, const QUrl& url)
{
    if (url.hasQuery() || !url.userInfo().isEmpty() || url.hasFragment()) {
        const QString safe = safeUrlText(url);
        for (const QString& form : {url.toString(), url.toString(QUrl::FullyEncoded),
                                    url.toDisplayString()})
            if (!form.isEmpty())
                text.replace(form, safe);
        const QString query = url.query(QUrl::FullyDecoded);
        if (!query.isEmpty())
            text.replace(query, QStringLiteral("…"));
        const QString encodedQuery = url.query(QUrl::FullyEncoded);
        if (!encodedQuery.isEmpty())
            text.replace(encodedQuery, QStringLiteral("…"));
    }
    return text;
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool validHeaderName(const QByteArray& name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), isTokenChar);
}

bool validHeaderValue(const QByteArray& value)
{
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool hasHeader(const HttpHeaders& headers, const QByteArray& name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
        return h.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && effectivePort(a) == effectivePort(b);
}

// Qt reports HTTP error statuses as reply errors in these ranges (and 400 Bad Request
// as ProtocolInvalidOperationError); with a status received, they are answers.
bool isHttpStatusError(QNetworkReply::NetworkError e)
{
    const int code = int(e);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499)
        || e == QNetworkReply::ProtocolInvalidOperationError;
}

struct RequestState : std::enable_shared_from_this<RequestState> {
    QPointer<QNetworkReply> reply;
    QUrl url;
    bool head = false;
    qint64 cap = 0;
    std::function<void(qint64, qint64)> onProgress;

    QByteArray body;
    HttpResponse response;
    QStringList sslErrorTexts;
    bool rejectionLogged = false;

    bool done = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    // Ends the request once; later calls do nothing. Aborts the transfer if it is still
    // running (its handlers then see `done` and stay quiet) and schedules the resumption.
    void finish(std::exception_ptr e)
    {
        if (done)
            return;
        done = true;
        error = std::move(e);
        onProgress = nullptr; // drop whatever the caller captured as soon as possible
        if (QNetworkReply* r = reply.data()) {
            reply.clear();
            if (r->isRunning())
                r->abort();
            r->deleteLater();
        }
        if (waiter)
            scheduleResume();
    }

    void fail(const HttpError& e) { finish(std::make_exception_ptr(e)); }

    void scheduleResume()
    {
        auto self = shared_from_this();
        auto resume = [self] {
            if (auto h = std::exchange(self->waiter, {}))
                h.resume();
        };
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, resume, Qt::QueuedConnection);
        else
            resume();
    }

    // Takes what the reply has received so far; false (and the request failed) when the
    // body went over the cap.
    bool drain()
    {
        QNetworkReply* r = reply.data();
        if (!r)
            return true;
        const qint64 room = cap - body.size() + 1; // one byte over the cap is enough to know
        // Only what has arrived: a read asked for `room` bytes sizes its buffer to that
        // first, and the room is the whole cap (tens of megabytes) at each chunk.
        const qint64 take = std::min(room, r->bytesAvailable());
        if (take > 0)
            body += take == r->bytesAvailable() ? r->readAll() : r->read(take);
        if (body.size() > cap) {
            failTooLarge();
            return false;
        }
        return true;
    }

    void failTooLarge()
    {
        fail(HttpError::protocol(QStringLiteral("Response body too large (more than %1 bytes)")
                                     .arg(cap)));
    }

    void onReadyRead()
    {
        if (!done)
            drain();
    }

    void onDownloadProgress(qint64 received, qint64 total)
    {
        if (done)
            return;
        if (!head && (received > cap || total > cap)) {
            failTooLarge();
            return;
        }
        if (onProgress) {
            try {
                onProgress(received, total);
            } catch (...) {
                finish(std::current_exception());
            }
        }
    }

    void onSslErrors(const QList<QSslError>& errors)
    {
        if (done)
            return;
        for (const QSslError& e : errors)
            if (!sslErrorTexts.contains(e.errorString()))
                sslErrorTexts.append(e.errorString());
        if (!rejectionLogged) {
            rejectionLogged = true;
            const QUrl current = reply ? reply->url() : url;
            logLine(QStringLiteral("⚠️ Certificat rejeté pour ") + current.host() + QLatin1Char(':')
                    + QString::number(effectivePort(current)));
        }
        // Errors are not ignored: Qt ends the handshake and the reply fails.
    }

    void onFinished()
    {
        if (done)
            return;
        QNetworkReply* r = reply.data();
        if (!r)
            return;
        if (!drain())
            return;
        const auto err = r->error();
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (err == QNetworkReply::NoError || (isHttpStatusError(err) && status.isValid())) {
            if (!status.isValid()) {
                fail(HttpError::protocol(QStringLiteral("No HTTP status in the response")));
                return;
            }
            response.status = status.toInt();
            response.headers = r->rawHeaderPairs();
            response.rawBody = std::move(body); // decoded by send(), which knows the request
            finish(nullptr);
            return;
        }
        fail(classify(err, r));
    }

    HttpError classify(QNetworkReply::NetworkError err, QNetworkReply* r) const
    {
        const QUrl current = r->url().isValid() ? r->url() : url;
        const QString where = QStringLiteral(" (address = %1, port = %2)")
                                  .arg(current.host())
                                  .arg(effectivePort(current));
        const QString qtText = scrubbed(r->errorString(), current);
        switch (err) {
        case QNetworkReply::SslHandshakeFailedError:
            return HttpError::tlsHandshake(
                (sslErrorTexts.isEmpty() ? qtText : sslErrorTexts.join(QStringLiteral("; "))) + where);
        case QNetworkReply::OperationCanceledError:
            return HttpError::cancelled();
        case QNetworkReply::TooManyRedirectsError:
        case QNetworkReply::InsecureRedirectError:
        case QNetworkReply::ProtocolInvalidOperationError:
        case QNetworkReply::ProtocolFailure:
            return HttpError::protocol(qtText);
        case QNetworkReply::ProtocolUnknownError:
            return HttpError::malformed(qtText);
        default:
            break;
        }
        const int code = int(err);
        if (code >= 1 && code <= 199) // network and proxy failures
            return HttpError::connection(qtText + where);
        return HttpError::protocol(qtText);
    }
};

// Suspends the sending coroutine until its request is finished.
class RequestDone {
public:
    explicit RequestDone(std::shared_ptr<RequestState> state) : m_state(std::move(state)) {}
    RequestDone(RequestDone&&) noexcept = default;
    RequestDone(const RequestDone&) = delete;
    RequestDone& operator=(const RequestDone&) = delete;
    RequestDone& operator=(RequestDone&&) = delete;
    ~RequestDone()
    {
        // If the coroutine frame goes away while suspended, nothing must resume it.
        if (m_state)
            m_state->waiter = {};
    }
    bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { m_state->waiter = h; }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<RequestState> m_state;
};

// Ends the request if the sending coroutine is destroyed before it completes.
struct AbortOnExit {
    std::shared_ptr<RequestState> state;
    ~AbortOnExit()
    {
        if (!state->done)
            state->fail(HttpError::cancelled());
    }
};

// What requests need from the client. Shared so that a request following a redirect
// can tell whether the client still exists.
struct ClientCore {
    HttpClientOptions options;
    QNetworkAccessManager* nam = nullptr;
    std::optional<QSslConfiguration> ssl; // set when extra CAs are trusted
    // The system roots load on a worker (reading them takes a few hundred
    // milliseconds, which start-up must not spend on the UI thread); the first
    // request waits for them.
    std::optional<QFuture<QSslConfiguration>> sslLoading;
    std::vector<std::weak_ptr<RequestState>> live;

    void prune()
    {
        live.erase(std::remove_if(live.begin(), live.end(),
                                  [](const auto& w) {
                                      auto s = w.lock();
                                      return !s || s->done;
                                  }),
                   live.end());
    }

    // Starts one exchange (no redirect following) and returns its state.
    std::shared_ptr<RequestState> start(HttpMethod method, const QUrl& url, const HttpHeaders& headers,
                                        const QByteArray& body, qint64 cap,
                                        const std::function<void(qint64, qint64)>& onProgress,
                                        std::optional<std::chrono::milliseconds> remaining,
                                        std::chrono::milliseconds limit)
    {
        QNetworkRequest req(url);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // No cookie jar: each request carries exactly the headers its caller gives.
        req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        if (ssl)
            req.setSslConfiguration(*ssl);
        for (const auto& h : headers)
            req.setRawHeader(h.first, h.second);
        if (method == HttpMethod::Post && !hasHeader(headers, "Content-Type"))
            req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain; charset=utf-8"));

        auto state = std::make_shared<RequestState>();
        state->url = url;
        state->head = method == HttpMethod::Head;
        state->cap = cap;
        state->onProgress = onProgress;

        QNetworkReply* reply = nullptr;
        switch (method) {
        case HttpMethod::Get:
            reply = nam->get(req);
            break;
        case HttpMethod::Post:
            reply = nam->post(req, body);
            break;
        case HttpMethod::Delete:
            reply = nam->deleteResource(req);
            break;
        case HttpMethod::Head:
            reply = nam->head(req);
            break;
        }
        state->reply = reply;
        // Bounded buffering inside Qt: the transfer pauses until we have read what arrived.
        reply->setReadBufferSize(std::clamp<qint64>(cap + 1, 16 * 1024, 1024 * 1024));

        QObject::connect(reply, &QNetworkReply::readyRead, reply, [state] { state->onReadyRead(); });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [state](qint64 received, qint64 total) { state->onDownloadProgress(received, total); });
        QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                         [state](const QList<QSslError>& errors) { state->onSslErrors(errors); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [state] { state->onFinished(); });
        QObject::connect(reply, &QObject::destroyed, [weak = std::weak_ptr<RequestState>(state)] {
            if (auto s = weak.lock()) {
                s->reply.clear();
                s->fail(HttpError::cancelled());
            }
        });

        if (remaining) {
            auto* timer = new QTimer(reply);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, reply,
                             [state, limit] { state->fail(HttpError::timeout(limit)); });
            timer->start(int(std::clamp<qint64>(remaining->count(), 0, INT_MAX)));
        }

        prune();
        live.push_back(state);
        return state;
    }
};

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

struct QtHttpClient::Private {
    std::shared_ptr<ClientCore> core = std::make_shared<ClientCore>();
};

QtHttpClient::QtHttpClient(HttpClientOptions options) : d(std::make_unique<Private>())
{
    ClientCore& core = *d->core;
    core.options = std::move(options);
    core.nam = new QNetworkAccessManager();
    core.nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    if (!core.options.extraCaFile.isEmpty()) {
        QList<QSslCertificate> extra;
        QFile f(core.options.extraCaFile);
        if (f.open(QIODevice::ReadOnly))
            extra = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
        if (extra.isEmpty()) {
            logLine(QStringLiteral("⚠️ Aucun certificat d'autorité lisible dans ")
                    + core.options.extraCaFile);
        } else {
            // The system roots are listed explicitly: once a configuration has its own CA
            // list, Qt no longer loads the system ones on demand.
            core.sslLoading = QtConcurrent::run([extra] {
                // Read once per process: every client made later (image cache, chapter
                // loads) would otherwise parse the whole system list again. Only workers
                // get here, so a second one waits for the first reading, never the UI thread.
                static const QList<QSslCertificate> systemRoots =
                    QSslConfiguration::systemCaCertificates();
                QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
                conf.setCaCertificates(systemRoots + extra);
                return conf;
            });
        }
    }
}

int QtHttpClient::runningRequests() const
{
    d->core->prune();
    return int(d->core->live.size());
}

QtHttpClient::~QtHttpClient()
{
    // Requests still running end as cancelled; their coroutines resume from the event loop.
    const auto live = std::move(d->core->live);
    for (const auto& w : live)
        if (auto s = w.lock())
            s->fail(HttpError::cancelled());
    // Deferred: this destructor may run inside one of the manager's own signal handlers.
    d->core->nam->deleteLater();
    d->core->nam = nullptr;
}

HttpClientOptions HttpClientOptions::fromConfig(const BuildConfig& config)
{
    HttpClientOptions options;
    options.extraCaFile = config.extraCaFile;
    options.maxBodyBytes = config.maxBodyBytes;
    options.defaultTimeout = std::chrono::milliseconds(std::max<qint64>(0, config.httpTimeoutMs));
    options.maxTimeout = std::chrono::milliseconds(std::max<qint64>(0, config.httpMaxTimeoutMs));
    return options;
}

std::shared_ptr<QtHttpClient> QtHttpClient::createDefault()
{
    return std::make_shared<QtHttpClient>(HttpClientOptions::fromConfig(BuildConfig::instance()));
}

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request)
{
    const auto validUrl = [](const QUrl& u) {
        return u.isValid() && !u.host().isEmpty()
            && (u.scheme() == QLatin1String("https") || u.scheme() == QLatin1String("http"));
    };
    if (!validUrl(request.url))
        throw HttpError::malformed(QStringLiteral("Invalid URL: ") + safeUrlText(request.url));
    for (const auto& h : request.headers) {
        if (!validHeaderName(h.first) || !validHeaderValue(h.second))
            throw HttpError::malformed(QStringLiteral("Invalid header: ")
                                       + QString::fromLatin1(h.first.left(64)));
    }

    // From the first co_await on, `this` may be destroyed: use only locals and the weak core.
    std::weak_ptr<ClientCore> weakCore = d->core;
    const qint64 cap = std::max<qint64>(0, request.maxBodyBytes.value_or(d->core->options.maxBodyBytes));
    // Every request ends: one without a limit of its own takes the client's, and none
    // goes beyond the client's bound.
    if (!request.timeout && d->core->options.defaultTimeout.count() > 0)
        request.timeout = d->core->options.defaultTimeout;
    if (d->core->options.maxTimeout.count() > 0
        && (!request.timeout || *request.timeout > d->core->options.maxTimeout))
        request.timeout = d->core->options.maxTimeout;
    const auto limit = request.timeout.value_or(std::chrono::milliseconds(0));
    QElapsedTimer clock;
    clock.start();

    if (d->core->sslLoading) {
        const QFuture<QSslConfiguration> loading = *d->core->sslLoading;
        const QSslConfiguration conf = co_await loading;
        auto core = weakCore.lock();
        if (!core || !core->nam)
            throw HttpError::cancelled();
        if (core->sslLoading) {
            core->ssl = conf;
            core->sslLoading.reset();
        }
    }

    QUrl url = request.url;
    HttpHeaders headers = request.headers;
    for (int hop = 0;; ++hop) {
        auto core = weakCore.lock();
        if (!core || !core->nam)
            throw HttpError::cancelled();
        std::optional<std::chrono::milliseconds> remaining;
        if (request.timeout) {
            remaining = limit - std::chrono::milliseconds(clock.elapsed());
            if (remaining->count() <= 0)
                throw HttpError::timeout(limit);
        }
        auto state = core->start(request.method, url, headers, request.body, cap, request.onProgress,
                                 remaining, limit);
        core.reset();

        AbortOnExit guard{state};
        co_await RequestDone(state);
        if (state->error)
            std::rethrow_exception(state->error);

        HttpResponse response = std::move(state->response);
        if (request.textBody)
            response.body = decodeBody(response.rawBody, response.header("Content-Type"), request.defaultCharset);
        // Redirects are followed for GET and HEAD only; other methods get the 3xx answer.
        const QByteArray location = response.header("Location");
        if (!isRedirect(response.status) || location.isEmpty()
            || (request.method != HttpMethod::Get && request.method != HttpMethod::Head))
            co_return response;

        if (hop + 1 > kMaxRedirects)
            throw HttpError::protocol(QStringLiteral("Redirect limit exceeded (%1)").arg(kMaxRedirects));
        const QUrl target = url.resolved(QUrl::fromEncoded(location));
        if (!validUrl(target))
            throw HttpError::protocol(QStringLiteral("Redirect to an invalid location"));
        if (url.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https"))
            throw HttpError::protocol(QStringLiteral("Redirect from HTTPS to %1 refused").arg(target.scheme()));
        if (!sameOrigin(url, target)) {
            // Credentials stay with the origin they were meant for.
            headers.erase(std::remove_if(headers.begin(), headers.end(),
                                         [](const auto& h) {
                                             return h.first.compare("Authorization", Qt::CaseInsensitive) == 0
                                                 || h.first.compare("Cookie", Qt::CaseInsensitive) == 0
                                                 || h.first.compare("Proxy-Authorization",
                                                                    Qt::CaseInsensitive) == 0;
                                         }),
                          headers.end());
        }
        url = target;
    }
}

} // namespace kestrova
