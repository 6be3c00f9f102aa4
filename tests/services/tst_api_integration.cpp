// ApiService end to end: the real HTTPS client against the reference service, whose
// fault injection stands in for every failure shape the client has to survive.
#include "api_fixture.h"
#include "platform/http.h"
#include "reference_server.h"
#include "services/reading_history.h"

#include <QTcpServer>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

// Runs ApiService against a locally started reference service over HTTPS, registering fault rules
// on that service so that chosen endpoints answer with a given status and body, drop the
// connection, or answer late. Each test function gets a fresh in-memory preference store and a
// fresh ApiService from init, whose first health check is awaited before any fault is added.
// Cleanup destroys that service and clears every fault, so rows do not leak into one another,
// while the HTTP client and the service's accounts live for the whole test case. Data functions
// build fault lists and expectations, and each test awaits the call under test and checks both its
// result and what it wrote to the manga cache or the reading history. FaultRule is declared as a
// metatype so that QList<FaultRule> can travel in QTest data columns.
Q_DECLARE_METATYPE(kestrova::test::FaultRule)

namespace {

using Faults = QList<FaultRule>;

// As the service itself sends JSON.
const QString kJson = QStringLiteral("application/json; charset=utf-8");
// Paired with kHtmlPage to make an endpoint answer with a web page instead of JSON, so each call's
// handling of a non-JSON body can be checked.
const QString kHtml = QStringLiteral("text/html; charset=utf-8");
const QByteArray kHtmlPage = "<!DOCTYPE html><html><body><h1>Erreur</h1></body></html>";

// A rule answering `status` with `body` instead of the service.
FaultRule answer(const QString& method, const QString& path, int status, const QByteArray& body,
                 const QString& contentType = kJson)
{
    // Only these five fields are set; delayMs and dropConnection keep FaultRule's defaults.
    FaultRule r;
    r.method = method;
    r.path = path;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    return r;
}

// A rule cutting the connection without any answer (kept until cleared: Qt resends a GET
// once on a cut keep-alive connection).
FaultRule cut(const QString& method, const QString& path)
{
    // Only the method, the path and the drop flag are set, so the rule carries no status or body
    // of its own.
    FaultRule r;
    r.method = method;
    r.path = path;
    r.dropConnection = true;
    return r;
}

// The demo works updated within the last day, newest first.
const QStringList kRecent = {
    "lame-du-crepuscule", "neon-samurai", "jardin-des-astres", "tour-aux-mille-etages", "heritiere-du-nord",
    "coeur-de-givre", "one-piece", "petit-dragon-de-la-boulangerie", "detective-de-minuit", "ombres-de-kyoto",
    "fleur-de-cendre", "renaissance-du-roi-dechu", "voie-du-sabre-immortel", "academie-des-sorciers-errants",
    "lune-ecarlate"};
// What the tests expect in place of the catalogue when it cannot be read. kSamplesNewestFirst
// holds the same three works in the order getRecentUpdates gives them when both the recent list
// and the catalogue fail.
const QStringList kSamples = {"solo-leveling", "omniscient-readers-viewpoint", "one-piece"};
const QStringList kSamplesNewestFirst = {"omniscient-readers-viewpoint", "one-piece", "solo-leveling"};

// Fault bodies are QByteArray, so serialized JSON is handed over as UTF-8 bytes.
QByteArray dumpBytes(const Json& j) { return dumpJson(j).toUtf8(); }

// Strings are unwrapped; any other value is given as dumpJson's text of it instead of throwing
// from get<std::string>(), so a missing or non-string field shows up as a comparison failure.
QString str(const Json& j) { return j.is_string() ? qs(j.get<std::string>()) : dumpJson(j); }

// A list of Manga JSON objects for fixtures.
QByteArray mangaList(const QStringList& slugs, qint64 chapters = 12)
{
    // Every record gets the same chapter count, 12 unless given, which lets a test tell these
    // records apart from what the service serves.
    Json list = Json::array();
    for (const QString& s : slugs)
        list.push_back(mangaJson(s, chapters));
    return dumpBytes(list);
}

// Entries without a "tag" show as "?", so an untagged entry still appears in the compared list
// instead of being skipped.
QStringList tags(const Json& list)
{
    QStringList out;
    for (const Json& e : list)
        out << qs(e.value("tag", std::string("?")));
    return out;
}

// n flat entries "w<i>#1".
Json flatHistory(int n)
{
    // Flat-shaped entries (mangaSlug and chapter). For example flatHistory(2) gives
    // [{"mangaSlug":"w0","chapter":1},{"mangaSlug":"w1","chapter":1}], whose keys are "w0#1" and
    // "w1#1".
    Json list = Json::array();
    for (int i = 0; i < n; ++i) {
        Json e = Json::object();
        e["mangaSlug"] = ss(QStringLiteral("w%1").arg(i));
        e["chapter"] = 1;
        list.push_back(e);
    }
    return list;
}

// The text form of what a task threw, or "" when it did not throw.
template<typename T>
QString failureOf(QCoro::Task<T>&& task)
{
    // Only exceptions derived from std::exception are caught; anything else escapes and fails the
    // test. A task that succeeds gives a null QString, so comparing it with an expected message
    // fails visibly, and its result value is thrown away.
    try {
        (void)await(std::move(task));
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return QString();
}

// A loopback port on which nothing listens any more.
quint16 closedPort()
{
    // Listening on port 0 lets the system pick a free loopback port; closing the probe leaves that
    // port with no listener. If listening fails, port 1 is used instead.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 1;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// Accounts created on the reference service persist across tests, because the service is started
// once in initTestCase, whereas preferences and the ApiService are rebuilt for every test.
class TstApiIntegration : public QObject {
    Q_OBJECT

    std::unique_ptr<ReferenceServer> m_server;
    // Created once, with the service's CA file added so it accepts the reference service's
    // certificate; the untrusted health row builds its own client without that file.
    std::shared_ptr<QtHttpClient> m_http;
    // Replaced in init, so every test starts without a manga cache and without a reading history.
    std::shared_ptr<MemoryPreferenceStore> m_prefs;
    std::unique_ptr<ApiService> m_api;
    // Kept for the whole case by token(); it stays valid across tests because it belongs to an
    // account on the service, not to the rebuilt ApiService.
    QString m_token;
    // Counter behind the account names: the first freshToken creates lecteur1, the next lecteur2,
    // so no registration ever reuses a name or an e-mail.
    int m_users = 0;

    // Builds a service and waits until its first server check has finished, so that
    // check never meets the faults a test adds afterwards.
    void startApi(std::unique_ptr<ApiService>& api, std::shared_ptr<HttpClient> http, const BuildConfig& config,
                  const QString& expectedLine = QStringLiteral("✅ Connexion au serveur réussie"))
    {
        // The capture starts before the service is built so the log line of its first check is
        // caught. The wait accepts either outcome for up to 15 seconds and only then requires the
        // expected one, printing the whole captured log when it is the other.
        LogCapture log;
        api = std::make_unique<ApiService>(std::move(http), m_prefs, config);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("✅ Connexion au serveur réussie"))
                                     || log.contains(QStringLiteral("❌ Échec de connexion au serveur")),
                                 15000);
        QVERIFY2(log.contains(expectedLine), qPrintable(log.joined()));
    }

    // Same configuration, but the API base points at a loopback port where nothing listens, so
    // every request fails to connect.
    BuildConfig stoppedServerConfig() const
    {
        BuildConfig c = m_server->config();
        c.apiBase = QStringLiteral("https://127.0.0.1:%1/api").arg(closedPort());
        return c;
    }

    void addFaults(const Faults& faults)
    {
        for (const FaultRule& f : faults)
            QVERIFY(m_server->addFault(f));
    }

    // Registers a new account and gives its token.
    QString freshToken()
    {
        // Pre-increment leaves m_users holding the number of the account just made, which
        // refusalsFromTheService and verifyCodeUnreadableAnswers use to rebuild its name and
        // e-mail.
        const QString name = QStringLiteral("lecteur%1").arg(++m_users);
        const Json r = await(m_api->registerUser(name, name + QStringLiteral("@example.com"),
                                                 QStringLiteral("motdepasse1")));
        return str(r["token"]);
    }
    // One account shared by the tests whose server-side state does not matter.
    QString token()
    {
        // Registered lazily on the first test that needs it, then reused by every later caller.
        if (m_token.isEmpty())
            m_token = freshToken();
        return m_token;
    }

    bool hasPref(const QString& key) const { return m_prefs->containsKey(key); }
    // Dereferences getString's result, so it is only called for a key that a test has checked with
    // hasPref or knows to be written; history() relies on the same rule.
    Json prefJson(const QString& key) const { return parseJson(*m_prefs->getString(key)); }
    void setPref(const QString& key, const QByteArray& json) { await(m_prefs->setString(key, QString::fromUtf8(json))); }
    Json history() const { return prefJson(ReadingHistory::kKey); }

    QList<Manga> cachedMangas() const
    {
        QList<Manga> out;
        for (const Json& j : prefJson(ApiService::kMangaCacheKey))
            out.append(Manga::fromJson(j));
        return out;
    }
    // An absent key gives an empty list, so "no cache" and "empty cache" compare alike; tests that
    // must tell them apart check hasPref as well.
    QStringList cachedMangaSlugs() const { return hasPref(ApiService::kMangaCacheKey) ? slugsOf(cachedMangas()) : QStringList(); }

private slots:
    void initTestCase()
    {
        if (!ReferenceServer::isAvailable())
            QSKIP("kestrova-server is not built");
        m_server = std::make_unique<ReferenceServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        // The global build configuration points at the reference service before any ApiService
        // exists.
        BuildConfig::setInstance(m_server->config());
        HttpClientOptions options;
        options.extraCaFile = m_server->caFile();
        m_http = std::make_shared<QtHttpClient>(options);
    }
    void init()
    {
        // Each test gets an empty store, and startApi returns only after the service's own first
        // health check has been logged.
        m_prefs = std::make_shared<MemoryPreferenceStore>();
        startApi(m_api, m_http, m_server->config());
    }
    void cleanup()
    {
        // The service goes first, then the faults are cleared; the null check covers a case whose
        // server was never created.
        m_api.reset();
        if (m_server)
            QVERIFY(m_server->clearFaults());
    }
    void cleanupTestCase()
    {
        // The client is released before the service it talks to.
        m_http.reset();
        m_server.reset();
    }

    // ---- Health ----

    void firstCheckOfAStoppedServer()
    {
        // The whole test is startApi expecting the failure line from a service whose base points
        // at a closed port.
        std::unique_ptr<ApiService> api;
        startApi(api, m_http, stoppedServerConfig(), QStringLiteral("❌ Échec de connexion au serveur"));
    }

    void health_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<bool>("trustServer");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("line");
        // The 503 row logs a server answer with its status, yet checkServerConnection must give
        // false for it.
        QTest::newRow("200") << Faults{} << true << true << "✅ Réponse du serveur: 200";
        QTest::newRow("503") << Faults{answer("GET", "/api/health", 503, jq("{'success':false,'message':'Maintenance'}"))}
                             << true << false << "✅ Réponse du serveur: 503";
        // The cut and SSL rows end with ": " because the text after it varies; log.contains only
        // needs this prefix.
        QTest::newRow("connection cut") << Faults{cut("GET", "/api/health")} << true << false
                                        << "❌ Erreur de connexion au serveur (SocketException: problème de connexion réseau): ";
        QTest::newRow("certificate not trusted") << Faults{} << false << false
                                                 << "⚠️ ERREUR SSL (HandshakeException: problème SSL/TLS): ";
    }
    void health()
    {
        QFETCH(Faults, faults);
        QFETCH(bool, trustServer);
        QFETCH(bool, expected);
        QFETCH(QString, line);
        // The untrusting service is built, with its own failing first check, before the faults are
        // added, and the log capture starts only afterwards, so only the explicit check's lines
        // are compared.
        std::unique_ptr<ApiService> untrusting;
        ApiService* api = m_api.get();
        if (!trustServer) {
            startApi(untrusting, std::make_shared<QtHttpClient>(), m_server->config(),
                     QStringLiteral("❌ Échec de connexion au serveur"));
            api = untrusting.get();
        }
        addFaults(faults);
        LogCapture log;
        QCOMPARE(await(api->checkServerConnection()), expected);
        QVERIFY2(log.contains(line), qPrintable(log.joined()));
    }

