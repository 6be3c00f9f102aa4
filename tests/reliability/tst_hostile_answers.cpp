// Hostile service answers, end to end: every answer shape of the table is given by the
// reference service to each endpoint a screen uses, and the screen state objects are
// driven headless over the real services, the real HTTP client and a profile on disk.
// For each row: the program neither crashes nor hangs (the client's own time limits,
// set low here, end every wait), the screen shows its fallback or error text, and the
// stored data (reading history, favourites, the remembered sign-in) is still there.
//
// With KESTROVA_REPORT_DIR set, the run's findings go to <dir>/hostile.md.
#include "async_test.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/image_cache.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "reference_server.h"
#include "screens/history_screen_state.h"
#include "screens/home_content_state.h"
#include "screens/login_screen_state.h"
#include "screens/manga_details_screen_state.h"
#include "screens/reader_screen_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/bookmarks_service.h"
#include "services/reading_history.h"
#include "services/service_registry.h"
#include "services/settings_service.h"
#include "services/storage_service.h"
#include "services/version_service.h"
#include "navigation/routes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace kestrova;
using kestrova::test::FaultRule;
using kestrova::test::ReferenceServer;

namespace {

// The client's time limits for this run: low, so that every slow shape ends quickly.
constexpr int kTimeLimitMs = 1200;
// A row taking longer than this has hung (the waits above are all bounded by the limit).
constexpr int kHangMs = 20000;

const QString kUser = QStringLiteral("lectrice-hostile");
const QString kEmail = QStringLiteral("lectrice.hostile@exemple.test");
const QString kPassword = QStringLiteral("Motdepasse-42");

// One work per source site, as the reference catalogue serves them.
struct SiteWork {
    const char* site;
    const char* slug;
    int chapter;
};
const SiteWork kWorks[] = {{"preload", "solo-leveling", 3},
                           {"readerarea", "omniscient-readers-viewpoint", 2},
                           {"primary", "one-piece", 1}};

enum class Endpoint {
    Catalogue,
    Recent,
    Details,
    ChapterCheck,
    ProgressRead,
    ProgressSave,
    ProgressDelete,
    Login,
    Profile,
    Health,
    Version,
    PagePreload,
    PageReaderArea,
    PagePrimary,
    ImagePreload,
    ImageReaderArea,
    ImagePrimary,
};

const SiteWork& workOf(Endpoint e)
{
    switch (e) {
    case Endpoint::PagePreload:
    case Endpoint::ImagePreload:
        return kWorks[0];
    case Endpoint::PageReaderArea:
    case Endpoint::ImageReaderArea:
        return kWorks[1];
    default:
        return kWorks[2];
    }
}

struct EndpointInfo {
    Endpoint id;
    const char* name;
    const char* method;
    const char* site;
};

const EndpointInfo kEndpoints[] = {
    {Endpoint::Catalogue, "catalogue", "GET", "api"},
    {Endpoint::Recent, "recent updates", "GET", "api"},
    {Endpoint::Details, "details", "GET", "api"},
    {Endpoint::ChapterCheck, "chapter check", "GET", "api"},
    {Endpoint::ProgressRead, "progress read", "GET", "api"},
    {Endpoint::ProgressSave, "progress save", "POST", "api"},
    {Endpoint::ProgressDelete, "progress delete", "DELETE", "api"},
    {Endpoint::Login, "login", "POST", "api"},
    {Endpoint::Profile, "profile", "GET", "api"},
    {Endpoint::Health, "health", "GET", "api"},
    {Endpoint::Version, "version", "GET", "api"},
    {Endpoint::PagePreload, "chapter page (preload site)", "GET", "preload"},
    {Endpoint::PageReaderArea, "chapter page (reader-area site)", "GET", "readerarea"},
    {Endpoint::PagePrimary, "chapter page (primary site)", "GET", "primary"},
    {Endpoint::ImagePreload, "page image (preload site)", "GET", "preload"},
    {Endpoint::ImageReaderArea, "page image (reader-area site)", "GET", "readerarea"},
    {Endpoint::ImagePrimary, "page image (primary site)", "GET", "primary"},
};

QString pathOf(Endpoint e)
{
    const SiteWork& w = workOf(e);
    const QString slug = QString::fromLatin1(w.slug);
    switch (e) {
    case Endpoint::Catalogue:
        return QStringLiteral("/api/mangas");
    case Endpoint::Recent:
        return QStringLiteral("/api/mangas/recently-updated");
    case Endpoint::Details:
        return QStringLiteral("/api/mangas/") + slug;
    case Endpoint::ChapterCheck:
        return QStringLiteral("/api/mangas/") + slug + QStringLiteral("/chapters");
    case Endpoint::ProgressRead:
        return QStringLiteral("/api/users/mangas/reading-progress");
    case Endpoint::ProgressSave:
        return QStringLiteral("/api/users/reading-progress");
    case Endpoint::ProgressDelete:
        return QStringLiteral("/api/users/mangas/reading-progress/") + slug;
    case Endpoint::Login:
        return QStringLiteral("/api/users/login");
    case Endpoint::Profile:
        return QStringLiteral("/api/users/profile");
    case Endpoint::Health:
        return QStringLiteral("/api/health");
    case Endpoint::Version:
        return QStringLiteral("/api/settings/clientVersion");
    case Endpoint::PagePreload:
    case Endpoint::PageReaderArea:
    case Endpoint::PagePrimary:
        return QStringLiteral("/manga/%1/chapitre/%2").arg(slug).arg(w.chapter);
    case Endpoint::ImagePreload:
    case Endpoint::ImageReaderArea:
    case Endpoint::ImagePrimary:
        return QStringLiteral("/uploads/%1/%2/1.jpg").arg(slug).arg(w.chapter);
    }
    return {};
}

// How a shape is put in place for one endpoint.
enum class Special {
    None,
    RedirectToSelf,  // 301 whose Location is the request's own path
    RedirectToHttp,  // 302 to the same path over plain HTTP
    OtherHostCert,   // the endpoint answered by a server whose certificate names another host
};

struct Shape {
    const char* name;
    int status = 200;
    QByteArray body;
    const char* contentType = "application/json";
    Special special = Special::None;
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;
    bool drop = false;
    int dripMs = 0;
    qint64 streamBytes = 0;
    qint64 resetAfterBytes = -1;
};

QByteArray deepNesting(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// A plausible answer for every endpoint, long enough to be cut part-way.
const QByteArray kPlausible =
    R"({"success":true,"mangas":[{"_id":"x1","slug":"one-piece","title":"One Piece","chapterCount":12}],)"
    R"("manga":{"_id":"x1","slug":"one-piece","title":"One Piece","chapterCount":12},)"
    R"("chapters":[{"number":1},{"number":2}],"value":"2.1.2","progress":[],)"
    R"("token":"a.b.c","user":{"id":"u1","username":"x","email":"x@exemple.test"}})";

bool isMislabelledJson(const Shape& shape)
{
    return qstrcmp(shape.name, "JSON sent as an image") == 0;
}

QList<Shape> shapes()
{
    QList<Shape> s;
    auto add = [&](Shape sh) { s.append(std::move(sh)); };
    add({.name = "301 redirect loop", .status = 301, .body = "", .special = Special::RedirectToSelf});
    add({.name = "400", .status = 400, .body = R"({"success":false,"message":"Requête invalide"})"});
    add({.name = "401", .status = 401, .body = R"({"success":false,"message":"Authentification requise"})"});
    add({.name = "403", .status = 403, .body = R"({"success":false,"message":"Accès refusé"})"});
    add({.name = "404", .status = 404, .body = R"({"success":false,"message":"Ressource introuvable"})"});
    add({.name = "408", .status = 408, .body = ""});
    add({.name = "429 with Retry-After", .status = 429, .body = R"({"success":false,"message":"Trop de requêtes"})",
         .headers = {{"Retry-After", "3600"}}});
    add({.name = "500", .status = 500, .body = R"({"success":false,"message":"Erreur du serveur"})"});
    add({.name = "502", .status = 502, .body = "Bad Gateway", .contentType = "text/plain"});
    add({.name = "503 with an HTML body", .status = 503,
         .body = "<!DOCTYPE html><html><body><h1>Maintenance</h1><img src=\"/x.jpg\"></body></html>",
         .contentType = "text/html"});
    add({.name = "object for list",
         .body = R"({"success":true,"mangas":{"slug":"x"},"chapters":{"number":1},"progress":{"a":1},)"
                 R"("manga":{"slug":"one-piece","genres":{"a":1},"authors":{"b":2}},"value":{"v":1}})"});
    add({.name = "list for object", .body = R"([{"success":true},[1,2],"manga",null])"});
    add({.name = "numbers as strings",
         .body = R"({"success":"true","mangas":[{"_id":"1","slug":"one-piece","title":"T","chapterCount":"12"}],)"
                 R"("manga":{"_id":"1","slug":"one-piece","title":"T","chapterCount":"12","rating":"4.5"},)"
                 R"("chapters":[{"number":"1"}],"value":"2.1.2","token":"1","user":{"id":"1"}})"});
    add({.name = "nulls",
         .body = R"({"success":null,"mangas":null,"manga":null,"chapters":null,"value":null,"progress":null,)"
                 R"("token":null,"user":null})"});
    add({.name = "12.0 for 12",
         .body = R"({"success":true,"mangas":[{"_id":"x1","slug":"one-piece","title":"One Piece","chapterCount":12.0}],)"
                 R"("manga":{"_id":"x1","slug":"one-piece","title":"One Piece","chapterCount":12.0},)"
                 R"("chapters":[{"number":1.0}],"value":"2.1.2","progress":[]})"});
    add({.name = "huge numbers",
         .body = R"({"success":true,"mangas":[{"_id":"x1","slug":"one-piece","title":"T","chapterCount":1e308,)"
                 R"("rating":-1e309}],"manga":{"_id":"x1","slug":"one-piece","title":"T",)"
                 R"("chapterCount":123456789012345678901234567890},"chapters":[{"number":1e300}],)"
                 R"("value":"99999999999999999999.0.0"})"});
    add({.name = "deep nesting", .body = deepNesting(100000)});
    add({.name = "truncated JSON", .body = R"({"success":true,"mangas":[{"_id":"x1","slug":"one-pi)"});
    add({.name = "empty body with 200", .body = ""});
    add({.name = "wrong content type (HTML page)",
         .body = "<html><head><title>Portail</title></head><body>Connectez-vous au Wi-Fi</body></html>",
         .contentType = "text/html"});
    add({.name = "JSON sent as an image", .body = kPlausible, .contentType = "image/jpeg"});
    add({.name = "binary garbage", .body = QByteArray("\x00\xff\xfe\x7f{\x00[\x89PNG\r\n", 13),
         .contentType = "application/octet-stream"});
    add({.name = "invalid UTF-8 in texts",
         .body = "{\"success\":true,\"mangas\":[{\"_id\":\"x\",\"slug\":\"one-piece\",\"title\":\"\xc3\x28\xff\"}],"
                 "\"manga\":{\"_id\":\"x\",\"slug\":\"one-piece\",\"title\":\"\xed\xa0\x80\"},\"value\":\"\xff\"}"});
    add({.name = "success false with a message",
         .body = R"({"success":false,"message":"Service en maintenance"})"});
    add({.name = "body of 100 MB", .body = "[", .streamBytes = 100LL * 1024 * 1024});
    add({.name = "one byte a second", .body = kPlausible, .dripMs = 1000});
    add({.name = "connection reset mid-body", .body = kPlausible, .resetAfterBytes = 40});
    add({.name = "connection dropped before answering", .drop = true});
    add({.name = "answer later than the time limit", .status = 200, .body = kPlausible, .delayMs = 3000});
    add({.name = "redirect from HTTPS to HTTP", .status = 302, .body = "", .special = Special::RedirectToHttp});
    add({.name = "certificate for another host", .special = Special::OtherHostCert});
    add({.name = "unknown status 599", .status = 599, .body = kPlausible});
    add({.name = "204 without content", .status = 204, .body = ""});
    return s;
}

// Whether the shape reaches the client as a complete answer with its own status.
bool answersWithStatus(const Shape& s)
{
    return s.special == Special::None && !s.drop && s.dripMs == 0 && s.streamBytes == 0 && s.resetAfterBytes < 0
           && s.delayMs == 0;
}

struct RowResult {
    QString shape;
    QString endpoint;
    QString outcome;
    qint64 elapsedMs = 0;
    bool hung = false;
    int lost = 0;
};

} // namespace

Q_DECLARE_METATYPE(Endpoint)

class TstHostileAnswers : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<kestrova::test::IsolatedHome> m_home;
    std::unique_ptr<ReferenceServer> m_server;
    BuildConfig m_config;
    QString m_prefsPath;
    QString m_token;
    QByteArray m_seededPrefs;
    QList<Shape> m_shapes;
    QList<RowResult> m_results;
    int m_apps = 0;
    int m_crashes = 0; // a crash ends the run: the report is then never written

    // The services of one row, built as start-up builds them, on the profile on disk.
    struct App {
        std::shared_ptr<JsonFilePreferenceStore> prefs;
        std::shared_ptr<MemorySecretStore> secrets;
        std::unique_ptr<ServiceRegistry> registry;
        std::unique_ptr<ImageCache> images;
    };
    std::shared_ptr<MemorySecretStore> m_secrets = std::make_shared<MemorySecretStore>();

    // The services live as long as the program; a row's tear-down must first let the work
    // the screens started without waiting (a progress sync, a cache update) end.
    static void settle(App& app)
    {
        auto* http = dynamic_cast<QtHttpClient*>(app.registry->http().get());
        for (int round = 0; round < 2; ++round) {
            QTest::qWait(10);
            QTRY_VERIFY_WITH_TIMEOUT(!http || http->runningRequests() == 0, kHangMs);
        }
    }

    std::unique_ptr<App> makeApp(const BuildConfig& config)
    {
        auto app = std::make_unique<App>();
        app->prefs = std::make_shared<JsonFilePreferenceStore>(m_prefsPath);
        app->secrets = m_secrets;
        ServiceRegistry::Services s;
        s.http = std::make_shared<QtHttpClient>(HttpClientOptions::fromConfig(config));
        s.preferences = app->prefs;
        s.secrets = app->secrets;
        s.storage = std::make_shared<StorageService>(app->prefs, app->secrets);
        s.api = std::make_shared<ApiService>(s.http, app->prefs, config);
        s.api->setNetworkDelay(std::chrono::milliseconds(0));
        s.bookmarks = std::make_unique<BookmarksService>(app->prefs);
        s.settings = std::make_unique<SettingsService>(app->prefs);
        s.version = std::make_unique<VersionService>(*s.api, app->prefs, config);
        s.auth = std::make_unique<AuthService>(*s.api, *s.storage);
        ImageCache::Options cacheOptions;
        // A cache of its own per row: a page kept by an earlier row would hide the answer.
        cacheOptions.diskFolder = m_home->path() + QStringLiteral("/images-%1").arg(++m_apps);
        cacheOptions.retries = 0;
        cacheOptions.attemptTimeout = std::chrono::milliseconds(kTimeLimitMs);
        app->images = std::make_unique<ImageCache>(s.http, cacheOptions);
        app->registry = std::make_unique<ServiceRegistry>(std::move(s));
        return app;
    }

    // The stored data every row must leave in place: two history entries, a favourite,
    // the remembered sign-in (token, auto-login flag, saved e-mail and password).
    void seed()
    {
        auto app = makeApp(m_config);
        JsonFilePreferenceStore& prefs = *app->prefs;
        const QString history = QStringLiteral(
            R"([{"manga":{"slug":"one-piece","title":"One Piece","cover":""},"mangaSlug":"one-piece","chapter":7,)"
            R"("currentChapter":7,"progress":40,"updatedAt":"2025-02-01T10:00:00.000"},)"
            R"({"manga":{"slug":"solo-leveling","title":"Solo Leveling","cover":""},"mangaSlug":"solo-leveling",)"
            R"("chapter":2,"currentChapter":2,"progress":60,"updatedAt":"2025-02-02T10:00:00.000"}])");
        test::await(prefs.setString(ReadingHistory::kKey, history));
        StorageService& storage = *app->registry->storage();
        test::await(storage.setAuthToken(m_token));
        test::await(storage.setAutoLogin(true));
        test::await(storage.saveCredentials(kEmail, kPassword));
        BookmarksService& bookmarks = *app->registry->bookmarksService();
        QTRY_VERIFY(!bookmarks.isLoading());
        if (!bookmarks.isBookmarked(QStringLiteral("solo-leveling"))) {
            Manga m = ApiService::generatedManga(QStringLiteral("solo-leveling"));
            test::await(bookmarks.addBookmark(m));
        }
        settle(*app);
        prefs.flush();
    }

    void restoreSeed()
    {
        QFile f(m_prefsPath);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(m_seededPrefs), m_seededPrefs.size());
        f.close();
        StorageService storage(std::make_shared<MemoryPreferenceStore>(), m_secrets);
        test::await(storage.setAuthToken(m_token));
    }

