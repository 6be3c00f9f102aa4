/*
 * Builds in memory every service the catalogue screens need, along with helpers that make records
 * and list answers. Constructing a CatalogueFixture installs a BuildConfig aimed at test hosts and
 * scripts "/health" to answer healthStatus. It then wires the services into a ServiceRegistry,
 * runs auth init and waits until connectivity reports online. Tests then script answers with onGet
 * or signIn, act through api(), auth() or bookmarks(), and count requests by path. The preference
 * store passed to the services is the one setHistory and history use.
 */
#pragma once
// Every service the catalogue screens use, in memory: a scripted HTTP client, in-memory
// preference and secret stores, a reachability monitor driven by hand, and the real
// ApiService, AuthService, BookmarksService, ConnectivityService and VersionService under
// a service registry.
#include "async_test.h"
#include "fake_http_client.h"
#include "models/manga.h"
#include "platform/build_config.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/reachability.h"
#include "platform/secrets.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/bookmarks_service.h"
#include "services/connectivity_service.h"
#include "services/service_registry.h"
#include "services/settings_service.h"
#include "services/storage_service.h"
#include "services/version_service.h"

#include <memory>

namespace kestrova::test {

// The constructor sets apiBase to this, so every scripted route and requestCount path is appended
// to it.
inline const QString kCatalogueApi = QStringLiteral("https://api.test/api");

// A catalogue record with the fields the catalogue screens read.
inline Manga work(const QString& slug, const QString& title = QString(), const QString& id = QString())
{
    Manga m;
    // Empty arguments fall back to the slug: work("x") has id "id-x" and title "x", with 12
    // chapters and a cover URL built from the slug.
    m.id = id.isEmpty() ? QStringLiteral("id-") + slug : id;
    m.slug = slug;
    m.title = title.isEmpty() ? slug : title;
    m.chapterCount = 12;
    m.updatedAt = DateTime::parse(u"2024-05-01T10:00:00.000Z");
    m.coverUrl = QStringLiteral("https://covers.test/") + slug + QStringLiteral(".jpg");
    return m;
}

// Wraps the records as {"success":true,"mangas":[...]}, the shape of a catalogue list answer.
inline QByteArray listBody(const QList<Manga>& mangas)
{
    Json list = Json::array();
    for (const Manga& m : mangas)
        list.push_back(m.toJson());
    return QByteArray::fromStdString(Json{{"success", true}, {"mangas", list}}.dump());
}

inline QStringList slugsOf(const QList<Manga>& list)
{
    QStringList out;
    for (const Manga& m : list)
        out.append(m.slug);
    return out;
}

struct CatalogueFixture {
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    // Not owning: the ConnectivityService takes the monitor at construction, and this pointer lets
    // a test drive reachability by hand afterwards.
    ManualReachabilityMonitor* monitor = nullptr;
    // The "/health" handler captures this and reads the field on each request, so a test can
    // change the answer after construction.
    int healthStatus = 200; // what "/health" answers
    std::unique_ptr<ServiceRegistry> registry;

    CatalogueFixture()
    {
        BuildConfig c = BuildConfig::defaults();
        c.apiBase = kCatalogueApi;
        c.webRoot = QStringLiteral("https://kestrova.test/");
        c.fallbackUserName = QStringLiteral("Lecteur");
        c.placeholderEmail = QStringLiteral("aucun@exemple.test");
        // Makes this configuration the process-wide instance; the same c is also handed directly
        // to ApiService and VersionService.
        BuildConfig::setInstance(c);
        http->on(HttpMethod::Get, kCatalogueApi + "/health",
                 [this](const HttpRequest&) { return FakeHttpClient::response(healthStatus, R"({"status":"ok"})"); });
        ServiceRegistry::Services s;
        s.http = http;
        s.preferences = prefs;
        s.secrets = secrets;
        s.storage = std::make_shared<StorageService>(prefs, secrets);
        s.api = std::make_shared<ApiService>(http, prefs, c);
        auto monitorOwned = std::make_unique<ManualReachabilityMonitor>();
        monitor = monitorOwned.get();
        s.connectivity = std::make_unique<ConnectivityService>(std::move(monitorOwned));
        s.bookmarks = std::make_unique<BookmarksService>(prefs);
        s.settings = std::make_unique<SettingsService>(prefs);
        s.version = std::make_unique<VersionService>(*s.api, prefs, c);
        s.auth = std::make_unique<AuthService>(*s.api, *s.storage);
        registry = std::make_unique<ServiceRegistry>(std::move(s));
        await(registry->auth()->init()); // no stored token: ends not busy, signed out
        // The constructor ends only once connectivity is online; otherwise QTRY fails the test
        // after its timeout.
        QTRY_COMPARE(registry->connectivityService()->status(), ConnectionStatus::online);
    }

    ApiService& api() const { return *registry->api(); }
    AuthService& auth() const { return *registry->auth(); }
    BookmarksService& bookmarks() const { return *registry->bookmarksService(); }

    void onGet(const QString& path, int status, const QByteArray& body)
    {
        http->onJson(HttpMethod::Get, kCatalogueApi + path, status, body);
    }
    void signIn(const QString& token = QStringLiteral("a.b.c"))
    {
        // Scripts a successful login answer carrying the token and user "u1", then waits for
        // AuthService::login with fixed credentials to finish.
        http->onJson(HttpMethod::Post, kCatalogueApi + "/users/login", 200,
                     "{\"success\":true,\"token\":\"" + token.toUtf8()
                         + "\",\"user\":{\"_id\":\"u1\",\"username\":\"mina\",\"email\":\"mina@test.fr\"}}");
        await(registry->auth()->login(QStringLiteral("mina@test.fr"), QStringLiteral("secret"), false));
    }
    // Matches the whole URL string, so a request that adds a query string to the path is not
    // counted.
    int requestCount(const QString& path) const
    {
        int n = 0;
        for (const auto& r : http->requests())
            if (r.url.toString() == kCatalogueApi + path)
                ++n;
        return n;
    }
    // Both helpers use the "readingHistoryCache" preference; history gives a null Json when
    // nothing is stored.
    void setHistory(const QByteArray& json) { await(prefs->setString(QStringLiteral("readingHistoryCache"), QString::fromUtf8(json))); }
    Json history() const
    {
        const auto text = prefs->getString(QStringLiteral("readingHistoryCache"));
        return text ? parseJson(*text) : Json();
    }
};

} // namespace kestrova::test