    // The one wait for the 5-second limit of the program.
    void healthTimeOut()
    {
        // A 6000 ms delay outlasts the 5-second limit, so this test alone takes about five
        // seconds.
        FaultRule slow;
        slow.method = QStringLiteral("GET");
        slow.path = QStringLiteral("/api/health");
        slow.delayMs = 6000;
        QVERIFY(m_server->addFault(slow));
        LogCapture log;
        QCOMPARE(await(m_api->checkServerConnection()), false);
        QVERIFY2(log.contains(QStringLiteral("❌ Erreur de connexion au serveur (TimeoutException: délai dépassé): ")),
                 qPrintable(log.joined()));
    }

    // ---- Catalogue ----

    void allMangaMergedIntoCache()
    {
        // A stale copy of one work and a work the service no longer lists.
        Json stale = Json::array();
        // Seeds the cache with a stale One Piece of 5 chapters and a work of 7 chapters that the
        // service does not list.
        stale.push_back(mangaJson("one-piece", 5));
        stale.push_back(mangaJson("gone-work", 7));
        setPref(ApiService::kMangaCacheKey, dumpBytes(stale));

        // The reference service lists 30 works, starting with solo-leveling.
        const QList<Manga> list = await(m_api->getAllManga());
        QCOMPARE(list.size(), 30);
        QCOMPARE(list.first().slug, QStringLiteral("solo-leveling"));
        const auto onePiece = std::find_if(list.begin(), list.end(), [](const Manga& m) { return m.slug == "one-piece"; });
        QVERIFY(onePiece != list.end());
        QCOMPARE(onePiece->title, QStringLiteral("One Piece"));
        QCOMPARE(onePiece->chapterCount, qint64(1100));
        QVERIFY(onePiece->type == MangaType::manga);
        QVERIFY(onePiece->status == MangaStatus::ongoing);
        // The pattern is built from the service's primary base and keeps its {chapter} placeholder
        // unfilled.
        QCOMPARE(onePiece->chapterUrlPattern, m_server->primaryBase() + "/manga/one-piece/chapitre/{chapter}");

        // Replaced in place, unknown slugs kept, new ones appended in the service's order.
        QList<Manga> others = list;
        // The other 29 works, still in the service's order.
        others.removeAt(onePiece - list.begin());
        // Expected cache order: one-piece stays at its old index 0 with the fresh record,
        // gone-work stays at index 1 with its 7 chapters, then the 29 other works follow. QTRY is
        // used because the cache may be written after getAllManga returns.
        QTRY_COMPARE(cachedMangaSlugs(), QStringList({"one-piece", "gone-work"}) + slugsOf(others));
        const QList<Manga> cached = cachedMangas();
        QCOMPARE(cached.first(), *onePiece);
        QCOMPARE(cached.at(1).chapterCount, qint64(7));
        QCOMPARE(cached.mid(2), others);
    }