    // What was lost of the seeded data, read back from disk and the credential store.
    QStringList lostRecords(Endpoint endpoint, const Shape& shape)
    {
        QStringList lost;
        JsonFilePreferenceStore prefs(m_prefsPath);
        const std::optional<Json> history = ReadingHistory::read(prefs);
        auto hasEntry = [&](const char* slug) {
            if (!history || !history->is_array())
                return false;
            // Writers key an entry by "mangaSlug" or by its "manga" object's "slug" (the
            // reader's own save replaces the work's entry with the new position).
            for (const Json& e : *history) {
                if (!e.is_object())
                    continue;
                if (e.value("mangaSlug", Json()) == Json(slug))
                    return true;
                const Json manga = e.value("manga", Json());
                if (manga.is_object() && manga.value("slug", Json()) == Json(slug))
                    return true;
            }
            return false;
        };
        if (!hasEntry("solo-leveling"))
            lost << QStringLiteral("history entry solo-leveling");
        // The one-piece entry is the one the delete rows ask to remove.
        if (endpoint != Endpoint::ProgressDelete && !hasEntry("one-piece"))
            lost << QStringLiteral("history entry one-piece");
        if (!prefs.getString(QStringLiteral("bookmarks_data")).value_or(QString()).contains("solo-leveling"))
            lost << QStringLiteral("favourite");
        if (prefs.getBool(QStringLiteral("auto_login")) != std::optional<bool>(true))
            lost << QStringLiteral("auto_login");
        if (prefs.getString(QStringLiteral("saved_email")) != std::optional<QString>(kEmail))
            lost << QStringLiteral("saved_email");
        StorageService storage(std::make_shared<MemoryPreferenceStore>(), m_secrets);
        const std::optional<QString> token = test::await(storage.getAuthToken());
        // A token the service refuses (401, 403 from the profile) is rightly dropped.
        const bool refused = endpoint == Endpoint::Profile && (shape.status == 401 || shape.status == 403)
                             && shape.special == Special::None;
        // A sign-in that succeeded keeps the token it was given, in place of the old one.
        const bool signedInAgain = endpoint == Endpoint::Login && isMislabelledJson(shape)
                                   && token == std::optional<QString>(QStringLiteral("a.b.c"));
        if (!refused && !signedInAgain && token != std::optional<QString>(m_token))
            lost << QStringLiteral("token");
        return lost;
    }

