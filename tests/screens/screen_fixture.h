/*
 * Sets up one shared service stack for the account-screen tests. It installs a build config that
 * points at the test API, scripts the health check, wires the services into a registry and waits
 * for auth init to finish before any test body runs. Tests then use the helpers to script POST
 * answers or thrown errors for a path. They read back the requests the fake client recorded,
 * matched on the full URL only.
 */
#pragma once
// Services for the account screen states: a scripted HTTP client, in-memory stores, the
// real StorageService, ApiService and AuthService, under a service registry.
#include "services/service_registry.h"
#include "async_test.h"
#include "fake_http_client.h"
#include "platform/build_config.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/storage_service.h"

#include <memory>

namespace kestrova::test {

inline const QString kScreenApi = QStringLiteral("https://api.test/api");

struct ScreenFixture {
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<ServiceRegistry> registry;

    ScreenFixture()
    {
        BuildConfig c = BuildConfig::defaults();
        c.apiBase = kScreenApi;
        c.fallbackUserName = QStringLiteral("Lecteur");
        c.placeholderEmail = QStringLiteral("aucun@exemple.test");
        // The config becomes the global instance and is also handed to ApiService directly, so
        // both routes carry the test API base.
        BuildConfig::setInstance(c);
        // Scripted before the registry is built, so a health request made during construction or
        // init gets an answer.
        http->onJson(HttpMethod::Get, kScreenApi + "/health", 200, R"({"status":"ok"})");
        ServiceRegistry::Services s;
        s.http = http;
        s.preferences = prefs;
        s.secrets = secrets;
        s.storage = std::make_shared<StorageService>(prefs, secrets);
        s.api = std::make_shared<ApiService>(http, prefs, c);
        // AuthService receives the api and storage by reference; those objects keep their
        // addresses when the shared pointers move into the registry below.
        s.auth = std::make_unique<AuthService>(*s.api, *s.storage);
        registry = std::make_unique<ServiceRegistry>(std::move(s));
        await(registry->auth()->init()); // no stored token: ends not busy, signed out
    }

    void onPost(const QString& path, int status, const QByteArray& body)
    {
        http->onJson(HttpMethod::Post, kScreenApi + path, status, body);
    }
    void onPostError(const QString& path, HttpError error)
    {
        // The handler throws the given error instead of returning a response, so no HTTP status
        // ever comes back for this path.
        http->on(HttpMethod::Post, kScreenApi + path, [error](const HttpRequest&) -> HttpResponse { throw error; });
    }
    // Requests sent to a path (method POST unless told).
    QList<HttpRequest> requestsTo(const QString& path) const
    {
        QList<HttpRequest> out;
        for (const auto& r : http->requests())
            if (r.url.toString() == kScreenApi + path)
                out.append(r);
        return out;
    }
    Json lastBody(const QString& path) const
    {
        const auto list = requestsTo(path);
        // A path never requested gives an empty Json rather than failing, so callers can test for
        // absence.
        return list.isEmpty() ? Json() : parseJson(list.last().body);
    }
};

} // namespace kestrova::test