    void allMangaFailures_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("cacheWritten");
        const QString path = QStringLiteral("/api/mangas");
        // Rows whose answer was read as a list, even one that leads to the sample works, write the
        // cache with exactly what was returned. A status error, an HTML page, a cut or one
        // unreadable element leaves no cache at all.
        QTest::newRow("success false") << Faults{answer("GET", path, 200, jq("{'success':false,'message':'Indisponible'}"))}
                                       << kSamples << true;
        QTest::newRow("empty object") << Faults{answer("GET", path, 200, "{}")} << kSamples << true;
        QTest::newRow("empty envelope") << Faults{answer("GET", path, 200, jq("{'success':true,'mangas':[]}"))}
                                        << QStringList() << true;
        QTest::newRow("bare list") << Faults{answer("GET", path, 200, mangaList({"alpha", "beta"}))}
                                   << QStringList{"alpha", "beta"} << true;
        QTest::newRow("status 500") << Faults{answer("GET", path, 500, jq("{'success':false}"))} << kSamples << false;
        QTest::newRow("HTML page") << Faults{answer("GET", path, 200, kHtmlPage, kHtml)} << kSamples << false;
        QTest::newRow("connection cut") << Faults{cut("GET", path)} << kSamples << false;
        Json bad = Json::array();
        bad.push_back(mangaJson("alpha", 3));
        // A chaptersCount given as text; per this row, one such element discards the whole list,
        // so even alpha is not returned.
        bad.push_back(parseJson(jq("{'slug':'beta','chaptersCount':'beaucoup'}")));
        QTest::newRow("element rejected") << Faults{answer("GET", path, 200, envelope("mangas", bad))} << kSamples
                                          << false;
    }
    void allMangaFailures()
    {
        QFETCH(Faults, faults);
        QFETCH(QStringList, expected);
        QFETCH(bool, cacheWritten);
        addFaults(faults);
        // Only slugs are compared; the full records are checked in allMangaMergedIntoCache.
        QCOMPARE(slugsOf(await(m_api->getAllManga())), expected);
        if (cacheWritten) {
            // The cache write may trail the returned list, hence the retrying check before
            // comparing.
            QTRY_VERIFY(hasPref(ApiService::kMangaCacheKey));
            QCOMPARE(cachedMangaSlugs(), expected);
        } else {
            QVERIFY(!hasPref(ApiService::kMangaCacheKey));
        }
    }

    void details_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<Faults>("faults");
        // Cached records are made with 7 chapters so that a served record (1100 for One Piece) is
        // never mistaken for the cached copy.
        QTest::addColumn<QStringList>("cachedBefore"); // slugs of 7-chapter records; empty: no cache
        QTest::addColumn<qint64>("chapters");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("cachedAfter");
        const QStringList none;
        QTest::newRow("refreshed in place") << "one-piece" << Faults{} << QStringList{"one-piece", "gone-work"} << qint64(1100)
                                            << "One Piece" << QStringList{"one-piece", "gone-work"};
        QTest::newRow("appended to the cache") << "neon-samurai" << Faults{} << QStringList{"gone-work"} << qint64(38)
                                               << "Néon Samouraï" << QStringList{"gone-work", "neon-samurai"};
        QTest::newRow("no cache created") << "one-piece" << Faults{} << none << qint64(1100) << "One Piece" << none;
        // A 404 falls back to the cached record, keeping its 7 chapters and the title mangaJson
        // gave it.
        QTest::newRow("404, from the cache") << "gone-work" << Faults{} << QStringList{"gone-work"} << qint64(7)
                                             << "Titre gone-work" << QStringList{"gone-work"};
        // With no cache, a 503 on a sample work gives the sample record, 179 chapters.
        QTest::newRow("503, sample record")
            << "solo-leveling" << Faults{answer("GET", "/api/mangas/solo-leveling", 503, "{}")} << none << qint64(179)
            << "Solo Leveling" << none;
        QTest::newRow("cut, cache misses, sample record")
            << "solo-leveling" << Faults{cut("GET", "/api/mangas/solo-leveling")} << QStringList{"gone-work"}
            << qint64(179) << "Solo Leveling" << QStringList{"gone-work"};
        // A slug known nowhere gets a generated record of 200 chapters titled "Manga <slug>"; an
        // answer with success false instead generates one of 100 chapters.
        QTest::newRow("unknown everywhere, generated") << "tower-of-god" << Faults{} << none << qint64(200)
                                                       << "Manga tower-of-god" << none;
        QTest::newRow("success false, generated")
            << "neon-samurai"
            << Faults{answer("GET", "/api/mangas/neon-samurai", 200, jq("{'success':false,'manga':null}"))} << none
            << qint64(100) << "Manga neon-samurai" << none;
    }
    void details()
    {
        QFETCH(QString, slug);
        QFETCH(Faults, faults);
        QFETCH(QStringList, cachedBefore);
        QFETCH(qint64, chapters);
        QFETCH(QString, title);
        QFETCH(QStringList, cachedAfter);
        // Only rows naming cached slugs seed the cache; others start without one.
        if (!cachedBefore.isEmpty())
            setPref(ApiService::kMangaCacheKey, mangaList(cachedBefore, 7));
        addFaults(faults);

        const Manga m = await(m_api->getMangaDetails(slug));
        QCOMPARE(m.slug, slug);
        QCOMPARE(m.chapterCount, chapters);
        QCOMPARE(m.title, title);

        // Both the presence of the key and the slug list are compared, since cachedMangaSlugs
        // alone cannot tell a missing cache from an empty one.
        QCOMPARE(hasPref(ApiService::kMangaCacheKey), !cachedAfter.isEmpty());
        QCOMPARE(cachedMangaSlugs(), cachedAfter);
        // When the work ends up in the cache, its cached record must be the one returned, e.g. the
        // refreshed One Piece with 1100 chapters rather than the seeded 7.
        if (cachedAfter.contains(slug))
            QCOMPARE(cachedMangas().at(cachedAfter.indexOf(slug)), m);
    }

    void recentUpdates_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("cachedCount"); // -1: no cache written
        const QString path = QStringLiteral("/api/mangas/recently-updated");
        QTest::newRow("service list") << Faults{} << kRecent << int(kRecent.size());
        QTest::newRow("bare list") << Faults{answer("GET", path, 200, mangaList({"alpha", "beta"}))}
                                   << QStringList{"alpha", "beta"} << 2;
        // The body is a JSON string whose content is the text of a list, e.g. "\"[{...},{...}]\"";
        // the client reads the string again as JSON and uses the list inside.
        const Json inner = parseJson(mangaList({"alpha", "beta", "gamma"}));
        QTest::newRow("JSON string holding a list")
            << Faults{answer("GET", path, 200, dumpBytes(Json(inner.dump())))} << QStringList{"alpha", "beta", "gamma"}
            << 3;
        // A string holding an object instead yields an empty list and writes nothing.
        QTest::newRow("JSON string holding an object")
            << Faults{answer("GET", path, 200, dumpBytes(Json("{\"a\":1}")))} << QStringList() << -1;
        QTest::newRow("empty envelope, no fallback")
            << Faults{answer("GET", path, 200, jq("{'success':true,'mangas':[]}"))} << QStringList() << -1;
        // The fallback: only three works are under 3 hours old, so the ten newest.
        QTest::newRow("success false") << Faults{answer("GET", path, 200, jq("{'success':false}"))} << kRecent.mid(0, 10)
                                       << 30;
        QTest::newRow("status 500") << Faults{answer("GET", path, 500, "{}")} << kRecent.mid(0, 10) << 30;
        QTest::newRow("unparsable JSON string") << Faults{answer("GET", path, 200, "\"pas du json\"")}
                                                << kRecent.mid(0, 10) << 30;
        QTest::newRow("connection cut") << Faults{cut("GET", path)} << kRecent.mid(0, 10) << 30;
        // With the catalogue down too, the three sample works come back newest first and nothing
        // is cached.
        QTest::newRow("catalogue down too")
            << Faults{answer("GET", path, 503, "{}"), answer("GET", "/api/mangas", 503, "{}")} << kSamplesNewestFirst << -1;
    }
    void recentUpdates()
    {
        QFETCH(Faults, faults);
        QFETCH(QStringList, expected);
        QFETCH(int, cachedCount);
        addFaults(faults);
        const QList<Manga> list = await(m_api->getRecentUpdates());
        QCOMPARE(slugsOf(list), expected);
        // Rows that write nothing stop after checking that the key is absent.
        if (cachedCount < 0) {
            QVERIFY(!hasPref(ApiService::kMangaCacheKey));
            return;
        }
        // The count is retried until the asynchronous write lands, then every returned work must
        // be among the cached slugs.
        QTRY_COMPARE(int(cachedMangaSlugs().size()), cachedCount);
        for (const Manga& m : list)
            QVERIFY2(cachedMangaSlugs().contains(m.slug), qPrintable(m.slug));
    }

    void recentUpdatesUnconvertibleItem_data()
    {
        QTest::addColumn<bool>("enveloped");
        QTest::newRow("envelope") << true;
        QTest::newRow("bare list") << false;
    }
    // Unlike the catalogue, one unconvertible item does not reject the recent list: it becomes a
    // placeholder that keeps its id, slug and title and takes defaults for the rest, in both the
    // enveloped and the bare form.
    void recentUpdatesUnconvertibleItem()
    {
        QFETCH(bool, enveloped);
        Json items = Json::array();
        items.push_back(mangaJson("alpha", 3));
        items.push_back(parseJson(jq("{'_id':'bad-1','slug':'titre-casse','title':'Titre cassé','chaptersCount':'beaucoup'}")));
        Json noId = mangaJson("gamma", 4);
        // The third item has its "_id" removed, to check the id made up for it.
        noId.erase("_id");
        items.push_back(noId);
        QVERIFY(m_server->addFault(answer("GET", "/api/mangas/recently-updated", 200,
                                          enveloped ? envelope("mangas", items) : dumpBytes(items))));

        const QList<Manga> list = await(m_api->getRecentUpdates());
        QCOMPARE(slugsOf(list), (QStringList{"alpha", "titre-casse", "gamma"}));
        const Manga& placeholder = list.at(1);
        QCOMPARE(placeholder.id, QStringLiteral("bad-1"));
        QCOMPARE(placeholder.title, QStringLiteral("Titre cassé"));
        QCOMPARE(placeholder.description, QStringLiteral("Description non disponible"));
        QCOMPARE(placeholder.authors, QStringList{"Inconnu"});
        QCOMPARE(placeholder.genres, QStringList{"Inconnu"});
        QCOMPARE(placeholder.chapterCount, qint64(0));
        QCOMPARE(placeholder.coverUrl, QString());
        QVERIFY(placeholder.type == MangaType::manga);
        QVERIFY(placeholder.status == MangaStatus::ongoing);
        // An item without any id gets the current time as its id.
        bool digits = false;
        // toLongLong with a flag proves the id is all digits and positive, without pinning its
        // value.
        QVERIFY(list.at(2).id.toLongLong(&digits) > 0 && digits);
        QCOMPARE(list.at(2).chapterCount, qint64(4));
        // The placeholder and the generated id are cached along with the valid item.
        QTRY_COMPARE(cachedMangaSlugs(), (QStringList{"alpha", "titre-casse", "gamma"}));
    }

    void chapterExists_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<qint64>("chapter");
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<qint64>("cachedChapters"); // -1: no cache
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("warned");
        const QString chapters = QStringLiteral("/api/mangas/one-piece/chapters");
        const FaultRule down = answer("GET", chapters, 503, jq("{'success':false}"));
        // The service's chapter list decides when it can be read: 1101 is refused even though the
        // cached record claims 2000 chapters.
        QTest::newRow("listed") << "one-piece" << qint64(1100) << Faults{} << qint64(-1) << true << false;
        QTest::newRow("not listed, cache ignored") << "one-piece" << qint64(1101) << Faults{} << qint64(2000) << false
                                                   << false;
        QTest::newRow("chapter 0") << "one-piece" << qint64(0) << Faults{} << qint64(-1) << false << false;
        // With the chapter list down, the cached count of 100 is used: 106 is 6 beyond it, so it
        // is accepted with a warning, while 105 is only 5 beyond and is accepted silently.
        QTest::newRow("service down, cache, far beyond") << "one-piece" << qint64(106) << Faults{down} << qint64(100)
                                                         << true << true;
        QTest::newRow("service down, cache, within 5") << "one-piece" << qint64(105) << Faults{down} << qint64(100)
                                                       << true << false;
        // With the list cut and no cache, the details answer (1100 chapters) is used; 1200 is
        // accepted but warned about.
        QTest::newRow("service cut, details") << "one-piece" << qint64(1200) << Faults{cut("GET", chapters)}
                                              << qint64(-1) << true << true;
        // A work unknown to the service gets generated details, and chapter 3 is accepted without
        // a warning.
        QTest::newRow("unknown work, generated details") << "tour-fantome" << qint64(3) << Faults{} << qint64(-1)
                                                         << true << false;
    }
    void chapterExists()
    {
        QFETCH(QString, slug);
        QFETCH(qint64, chapter);
        QFETCH(Faults, faults);
        QFETCH(qint64, cachedChapters);
        QFETCH(bool, expected);
        QFETCH(bool, warned);
        // Seeds a cache holding only this work, with the row's chapter count.
        if (cachedChapters >= 0)
            setPref(ApiService::kMangaCacheKey, mangaList({slug}, cachedChapters));
        addFaults(faults);
        // Captured only around the call, so the warning check cannot see lines from earlier
        // requests.
        LogCapture log;
        QCOMPARE(await(m_api->checkChapterExists(slug, chapter)), expected);
        // The warnings are what the caller is told about a chapter that looks too high.
        QCOMPARE(log.contains(QStringLiteral("⚠️ Le chapitre %1 dépasse probablement le nombre disponible (").arg(chapter)),
                 warned);
    }

    void clientVersion_data()
    {
        QTest::addColumn<Faults>("faults");
        // A null QString marks rows where no version is expected at all, which is distinct from an
        // empty version text.
        QTest::addColumn<QString>("expected"); // null: none
        const QString path = QStringLiteral("/api/settings/clientVersion");
        QTest::newRow("service value") << Faults{} << "2.1.2";
        QTest::newRow("value not a text") << Faults{answer("GET", path, 200, jq("{'success':true,'value':2}"))} << QString();
        QTest::newRow("success false") << Faults{answer("GET", path, 200, jq("{'success':false,'value':'9.9.9'}"))}
                                       << QString();
        QTest::newRow("status 503") << Faults{answer("GET", path, 503, jq("{'success':true,'value':'9.9.9'}"))} << QString();
        QTest::newRow("HTML page") << Faults{answer("GET", path, 200, kHtmlPage, kHtml)} << QString();
        QTest::newRow("connection cut") << Faults{cut("GET", path)} << QString();
    }
    void clientVersion()
    {
        QFETCH(Faults, faults);
        QFETCH(QString, expected);
        addFaults(faults);
        const std::optional<QString> version = await(m_api->getLatestClientVersion());
        // Presence is compared first, so a row expecting none fails if any value comes back.
        QCOMPARE(version.has_value(), !expected.isNull());
        if (version)
            QCOMPARE(*version, expected);
    }

    void answersWithoutCharsetReadAsUtf8()
    {
        // JSON names no charset of its own: the service's answers are UTF-8 unless they say
        // otherwise, whatever a web page without one would be read as.
        const QString json = QStringLiteral("application/json");
        Json details = Json::object();
        details["success"] = true;
        details["manga"] = mangaJson("heros-oublie", 3);
        // The title is replaced by raw UTF-8 bytes, which only read correctly if the client
        // decodes the body as UTF-8.
        details["manga"]["title"] = "H\xc3\xa9ros oubli\xc3\xa9"; // UTF-8 bytes
        addFaults({answer("GET", "/api/settings/clientVersion", 200, "{\"success\":true,\"value\":\"2.2.0-b\xc3\xaata\"}",
                          json),
                   answer("POST", "/api/users/login", 403,
                          "{\"success\":false,\"message\":\"Compte suspendu, contactez l\xe2\x80\x99\xc3\xa9quipe\"}",
                          json),
                   answer("GET", "/api/mangas/heros-oublie", 200, dumpBytes(details), QString())}); // no Content-Type
        QCOMPARE(await(m_api->getLatestClientVersion()), std::optional<QString>(QStringLiteral("2.2.0-bêta")));
        // The 403 message becomes the exception text after "Exception: ", decoded from the same
        // uncharset UTF-8 bytes.
        QCOMPARE(failureOf(m_api->login("lectrice@example.com", "secret-de-test")),
                 QStringLiteral("Exception: Compte suspendu, contactez l’équipe"));
        QCOMPARE(await(m_api->getMangaDetails("heros-oublie")).title, QStringLiteral("Héros oublié"));

        // An answer that names its charset is read by it.
        QVERIFY(m_server->clearFaults());
        // The same version text, this time encoded as ISO-8859-1 and declared so, must decode to
        // the same string.
        addFaults({answer("GET", "/api/settings/clientVersion", 200, "{\"success\":true,\"value\":\"2.2.0-b\xeata\"}",
                          "application/json; charset=iso-8859-1")});
        QCOMPARE(await(m_api->getLatestClientVersion()), std::optional<QString>(QStringLiteral("2.2.0-bêta")));
    }

    // ---- Accounts and progress, end to end ----

    void accountAndProgressRoundTrip()
    {
        const QString name = QStringLiteral("lectrice"), email = QStringLiteral("lectrice@example.com"),
                      password = QStringLiteral("motdepasse1");
        LogCapture log;
        const Json reg = await(m_api->registerUser(name, email, password));
        QVERIFY(!str(reg["token"]).isEmpty());
        QCOMPARE(str(reg["user"]["username"]), name);
        QCOMPARE(str(reg["user"]["email"]), email);
        QCOMPARE(str(reg["user"]["avatarUrl"]), QString());
        // The unique id appears both at the top of the answer and inside "user"; both must agree.
        const QString uniqueId = str(reg["uniqueId"]);
        QVERIFY(!uniqueId.isEmpty());
        QCOMPARE(str(reg["user"]["uniqueId"]), uniqueId);
        const QString userId = str(reg["user"]["id"]);
        QVERIFY(!userId.isEmpty());

        QString token;
        // Login works with the e-mail and with the user name, and both give the same user; the
        // token of the last login is the one used below.
        for (const QString& identifier : {email, name}) {
            const Json l = await(m_api->login(identifier, password));
            token = str(l["token"]);
            QVERIFY(!token.isEmpty());
            QCOMPARE(str(l["user"]["id"]), userId);
            QCOMPARE(str(l["user"]["username"]), name);
            QCOMPARE(str(l["user"]["email"]), email);
            QCOMPARE(str(l["user"]["uniqueId"]), uniqueId);
        }

        const std::optional<Json> profile = await(m_api->getUserProfileDetails(token));
        QVERIFY(profile.has_value());
        // A successful profile read leaves no recorded failure.
        QCOMPARE(m_api->lastProfileFailure(), ApiService::ProfileFailure::None);
        QCOMPARE(str((*profile)["user"]["username"]), name);
        QCOMPARE(str((*profile)["user"]["email"]), email);
        QCOMPARE(str((*profile)["user"]["uniqueId"]), uniqueId);

        // A reader-shaped entry of the same work (another chapter) and one of another work.
        setPref(ReadingHistory::kKey, jq("[{'manga':{'slug':'one-piece'},'currentChapter':3},"
                                         "{'manga':{'slug':'neon-samurai'},'currentChapter':2}]"));
        // Arguments here are chapter 550, page 3, 20 pages and progress 15. The new entry goes to
        // the front, and one-piece#3 stays because its chapter differs. chapterProgress is 50
        // because chapter 550 of the 1100 known chapters is half.
        QVERIFY(await(m_api->saveReadingProgress(token, "one-piece", 550, 3, 20, 15)));
        QCOMPARE(entryKeys(history()), (QStringList{"one-piece#550", "one-piece#3", "neon-samurai#2"}));
        const Json saved = history()[0];
        QCOMPARE(str(saved["manga"]["title"]), QStringLiteral("One Piece"));
        QVERIFY(str(saved["manga"]["cover"]).endsWith("/covers/one-piece.jpg"));
        QCOMPARE(saved["currentPage"].get<int>(), 3);
        QCOMPARE(saved["totalPages"].get<int>(), 20);
        QCOMPARE(saved["progress"].get<int>(), 15);
        QCOMPARE(saved["totalChapters"].get<int>(), 1100);
        QCOMPARE(saved["chapterProgress"].get<int>(), 50);
        // An accepted save leaves no pendingSync flag on the entry.
        QVERIFY(!saved.contains("pendingSync"));

        // The service's own items (they carry "mangaTitle", which history entries do not).
        QList<Json> items = await(m_api->getReadingProgress(token));
        QCOMPARE(int(items.size()), 1);
        QCOMPARE(str(items[0]["mangaSlug"]), QStringLiteral("one-piece"));
        QCOMPARE(str(items[0]["mangaTitle"]), QStringLiteral("One Piece"));
        QCOMPARE(items[0]["chapter"].get<int>(), 550);
        QCOMPARE(items[0]["currentPage"].get<int>(), 3);
        QCOMPARE(items[0]["progress"].get<int>(), 15);

        // Deleted on the service: every local entry of the work goes, whatever its chapter.
        QVERIFY(await(m_api->deleteReadingProgress(token, "one-piece", 550)));
        // Both one-piece entries are gone, chapter 550 and chapter 3 alike.
        QCOMPARE(entryKeys(history()), QStringList{"neon-samurai#2"});
        // An empty list from the service is given as it is, not replaced by the cache.
        QVERIFY(await(m_api->getReadingProgress(token)).isEmpty());

        // Secrets never reach the log.
        for (const QString& secret : {password, token, uniqueId, str(reg["token"])})
            QVERIFY2(!log.joined().contains(secret), "a secret was logged");
    }

    void refusalsFromTheService()
    {
        // A new account here, so the duplicate-email and wrong-password checks hit a known
        // account; m_users then rebuilds its name.
        const QString token = freshToken();
        const QString name = QStringLiteral("lecteur%1").arg(m_users);
        setPref(ReadingHistory::kKey, jq("[{'mangaSlug':'neon-samurai','chapter':2}]"));
        // The raw stored text is kept to prove later that refused calls leave the history byte for
        // byte as it was.
        const QString before = *m_prefs->getString(ReadingHistory::kKey);

        // A different name with the already used e-mail is refused for the e-mail.
        QCOMPARE(failureOf(m_api->registerUser(name + "bis", name + "@example.com", "motdepasse1")),
                 QStringLiteral("Exception: Cette adresse e-mail est déjà utilisée"));
        QCOMPARE(failureOf(m_api->login(name, "mauvais-mot")),
                 QStringLiteral("Exception: Identifiant ou mot de passe incorrect"));

        const QString wrongToken = QStringLiteral("jeton-inconnu");
        QVERIFY(!await(m_api->getUserProfileDetails(wrongToken)).has_value());
        // The profile refusal is recorded as Refused, not as a network failure.
        QCOMPARE(m_api->lastProfileFailure(), ApiService::ProfileFailure::Refused);
        // 401 on the list: the local history stands in.
        const QList<Json> items = await(m_api->getReadingProgress(wrongToken));
        QCOMPARE(int(items.size()), 1);
        QCOMPARE(entryKey(items[0]), QStringLiteral("neon-samurai#2"));
        // 401 on a save: refused, and the cache is left alone.
        QVERIFY(!await(m_api->saveReadingProgress(wrongToken, "one-piece", 4, 0, 10, 0)));
        QCOMPARE(*m_prefs->getString(ReadingHistory::kKey), before);
        // Nothing to delete on the service: false, cache untouched.
        QVERIFY(!await(m_api->deleteReadingProgress(token, "neon-samurai", 2)));
        QCOMPARE(*m_prefs->getString(ReadingHistory::kKey), before);
    }

    void loginRefusals_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QString>("expected");
        const QString path = QStringLiteral("/api/users/login");
        // A 401 with a JSON message still gives the fixed wrong-credentials text, while 403 and a
        // 200 with success false pass the service's own message on.
        QTest::newRow("401 JSON") << Faults{answer("POST", path, 401, jq("{'success':false,'message':'Compte bloqué'}"))}
                                  << "Exception: Identifiant ou mot de passe incorrect";
        // A 401 that is not JSON falls back to a text naming the status.
        QTest::newRow("401 HTML") << Faults{answer("POST", path, 401, kHtmlPage, kHtml)}
                                  << "Exception: Échec de la connexion (401)";
        QTest::newRow("403 with message") << Faults{answer("POST", path, 403, jq("{'success':false,'message':'Compte suspendu'}"))}
                                          << "Exception: Compte suspendu";
        QTest::newRow("200 success false")
            << Faults{answer("POST", path, 200, jq("{'success':false,'message':'Compte non vérifié'}"))}
            << "Exception: Compte non vérifié";
        QTest::newRow("200 without token") << Faults{answer("POST", path, 200, jq("{'success':true,'user':{}}"))}
                                           << "Exception: Token manquant dans la réponse";
        // Only the prefix is fixed for a cut; the rest of the message varies.
        QTest::newRow("connection cut") << Faults{cut("POST", path)} << "SocketException: ";
    }
    void loginRefusals()
    {
        QFETCH(Faults, faults);
        QFETCH(QString, expected);
        addFaults(faults);
        const QString failure = failureOf(m_api->login("lectrice@example.com", "secret-de-test"));
        QVERIFY2(failure.startsWith(expected), qPrintable(failure));
        // Rows with a fixed message are compared exactly; the socket row only by its prefix.
        if (expected.startsWith("Exception: "))
            QCOMPARE(failure, expected);
        // The faulted answer left the kept-alive connection clean for the next request, and
        // the request body (with its password) was never read as a request of its own.
        QVERIFY(await(m_api->checkServerConnection()));
        QVERIFY(!m_server->log().contains("secret-de-test"));
    }

    void passwordResetWithMailedCode()
    {
        const QString name = QStringLiteral("oublieuse"), email = QStringLiteral("oublieuse@example.com"),
                      oldPassword = QStringLiteral("ancienMdp1"), newPassword = QStringLiteral("nouveauMdp2");
        // The account is made for this test alone, since its password changes.
        await(m_api->registerUser(name, email, oldPassword));
        const QString oldToken = str(await(m_api->login(email, oldPassword))["token"]);
        LogCapture log;

        QCOMPARE(failureOf(m_api->resetPassword("personne@example.com")),
                 QStringLiteral("Exception: Aucun compte n'est associé à cette adresse e-mail"));
        QVERIFY(await(m_api->resetPassword(email)));
        // Reads the code the reference service generated for that e-mail; it must have six
        // characters.
        const QString code = m_server->lastResetCode(email);
        QCOMPARE(code.size(), 6);

        // Picks a wrong code guaranteed to differ from the real one.
        const QString wrongCode = code == "000000" ? QStringLiteral("111111") : QStringLiteral("000000");
        QCOMPARE(failureOf(m_api->verifyResetCode(email, wrongCode)),
                 QStringLiteral("Exception: Code de réinitialisation invalide"));
        const Json verified = await(m_api->verifyResetCode(email, code));
        QCOMPARE(verified["success"], Json(true));
        QCOMPARE(str(verified["username"]), name);
        QCOMPARE(str(verified["email"]), email);

        QVERIFY(await(m_api->resetPasswordWithCode(email, code, newPassword)));
        // The second reset with the same code is refused, since the code was already used.
        QVERIFY(!await(m_api->resetPasswordWithCode(email, code, "encoreUnAutre3"))); // single use

        QCOMPARE(failureOf(m_api->login(email, oldPassword)),
                 QStringLiteral("Exception: Identifiant ou mot de passe incorrect"));
        const Json l = await(m_api->login(email, newPassword));
        QCOMPARE(str(l["user"]["username"]), name);
        QVERIFY(await(m_api->getUserProfileDetails(str(l["token"]))).has_value());
        // Sessions opened before the reset are closed by it.
        QVERIFY(!await(m_api->getUserProfileDetails(oldToken)).has_value());
        QCOMPARE(m_api->lastProfileFailure(), ApiService::ProfileFailure::Refused);

        for (const QString& secret : {code, oldPassword, newPassword, oldToken, str(l["token"])})
            QVERIFY2(!log.joined().contains(secret), "a secret was logged");
    }

    void verifyCodeUnreadableAnswers_data()
    {
        QTest::addColumn<Faults>("faults");
        // Whether the answered user name must come from the account looked up by e-mail or from
        // the configured fallback name.
        QTest::addColumn<bool>("lookedUp"); // the user name comes from /users/by-email/
        QTest::addColumn<QString>("failure");
        const QString path = QStringLiteral("/api/users/verify-reset-code");
        // A 200 that is not JSON still counts as verified; the user name then comes from the
        // by-email lookup.
        QTest::newRow("200 not JSON: user looked up by e-mail")
            << Faults{answer("POST", path, 200, "OK", "text/plain")} << true << QString();
        // The "*" at the end of the path makes the rule match the lookup for any e-mail.
        QTest::newRow("200 not JSON, lookup fails: fallback name")
            << Faults{answer("POST", path, 200, "OK", "text/plain"), answer("GET", "/api/users/by-email/*", 500, "{}")}
            << false << QString();
        // A 404 HTML page is also treated as verified, with the fallback name.
        QTest::newRow("404 HTML page: fallback name") << Faults{answer("POST", path, 404, kHtmlPage, kHtml)} << false
                                                      << QString();
        QTest::newRow("400 JSON: the service's message")
            << Faults{answer("POST", path, 400, jq("{'success':false,'message':'Code expiré'}"))} << false
            << "Exception: Code expiré";
    }
    void verifyCodeUnreadableAnswers()
    {
        QFETCH(Faults, faults);
        QFETCH(bool, lookedUp);
        QFETCH(QString, failure);
        // Creates a real account so the by-email lookup has a user to find; its token is not
        // needed.
        freshToken();
        const QString name = QStringLiteral("lecteur%1").arg(m_users);
        const QString email = name + QStringLiteral("@example.com");
        addFaults(faults);
        if (!failure.isEmpty()) {
            QCOMPARE(failureOf(m_api->verifyResetCode(email, "123456")), failure);
            return;
        }
        // With an unreadable answer the result is built by the client: success true, a fixed
        // message and the e-mail that was sent.
        const Json verified = await(m_api->verifyResetCode(email, "123456"));
        QCOMPARE(verified["success"], Json(true));
        QCOMPARE(str(verified["message"]), QStringLiteral("Code vérifié avec succès"));
        QCOMPARE(str(verified["email"]), email);
        QCOMPARE(str(verified["username"]), lookedUp ? name : m_server->config().fallbackUserName);
    }

    // ---- Progress without the service ----

    void saveWithoutService_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("connection cut") << Faults{cut("POST", "/api/users/reading-progress")} << false;
        QTest::newRow("service stopped") << Faults{} << true;
    }
    void saveWithoutService()
    {
        QFETCH(Faults, faults);
        QFETCH(bool, stopped);
        // The token is taken while the live service is reachable, before any fault or stopped
        // service comes into play.
        const QString tok = token();
        setPref(ReadingHistory::kKey, jq("[{'mangaSlug':'neon-samurai','chapter':2}]"));
        std::unique_ptr<ApiService> offline;
        ApiService* api = m_api.get();
        if (stopped) {
            // The stopped row uses a second ApiService whose base points at a closed port; it
            // shares the preference store, so its history is read the same way.
            startApi(offline, m_http, stoppedServerConfig(), QStringLiteral("❌ Échec de connexion au serveur"));
            api = offline.get();
        }
        addFaults(faults);

        // The save reports failure but still writes the entry at the front, marked pendingSync,
        // with an empty title and cover and the progress stored under readingProgress rather than
        // progress.
        QVERIFY(!await(api->saveReadingProgress(tok, "one-piece", 7, 4, 18, 22)));
        QCOMPARE(entryKeys(history()), (QStringList{"one-piece#7", "neon-samurai#2"}));
        const Json pending = history()[0];
        QCOMPARE(pending["pendingSync"], Json(true));
        QCOMPARE(pending["manga"], parseJson(jq("{'slug':'one-piece','title':'','cover':''}")));
        QCOMPARE(pending["currentChapter"].get<int>(), 7);
        QCOMPARE(pending["currentPage"].get<int>(), 4);
        QCOMPARE(pending["totalPages"].get<int>(), 18);
        QCOMPARE(pending["readingProgress"].get<int>(), 22);

        // Back online: the next save of that chapter replaces the pending entry where it stands.
        QVERIFY(m_server->clearFaults());
        QVERIFY(await(m_api->saveReadingProgress(tok, "one-piece", 7, 9, 18, 50)));
        // Still two entries: the pending one is replaced at index 0, not added again.
        QCOMPARE(entryKeys(history()), (QStringList{"one-piece#7", "neon-samurai#2"}));
        const Json synced = history()[0];
        QVERIFY(!synced.contains("pendingSync"));
        QCOMPARE(str(synced["manga"]["title"]), QStringLiteral("One Piece"));
        QCOMPARE(synced["currentPage"].get<int>(), 9);
    }

    void historyTrimmedTo100_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("existingAt"); // -1: no entry of the chapter yet
        QTest::addColumn<QStringList>("expected");
        // The seeded keys run from w0#1 to w99#1.
        QStringList seeded = entryKeys(flatHistory(100));
        // Inserting at the front drops the last entry, w99#1, to keep the list at 100.
        QTest::newRow("accepted, inserted at the front")
            << true << -1 << (QStringList{"one-piece#2"} + seeded.mid(0, 99));
        QStringList replaced = seeded;
        replaced[50] = QStringLiteral("one-piece#2");
        // Replacing an entry of the same chapter in place keeps all 100 and drops nothing.
        QTest::newRow("accepted, replaced in place") << true << 50 << replaced;
        QTest::newRow("offline, inserted at the front")
            << false << -1 << (QStringList{"one-piece#2"} + seeded.mid(0, 99));
    }
    void historyTrimmedTo100()
    {
        QFETCH(bool, online);
        QFETCH(int, existingAt);
        QFETCH(QStringList, expected);
        Json seeded = flatHistory(100);
        // Puts an entry for the saved chapter at the chosen index before storing the list.
        if (existingAt >= 0)
            seeded[existingAt] = parseJson(jq("{'mangaSlug':'one-piece','chapter':2}"));
        setPref(ReadingHistory::kKey, dumpBytes(seeded));
        if (!online)
            QVERIFY(m_server->addFault(cut("POST", "/api/users/reading-progress")));

        // The save returns true only when the service accepted it.
        QCOMPARE(await(m_api->saveReadingProgress(token(), "one-piece", 2, 0, 10, 5)), online);
        const Json list = history();
        QCOMPARE(entryKeys(list), expected);
        // The entry is found by its key; it is marked pending only offline, and carries
        // totalChapters only when the service accepted the save.
        const Json& entry = list[expected.indexOf("one-piece#2")];
        QCOMPARE(entry.contains("pendingSync"), !online);
        QCOMPARE(entry.contains("totalChapters"), online);
    }

    void deleteProgress_data()
    {
        QTest::addColumn<bool>("networkError");
        QTest::addColumn<bool>("cacheExists");
        QTest::addColumn<bool>("onService");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QStringList>("remaining"); // tags of the entries left
        // A: reader-shaped, chapter 5; B: flat, chapter 5; C: both shapes, chapter 6; D: another work.
        QTest::newRow("network error: the nested entries of that chapter")
            << true << true << true << true << QStringList{"B", "C", "D"};
        // With no local history and no service, nothing is deleted and the call returns false.
        QTest::newRow("network error, no cache") << true << false << true << false << QStringList();
        // Once the service deleted it, every local entry of the work goes, A, B and C alike,
        // whatever its shape or chapter.
        QTest::newRow("deleted on the service: every entry of the work")
            << false << true << true << true << QStringList{"D"};
        QTest::newRow("nothing on the service") << false << true << false << false
                                                << QStringList{"A", "B", "C", "D"};
    }
    void deleteProgress()
    {
        QFETCH(bool, networkError);
        QFETCH(bool, cacheExists);
        QFETCH(bool, onService);
        QFETCH(bool, expected);
        QFETCH(QStringList, remaining);
        // A new account per row, so the service holds only what this row saves.
        const QString tok = freshToken();
        // This save also writes the history, which the seeding or removal below then replaces, so
        // each row starts from exactly its own local state.
        if (onService)
            QVERIFY(await(m_api->saveReadingProgress(tok, "one-piece", 5, 1, 10, 10)));
        if (cacheExists)
            setPref(ReadingHistory::kKey,
                    jq("[{'tag':'A','manga':{'slug':'one-piece'},'currentChapter':5},"
                       "{'tag':'B','mangaSlug':'one-piece','chapter':5},"
                       "{'tag':'C','manga':{'slug':'one-piece'},'mangaSlug':'one-piece','chapter':6,'currentChapter':6},"
                       "{'tag':'D','manga':{'slug':'neon-samurai'},'mangaSlug':'neon-samurai','chapter':5,'currentChapter':5}]"));
        else
            await(m_prefs->remove(ReadingHistory::kKey));
        if (networkError)
            QVERIFY(m_server->addFault(cut("DELETE", "/api/users/mangas/reading-progress/one-piece")));

        QCOMPARE(await(m_api->deleteReadingProgress(tok, "one-piece", 5)), expected);
        // The delete neither creates a missing history key nor removes an existing one.
        QCOMPARE(hasPref(ReadingHistory::kKey), cacheExists);
        if (cacheExists)
            QCOMPARE(tags(history()), remaining);
        if (networkError) {
            // The service still holds the progress: only the local copy went.
            QVERIFY(m_server->clearFaults());
            // The service still holds the one saved chapter after the local delete.
            QCOMPARE(int(await(m_api->getReadingProgress(tok)).size()), 1);
        }
    }
};

// A core application without a GUI provides the event loop that await and the QTRY checks run on.
QTEST_GUILESS_MAIN(TstApiIntegration)
#include "tst_api_integration.moc"