    bool applyFault(const Shape& shape, Endpoint endpoint, const EndpointInfo& info, BuildConfig& config)
    {
        const QString path = pathOf(endpoint);
        const QString site = QString::fromLatin1(info.site);
        FaultRule rule;
        rule.method = QString::fromLatin1(info.method);
        rule.path = path;
        rule.site = site;
        rule.status = shape.status;
        rule.body = shape.body;
        rule.contentType = QString::fromLatin1(shape.contentType);
        rule.headers = shape.headers;
        rule.delayMs = shape.delayMs;
        rule.dropConnection = shape.drop;
        rule.dripMs = shape.dripMs;
        rule.streamBytes = shape.streamBytes;
        rule.resetAfterBytes = shape.resetAfterBytes;
        switch (shape.special) {
        case Special::None:
            break;
        case Special::RedirectToSelf:
            rule.headers.append({"Location", path.toUtf8()});
            break;
        case Special::RedirectToHttp:
            rule.headers.append({"Location", "http://127.0.0.1:9" + path.toUtf8()});
            break;
        case Special::OtherHostCert: {
            const QUrl other(m_server->otherHostApiBase());
            if (site == QLatin1String("api")) {
                // Every API call of the row goes to the server with the wrong name.
                config.apiBase = m_server->otherHostApiBase();
                return true;
            }
            // A source site sends its page or image there.
            rule.status = 302;
            rule.body.clear();
            rule.headers.append(
                {"Location", QStringLiteral("https://%1:%2%3").arg(other.host()).arg(other.port()).arg(path).toUtf8()});
            break;
        }
        }
        return m_server->addFault(rule);
    }

