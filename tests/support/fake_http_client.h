#pragma once
// A scripted HttpClient for unit tests: answers each request with the first matching
// route, records every request, and can simulate any failure kind.
#include "held_calls.h"
#include "platform/http.h"

#include <QCoroTimer>
#include <functional>
#include <vector>

namespace kestrova::test {

class FakeHttpClient : public HttpClient {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>; // may throw HttpError

    // Route on method and an exact URL (path + query) or, when `prefix`, a URL prefix.
    void on(HttpMethod method, const QString& url, Handler handler, bool prefix = false)
    {
        m_routes.push_back({method, url, std::move(handler), prefix});
    }
    void onJson(HttpMethod method, const QString& url, int status, const QByteArray& body)
    {
        on(method, url, [status, body](const HttpRequest&) { return response(status, body); });
    }
    static HttpResponse response(int status, const QByteArray& body,
                                 const QByteArray& contentType = "application/json; charset=utf-8")
    {
        HttpResponse r;
        r.status = status;
        r.rawBody = body;
        r.headers.append({"Content-Type", contentType});
        r.body = decodeBody(body, contentType);
        return r;
    }

    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        m_requests.push_back(request);
        if (m_held && request.url.path().endsWith(m_heldPathEnd)) {
            const std::shared_ptr<HeldCalls> held = m_held;
            co_await held->pass();
        }
        if (m_delay.count() > 0)
            co_await QCoro::sleepFor(m_delay);
        for (auto& r : m_routes) {
            const QString url = request.url.toString(QUrl::FullyEncoded);
            if (r.method == request.method && (r.prefix ? url.startsWith(r.url) : url == r.url)) {
                HttpResponse answer = r.handler(request);
                // Decoded as the real client does, with the charset the request expects
                // when the answer names none.
                if (!answer.rawBody.isEmpty())
                    answer.body = decodeBody(answer.rawBody, answer.header("Content-Type"), request.defaultCharset);
                co_return answer;
            }
        }
        throw HttpError::connection(QStringLiteral("Connection refused (no fake route for ")
                                    + request.url.toString() + QStringLiteral(")"));
    }

    const std::vector<HttpRequest>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    void setDelay(std::chrono::milliseconds d) { m_delay = d; }
    // Requests whose path ends with `pathEnd` pass through `held` (held while it holds).
    void holdRequests(const QString& pathEnd, std::shared_ptr<HeldCalls> held)
    {
        m_heldPathEnd = pathEnd;
        m_held = std::move(held);
    }

private:
    struct Route {
        HttpMethod method;
        QString url;
        Handler handler;
        bool prefix;
    };
    std::vector<Route> m_routes;
    std::vector<HttpRequest> m_requests;
    std::chrono::milliseconds m_delay{0};
    QString m_heldPathEnd;
    std::shared_ptr<HeldCalls> m_held;
};

} // namespace kestrova::test
