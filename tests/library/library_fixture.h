#pragma once
// Services for the history, favourites, settings and details page states: a scripted HTTP
// client, an in-memory preference store that counts its writes, and the real storage, API,
// authentication, favourites and settings services under a service registry.
#include "async_test.h"
#include "fake_http_client.h"
#include "platform/build_config.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/bookmarks_service.h"
#include "services/reading_history.h"
#include "services/service_registry.h"
#include "services/settings_service.h"
#include "services/storage_service.h"

#include <QCoroTimer>
#include <QStringList>
#include <chrono>
#include <memory>

namespace kestrova::test {

inline const QString kLibraryApi = QStringLiteral("https://api.test/api");

// Remembers the keys it is asked to write or remove. With `holdWrites`, a write keeps the
// new value in memory at once (as the file store does) and completes only once the hold is
// lifted, like a slow disk.
class CountingPreferenceStore : public MemoryPreferenceStore {
public:
    QStringList writes;
    bool holdWrites = false;
    QCoro::Task<void> set(const QString& key, Value value) override
    {
        writes << key;
        co_await MemoryPreferenceStore::set(key, std::move(value));
        while (holdWrites)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    QCoro::Task<void> remove(const QString& key) override
    {
        writes << QStringLiteral("-") + key;
        return MemoryPreferenceStore::remove(key);
    }
};

struct LibraryFixture {
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    std::shared_ptr<CountingPreferenceStore> prefs = std::make_shared<CountingPreferenceStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<ServiceRegistry> registry;

    // `seed` fills the preference store before the services read it.
    explicit LibraryFixture(const std::function<void(CountingPreferenceStore&)>& seed = {})
    {
        BuildConfig c = BuildConfig::defaults();
        c.apiBase = kLibraryApi;
        c.placeholderEmail = QStringLiteral("aucun@exemple.test");
        c.developerCredit = QStringLiteral("Équipe de test");
        BuildConfig::setInstance(c);
        if (seed)
            seed(*prefs);
        http->onJson(HttpMethod::Get, kLibraryApi + "/health", 200, R"({"status":"ok"})");
        ServiceRegistry::Services s;
        s.http = http;
        s.preferences = prefs;
        s.secrets = secrets;
        s.storage = std::make_shared<StorageService>(prefs, secrets);
        s.api = std::make_shared<ApiService>(http, prefs, c);
        s.bookmarks = std::make_unique<BookmarksService>(prefs);
        s.settings = std::make_unique<SettingsService>(prefs);
        s.auth = std::make_unique<AuthService>(*s.api, *s.storage);
        registry = std::make_unique<ServiceRegistry>(std::move(s));
        await(registry->auth()->init()); // no stored token: ends signed out
        QTRY_VERIFY(!registry->bookmarksService()->isLoading());
        prefs->writes.clear();
    }

    AuthService& auth() const { return *registry->auth(); }
    ApiService& api() const { return *registry->api(); }

    // Signs in through the service's answer with `token` (a "Bearer " prefix is dropped
    // once by the sign-in).
    void signIn(const QString& token = QStringLiteral("hdr.body.sig"))
    {
        const QByteArray body = QByteArray(R"({"success":true,"token":")") + token.toUtf8()
                                + R"(","user":{"id":"u1","username":"mina","email":"mina@test.fr"}})";
        http->onJson(HttpMethod::Post, kLibraryApi + "/users/login", 200, body);
        await(auth().login(QStringLiteral("mina@test.fr"), QStringLiteral("secret1"), false));
        QVERIFY(auth().isAuthenticated());
    }

    void onGet(const QString& path, int status, const QByteArray& body)
    {
        http->onJson(HttpMethod::Get, kLibraryApi + path, status, body);
    }
    void onDelete(const QString& path, int status, const QByteArray& body = R"({"success":true})")
    {
        http->onJson(HttpMethod::Delete, kLibraryApi + path, status, body);
    }
    QList<HttpRequest> requestsTo(HttpMethod method, const QString& path) const
    {
        QList<HttpRequest> out;
        for (const auto& r : http->requests())
            if (r.method == method && r.url.toString() == kLibraryApi + path)
                out.append(r);
        return out;
    }

    void setHistoryCache(const QByteArray& json) { await(prefs->setString(ReadingHistory::kKey, QString::fromUtf8(json))); }
    Json historyCache() const { return parseJson(prefs->getString(ReadingHistory::kKey).value_or("null")); }
};

// A catalogue record in the service's JSON form.
inline QByteArray mangaJson(const QString& slug, const QString& title, int chapters,
                            const QString& extra = QString())
{
    const QString form =
        QStringLiteral("{\"id\":\"%1\",\"slug\":\"%1\",\"title\":\"%2\",\"chapterCount\":%3,"
                       "\"coverUrl\":\"https://img.test/%1.jpg\"%4}");
    return form.arg(slug, title)
        .arg(chapters)
        .arg(extra.isEmpty() ? QString() : QStringLiteral(",") + extra)
        .toUtf8();
}

} // namespace kestrova::test