    // Drives the screen that uses `endpoint` and returns what it shows; QVERIFY/QCOMPARE
    // inside check the fallback or error text that screen owes the user.
    QString drive(Endpoint endpoint, App& app, const Shape& shape)
    {
        ServiceRegistry& registry = *app.registry;
        const SiteWork& work = workOf(endpoint);
        const QString slug = QString::fromLatin1(work.slug);
        switch (endpoint) {
        case Endpoint::Catalogue:
        case Endpoint::Recent: {
            RouteChangeObserver observer;
            HomeContentState state;
            state.setRouteObserver(&observer);
            state.classBegin();
            state.setRegistry(&registry);
            state.componentComplete();
            test::await(state._loadMangaData());
            // The page's own first load starts after its short start delay, so it may have
            // begun while this one ran, or just after it: it ends against the same answers.
            QTest::qWaitFor([&] { return !state.isLoading(); }, kHangMs);
            state.dispose();
            // Never an empty page: the service's list, the cached one or the sample catalogue.
            if (state.isLoading() || state.grid()->count() == 0)
                return QStringLiteral("FAIL: empty catalogue page");
            return QStringLiteral("catalogue shown (%1 works)").arg(state.grid()->count());
        }
        case Endpoint::Details: {
            MangaDetailsScreenState state;
            state.setRegistry(&registry);
            state.setMangaId(slug);
            QSignalSpy looked(&state, &MangaDetailsScreenState::readingProgressLoaded);
            test::await(state._loadMangaDetails());
            if (looked.count() == 0)
                looked.wait(kHangMs);
            // Always a record: the service's, the cached one, a sample or one made from the slug.
            if (!state.hasManga() || state.hasError() || state.title().isEmpty())
                return QStringLiteral("FAIL: details without a work (%1)").arg(state.errorText());
            return QStringLiteral("details of \"%1\", %2").arg(state.title(), state.readButtonText());
        }
        case Endpoint::ProgressRead: {
            MangaDetailsScreenState state;
            state.setRegistry(&registry);
            state.setMangaId(slug);
            QSignalSpy looked(&state, &MangaDetailsScreenState::readingProgressLoaded);
            test::await(state._loadMangaDetails());
            if (looked.count() == 0)
                looked.wait(kHangMs);
            // The service's list failing, the history cache still gives chapter 7.
            if (state.readButtonText() != QLatin1String("Reprendre Chapitre 7"))
                return QStringLiteral("FAIL: read button \"%1\"").arg(state.readButtonText());
            HistoryScreenState history;
            history.setRegistry(&registry);
            test::await(history._loadHistory());
            // Behind a certificate for another host the profile fails too: signed out, the
            // history screen has nothing to list.
            const bool signedOut = shape.special == Special::OtherHostCert && !registry.auth()->isAuthenticated();
            if (signedOut)
                return QStringLiteral("\"Reprendre Chapitre 7\" from the history cache; signed out");
            if (history.count() < 2)
                return QStringLiteral("FAIL: history shows %1 entries").arg(history.count());
            return QStringLiteral("\"Reprendre Chapitre 7\" from the history cache; history lists %1")
                .arg(history.count());
        }
        case Endpoint::ProgressDelete: {
            HistoryScreenState history;
            history.setRegistry(&registry);
            test::await(history._loadHistory());
            std::optional<history::HistoryLine> target;
            for (const history::HistoryLine& line : history.lines())
                if (line.progress.mangaSlug == slug)
                    target = line;
            if (!target && shape.special == Special::OtherHostCert && !registry.auth()->isAuthenticated())
                return QStringLiteral("signed out: nothing to delete");
            if (!target)
                return QStringLiteral("FAIL: no history line for %1").arg(slug);
            QSignalSpy messages(&history, &HistoryScreenState::messageRequested);
            test::await(history._deleteFromHistory(*target));
            if (messages.isEmpty())
                return QStringLiteral("FAIL: no message after the delete");
            const QString text = messages.last().at(0).toString();
            const QString kind = messages.last().at(1).toString();
            // A refusal by status is an error; a network failure removes the line on the
            // device only (and says so); 200 or 204 is a success whatever the body.
            const bool refusal = answersWithStatus(shape) && shape.status != 200 && shape.status != 204;
            if (refusal && kind != QLatin1String("error"))
                return QStringLiteral("FAIL: refused delete reported as \"%1\" (%2)").arg(text, kind);
            return QStringLiteral("%1 bar \"%2\"").arg(kind == QLatin1String("error") ? "red" : "info", text);
        }
        case Endpoint::Login: {
            LoginScreenState state;
            state.setRegistry(&registry);
            state.setIdentifier(kEmail);
            state.setPassword(kPassword);
            state.setRememberMe(true);
            test::await(state.loginTask());
            if (state.isLoading())
                return QStringLiteral("FAIL: still loading");
            // A complete, successful sign-in answer is read as JSON whatever its label says,
            // as every service answer is: the user is signed in with the token it carries.
            if (isMislabelledJson(shape) && registry.auth()->isAuthenticated() && !state.hasError())
                return QStringLiteral("signed in (the answer is read as JSON whatever its label)");
            if (!state.hasError() || state.errorMessage().isEmpty())
                return QStringLiteral("FAIL: no error shown (signed in: %1)")
                    .arg(registry.auth()->isAuthenticated() ? "yes" : "no");
            return QStringLiteral("error box \"%1\"").arg(state.errorMessage().left(80));
        }
        case Endpoint::Profile: {
            // init ran with the fault in place (see the row).
            if (registry.auth()->isLoading())
                return QStringLiteral("FAIL: still loading");
            // A 200 with a JSON object signs in with the defaults for what is missing;
            // anything else starts signed out.
            if (registry.auth()->isAuthenticated() && !(answersWithStatus(shape) && shape.status == 200))
                return QStringLiteral("FAIL: signed in on a failed profile");
            return registry.auth()->isAuthenticated() ? QStringLiteral("signed in with the profile's defaults")
                                                      : QStringLiteral("starts signed out, token kept");
        }
        case Endpoint::Health: {
            // Reachable means a 200, whatever its body.
            const bool up = test::await(registry.api()->checkServerConnection());
            if (up && !(answersWithStatus(shape) && shape.status == 200))
                return QStringLiteral("FAIL: service reported reachable");
            return up ? QStringLiteral("service shown reachable (status 200)")
                      : QStringLiteral("service shown unreachable");
        }
        case Endpoint::Version: {
            VersionService& version = *registry.versionService();
            const bool newer = test::await(version.checkForUpdates());
            if (newer || version.updateAvailable())
                return QStringLiteral("FAIL: update announced (%1)").arg(version.latestVersionText());
            return QStringLiteral("no update offered");
        }
        case Endpoint::ChapterCheck:
        case Endpoint::ProgressSave:
        case Endpoint::PagePreload:
        case Endpoint::PageReaderArea:
        case Endpoint::PagePrimary: {
            ReaderScreenState::Dependencies deps;
            deps.api = registry.api();
            deps.auth = registry.auth();
            deps.imageCache = app.images.get();
            deps.preferences = app.prefs;
            deps.config = m_config;
            deps.config.apiBase = registry.api()->baseUrl();
            deps.clientFactory = ReaderScreenState::defaultClientFactory(deps.config);
            ReaderScreenState state(deps);
            state.setMangaSlug(slug);
            state.setCurrentChapter(work.chapter);
            state.setPageTimeLimit(std::chrono::milliseconds(kTimeLimitMs));
            state.setProbeTimeLimit(std::chrono::milliseconds(kTimeLimitMs));
            test::await(state._loadChapter());
            if (state.isLoading())
                return QStringLiteral("FAIL: reader still loading");
            if (endpoint == Endpoint::PagePreload || endpoint == Endpoint::PageReaderArea
                || endpoint == Endpoint::PagePrimary) {
                if (!state.hasError() || state.errorMessage().isEmpty())
                    return QStringLiteral("FAIL: reader shows %1 pages and no error").arg(state.totalPages());
                return QStringLiteral("error view \"%1\"").arg(state.errorMessage().left(90));
            }
            // The chapter check and the progress save fall back: the chapter reads.
            if (state.hasError())
                return QStringLiteral("FAIL: reader error \"%1\"").arg(state.errorMessage());
            if (endpoint == Endpoint::ProgressSave) {
                test::await(state._saveReadingProgress());
                return QStringLiteral("chapter read, progress kept on the device (%1 pages)").arg(state.totalPages());
            }
            return QStringLiteral("chapter read (%1 pages)").arg(state.totalPages());
        }
        case Endpoint::ImagePreload:
        case Endpoint::ImageReaderArea:
        case Endpoint::ImagePrimary: {
            // Decoded images are remembered process-wide by address: a query of its own per
            // row keeps an earlier row's page out of the way (the site ignores it).
            const QUrl url(QStringLiteral("%1%2?row=%3").arg(siteBase(work.site), pathOf(endpoint)).arg(m_apps));
            QString failure;
            QImage image;
            try {
                image = test::await(app.images->load(url));
            } catch (const std::exception& e) {
                failure = errorText(e);
            }
            if (failure.isEmpty() && !image.isNull())
                return QStringLiteral("FAIL: an image was accepted");
            // Nothing bad was kept: once the site answers again, the page loads.
            if (!m_server->clearFaults())
                return QStringLiteral("FAIL: faults not cleared");
            QImage again;
            try {
                again = test::await(app.images->load(url));
            } catch (const std::exception& e) {
                return QStringLiteral("FAIL: image still failing afterwards: %1").arg(errorText(e));
            }
            if (again.isNull())
                return QStringLiteral("FAIL: image still empty afterwards");
            Q_UNUSED(shape);
            return QStringLiteral("page shows its load error, loads once the site answers");
        }
        }
        return QStringLiteral("FAIL: unknown endpoint");
    }

