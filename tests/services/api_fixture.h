#pragma once
// A small ApiService fixture: a scripted HTTP client, an in-memory preference store and
// fixed settings, for the ApiService test executables of this folder.
#include "async_test.h"
#include "fake_http_client.h"
#include "platform/build_config.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "services/api_service.h"

#include <QCoroTimer>
#include <memory>

namespace kestrova::test {

inline const QString kApi = QStringLiteral("https://api.test/api");

// JSON written with single quotes, so fixtures holding URLs stay readable (and out of
// raw strings, which moc misreads when they contain "//").
inline QByteArray jq(const char* text) { return QByteArray(text).replace('\'', '"'); }

inline BuildConfig testConfig()
{
    BuildConfig c = BuildConfig::defaults();
    c.apiBase = kApi;
    c.primaryBase = QStringLiteral("https://primary.test");
    c.coverBase = QStringLiteral("https://covers.test/");
    c.placeholderImageBase = QStringLiteral("https://ph.test/");
    c.fallbackUserName = QStringLiteral("Lecteur");
    c.placeholderEmail = QStringLiteral("aucun@exemple.test");
    return c;
}

// A store that, like the file-backed one, keeps the value in memory at once and then
// suspends while "persisting": overlapping writers can interleave at that point.
class SuspendingPreferenceStore : public MemoryPreferenceStore {
public:
    QCoro::Task<void> set(const QString& key, Value value) override
    {
        m_values[key] = std::move(value);
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
};

struct ApiFixture {
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    std::shared_ptr<MemoryPreferenceStore> prefs;
    std::unique_ptr<ApiService> api;

    explicit ApiFixture(std::shared_ptr<MemoryPreferenceStore> store = std::make_shared<MemoryPreferenceStore>())
        : prefs(std::move(store))
    {
        BuildConfig::setInstance(testConfig());
        api = std::make_unique<ApiService>(http, prefs, testConfig());
        http->clearRequests(); // the constructor's first health check
    }

    void on(HttpMethod m, const QString& path, int status, const QByteArray& body)
    {
        http->onJson(m, kApi + path, status, body);
    }
    void onGet(const QString& path, int status, const QByteArray& body) { on(HttpMethod::Get, path, status, body); }
    void onPost(const QString& path, int status, const QByteArray& body) { on(HttpMethod::Post, path, status, body); }
    void onHtml(HttpMethod m, const QString& path, int status, const QByteArray& html)
    {
        http->on(m, kApi + path, [status, html](const HttpRequest&) {
            return FakeHttpClient::response(status, html, "text/html; charset=utf-8");
        });
    }
    void onError(HttpMethod m, const QString& path, HttpError error)
    {
        http->on(m, kApi + path, [error](const HttpRequest&) -> HttpResponse { throw error; });
    }

    std::optional<QString> pref(const QString& key) const { return prefs->getString(key); }
    Json prefJson(const QString& key) const { return parseJson(*prefs->getString(key)); }
    void setPref(const QString& key, const QString& value) { await(prefs->setString(key, value)); }

    QList<HttpRequest> requestsTo(const QString& path) const
    {
        QList<HttpRequest> out;
        for (const HttpRequest& r : http->requests())
            if (r.url.toString(QUrl::FullyEncoded) == kApi + path)
                out.append(r);
        return out;
    }
};

inline QByteArray header(const HttpRequest& r, const QByteArray& name)
{
    for (const auto& h : r.headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// A Manga JSON object for fixtures.
inline Json mangaJson(const QString& slug, qint64 chapters, const QString& updatedAt = QStringLiteral("2024-01-01T00:00:00.000Z"))
{
    Json j = Json::object();
    j["_id"] = ss("id-" + slug);
    j["slug"] = ss(slug);
    j["title"] = ss("Titre " + slug);
    j["coverUrl"] = ss("https://img.test/" + slug + ".jpg");
    j["chapterCount"] = chapters;
    j["updatedAt"] = ss(updatedAt);
    return j;
}

inline QByteArray envelope(const char* key, const Json& payload)
{
    Json j = Json::object();
    j["success"] = true;
    j[key] = payload;
    return QByteArray::fromStdString(j.dump());
}

inline QStringList slugsOf(const QList<Manga>& list)
{
    QStringList out;
    for (const Manga& m : list)
        out << m.slug;
    return out;
}

inline QStringList cachedSlugs(const Json& list)
{
    QStringList out;
    for (const Json& m : list)
        out << qs(m.value("slug", std::string()));
    return out;
}

// "slug#chapter" of a history entry, by whichever keys it carries.
inline QString entryKey(const Json& e)
{
    const std::string slug = e.contains("mangaSlug") ? e["mangaSlug"].get<std::string>()
                                                     : e["manga"]["slug"].get<std::string>();
    const qint64 chapter = e.contains("chapter") ? e["chapter"].get<qint64>() : e["currentChapter"].get<qint64>();
    return qs(slug) + QLatin1Char('#') + QString::number(chapter);
}

// The entry keys of a history list, in order.
inline QStringList entryKeys(const Json& list)
{
    QStringList out;
    for (const Json& e : list)
        out << entryKey(e);
    return out;
}

} // namespace kestrova::test