    QString siteBase(const char* site) const
    {
        const QString s = QString::fromLatin1(site);
        if (s == QLatin1String("preload"))
            return m_server->preloadBase();
        if (s == QLatin1String("readerarea"))
            return m_server->readerAreaBase();
        return m_server->primaryBase();
    }

    void writeReport()
    {
        const QString dir = qEnvironmentVariable("KESTROVA_REPORT_DIR");
        if (dir.isEmpty() || m_results.isEmpty())
            return;
        // Per shape: the endpoints and the distinct outcomes.
        QStringList order;
        QMap<QString, QStringList> endpoints;
        QMap<QString, QMap<QString, QStringList>> outcomes; // shape -> outcome -> endpoints
        int hangs = 0, lost = 0;
        qint64 slowest = 0, total = 0;
        for (const RowResult& r : m_results) {
            if (!order.contains(r.shape))
                order << r.shape;
            endpoints[r.shape] << r.endpoint;
            QString o = r.outcome;
            static const QRegularExpression counts(QStringLiteral("\\(\\d+ (works|pages)\\)|lists \\d+"));
            o.replace(counts, QString());
            outcomes[r.shape][o.trimmed()] << r.endpoint;
            hangs += r.hung ? 1 : 0;
            lost += r.lost;
            slowest = std::max(slowest, r.elapsedMs);
            total += r.elapsedMs;
        }
        QString md;
        md += QStringLiteral("## Hostile service answers\n\n");
        md += QStringLiteral("`tst_hostile_answers`: %1 answer shapes × %2 endpoints = %3 rows, against the reference "
                             "service, driving the screen state objects headless over the real services and HTTP "
                             "client, on a profile on disk.\n\n")
                  .arg(order.size())
                  .arg(std::size(kEndpoints))
                  .arg(m_results.size());
        md += QStringLiteral("Time limits used: every request %1 ms at most (`KESTROVA_HTTP_TIMEOUT_MS` and "
                             "`KESTROVA_HTTP_MAX_TIMEOUT_MS`), image download attempts %1 ms without retries, "
                             "reader page and probe limits %1 ms. Slowest row %2 ms, all rows %3 s.\n\n")
                  .arg(kTimeLimitMs)
                  .arg(slowest)
                  .arg(QString::number(total / 1000.0, 'f', 1));
        md += QStringLiteral("Crashes: %1 · hangs: %2 · lost records: %3\n\n").arg(m_crashes).arg(hangs).arg(lost);
        md += QStringLiteral("| Shape | Endpoints | What the program does |\n|---|---|---|\n");
        for (const QString& shape : order) {
            QStringList what;
            const auto& byOutcome = outcomes[shape];
            for (auto it = byOutcome.begin(); it != byOutcome.end(); ++it) {
                QStringList eps = it.value();
                eps.removeDuplicates();
                QString o = it.key();
                o.replace(QLatin1Char('|'), QStringLiteral("\\|"));
                what << (eps.size() == int(std::size(kEndpoints)) ? o : eps.join(QStringLiteral(", ")) + ": " + o);
            }
            md += QStringLiteral("| %1 | %2 | %3 |\n")
                      .arg(shape)
                      .arg(endpoints[shape].size() == int(std::size(kEndpoints))
                               ? QStringLiteral("all %1").arg(std::size(kEndpoints))
                               : endpoints[shape].join(QStringLiteral(", ")))
                      .arg(what.join(QStringLiteral("; ")));
        }
        QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/hostile.md"));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(md.toUtf8());
    }

private slots:
    void initTestCase()
    {
        if (!ReferenceServer::isAvailable())
            QSKIP("kestrova-server is not built");
        m_home = std::make_unique<kestrova::test::IsolatedHome>();
        m_server = std::make_unique<ReferenceServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        QVERIFY(!m_server->otherHostApiBase().isEmpty());
        m_config = m_server->config();
        m_config.httpTimeoutMs = kTimeLimitMs;
        m_config.httpMaxTimeoutMs = kTimeLimitMs;
        BuildConfig::setInstance(m_config);
        m_prefsPath = m_home->path() + QStringLiteral("/profile/preferences.json");
        m_shapes = shapes();

        // An account on the service, and its token.
        auto http = std::make_shared<QtHttpClient>(HttpClientOptions::fromConfig(m_config));
        ApiService api(http, std::make_shared<MemoryPreferenceStore>(), m_config);
        api.setNetworkDelay(std::chrono::milliseconds(0));
        test::await(api.registerUser(kUser, kEmail, kPassword));
        const Json answer = test::await(api.login(kEmail, kPassword));
        QVERIFY(answer.is_object() && answer.value("token", Json()).is_string());
        m_token = QString::fromStdString(answer["token"].get<std::string>());
        QVERIFY(!m_token.isEmpty());

        // The stored data, seeded once through the services; each row starts from a copy.
        seed();
        QFile seeded(m_prefsPath);
        QVERIFY(seeded.open(QIODevice::ReadOnly));
        m_seededPrefs = seeded.readAll();
        QVERIFY(lostRecords(Endpoint::Health, m_shapes.first()).isEmpty());
    }

    void cleanup()
    {
        if (m_server)
            QVERIFY(m_server->clearFaults());
    }

    void cleanupTestCase()
    {
        writeReport();
        m_server.reset();
    }

    void answerShape_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<Endpoint>("endpoint");
        const QList<Shape> all = shapes();
        for (int s = 0; s < all.size(); ++s)
            for (const EndpointInfo& e : kEndpoints)
                QTest::addRow("%s | %s", all[s].name, e.name) << s << e.id;
    }
    void answerShape()
    {
        QFETCH(int, shape);
        QFETCH(Endpoint, endpoint);
        const Shape& sh = m_shapes.at(shape);
        const EndpointInfo* info = nullptr;
        for (const EndpointInfo& e : kEndpoints)
            if (e.id == endpoint)
                info = &e;
        QVERIFY(info);

        restoreSeed();
        QElapsedTimer clock;
        clock.start();
        BuildConfig config = m_config;
        QString outcome;
        {
            if (endpoint == Endpoint::Profile) {
                QVERIFY(applyFault(sh, endpoint, *info, config));
                auto app = makeApp(config);
                test::await(app->registry->auth()->init());
                outcome = drive(endpoint, *app, sh);
                settle(*app);
            } else {
                // The fault sits on another path than the profile's: the remembered sign-in
                // is restored first, as at start-up.
                BuildConfig faulted = m_config;
                QVERIFY(applyFault(sh, endpoint, *info, faulted));
                auto app = makeApp(faulted);
                test::await(app->registry->auth()->init());
                // Behind the wrong-name server the profile fails too (the user starts signed out).
                // So may it when the fault sits on the health check: the service's own check at
                // start-up meets it too, and an answer cut there can take the profile's request,
                // queued on the same connection, with it. That row's check needs no sign-in.
                QVERIFY2(app->registry->auth()->isAuthenticated() || faulted.apiBase != m_config.apiBase
                             || endpoint == Endpoint::Health,
                         "signed in before the fault");
                outcome = drive(endpoint, *app, sh);
                settle(*app);
                app->prefs->flush();
            }
        }
        const qint64 elapsed = clock.elapsed();
        QVERIFY(m_server->clearFaults());
        // Let tasks the screens left running finish against the healthy service.
        QTest::qWait(0);

        RowResult r;
        r.shape = QString::fromLatin1(sh.name);
        r.endpoint = QString::fromLatin1(info->name);
        r.outcome = outcome;
        r.elapsedMs = elapsed;
        r.hung = elapsed > kHangMs;
        const QStringList lost = lostRecords(endpoint, sh);
        r.lost = int(lost.size());
        m_results.append(r);

        QVERIFY2(!outcome.startsWith(QLatin1String("FAIL")), qPrintable(outcome));
        QVERIFY2(!r.hung, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("lost: ") + lost.join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(TstHostileAnswers)
#include "tst_hostile_answers.moc"
