// The reader's chapter load against the reference service and its three source
// sites: pages in order for every page layout, the failure texts, the screen
// closed while the reader-area batches wait, and the next-chapter question.
#include "async_test.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/image_cache.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "reference_server.h"
#include "screens/reader_screen_state.h"
#include "services/api_service.h"
#include "services/discord_service.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

using namespace kestrova;
using kestrova::test::FaultRule;
using kestrova::test::ReferenceServer;

namespace {

// Which of the reference service's sites serves a work.
enum class Site { Preload, ReaderArea, Primary };

// Keeps a weak reference to every client the state creates, so a test can see
// that each one was created for one load and released at its end.
struct ClientLog {
    std::vector<std::weak_ptr<HttpClient>> clients;
    bool allReleased() const
    {
        for (const auto& c : clients)
            if (!c.expired())
                return false;
        return true;
    }
};

// Presence updates as the Discord client would receive them.
struct PresenceLog {
    QList<RichPresence> updates;
};

class FakePresenceClient : public PresenceClient {
public:
    explicit FakePresenceClient(std::shared_ptr<PresenceLog> log) : m_log(std::move(log)) {}
    void start() override {}
    void updatePresence(const RichPresence& presence) override { m_log->updates.append(presence); }
    void clearPresence() override {}

private:
    std::shared_ptr<PresenceLog> m_log;
};

class FakePresenceLibrary : public PresenceLibrary {
public:
    explicit FakePresenceLibrary(std::shared_ptr<PresenceLog> log) : m_log(std::move(log)) {}
    std::unique_ptr<PresenceClient> createClient(const QString&) override
    {
        return std::make_unique<FakePresenceClient>(m_log);
    }

private:
    std::shared_ptr<PresenceLog> m_log;
};

// A subclass that records the position restore and moves to a restored page,
// as reading-progress tracking will.
class RecordingReaderState : public ReaderScreenState {
public:
    using ReaderScreenState::ReaderScreenState;
    int restores = 0;
    bool loadingDuringRestore = false;
    int pagesDuringRestore = -1;
    int restoredPage = 4;

protected:
    QCoro::Task<void> _loadReadingProgress() override
    {
        ++restores;
        _currentPage = restoredPage;
        loadingDuringRestore = _isLoading;
        pagesDuringRestore = int(_pages.size());
        co_return;
    }
};

// What the clients of a state do with a HEAD request: send it, or report that its time
// limit ran out without sending it.
enum class ProbeOutcome { Sent, TimedOut };

class TimingOutHeadClient : public HttpClient {
public:
    explicit TimingOutHeadClient(std::shared_ptr<HttpClient> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        if (request.method == HttpMethod::Head)
            throw HttpError::timeout(request.timeout.value_or(std::chrono::milliseconds(0)));
        co_return co_await m_inner->send(std::move(request));
    }

private:
    std::shared_ptr<HttpClient> m_inner;
};

int countLines(const QStringList& lines, const QString& prefix)
{
    int n = 0;
    for (const QString& l : lines)
        if (l.startsWith(prefix))
            ++n;
    return n;
}

} // namespace

Q_DECLARE_METATYPE(Site)
Q_DECLARE_METATYPE(FaultRule)

class TstReaderLoad : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<kestrova::test::IsolatedHome> m_home;
    std::unique_ptr<ReferenceServer> m_server;
    BuildConfig m_config;
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<ApiService> m_api;
    std::unique_ptr<ImageCache> m_cache;
    std::shared_ptr<ClientLog> m_clients;
    std::shared_ptr<PresenceLog> m_presence = std::make_shared<PresenceLog>();

    QString siteBase(Site site) const
    {
        switch (site) {
        case Site::Preload:
            return m_server->preloadBase();
        case Site::ReaderArea:
            return m_server->readerAreaBase();
        case Site::Primary:
            break;
        }
        return m_server->primaryBase();
    }

    QString pageUrl(Site site, const QString& slug, int chapter, int page) const
    {
        return siteBase(site) + QStringLiteral("/uploads/") + slug + QLatin1Char('/') + QString::number(chapter)
               + QLatin1Char('/') + QString::number(page) + QStringLiteral(".jpg");
    }

    std::unique_ptr<RecordingReaderState> makeState(const QString& slug, int chapter,
                                                    ProbeOutcome probes = ProbeOutcome::Sent)
    {
        auto clients = m_clients;
        auto base = ReaderScreenState::defaultClientFactory(m_config);
        auto state = std::make_unique<RecordingReaderState>(*m_api, *m_cache, m_config, [clients, base, probes] {
            std::shared_ptr<HttpClient> client = base();
            if (probes == ProbeOutcome::TimedOut)
                client = std::make_shared<TimingOutHeadClient>(client);
            clients->clients.push_back(client);
            return client;
        });
        state->setMangaSlug(slug);
        state->setCurrentChapter(chapter);
        return state;
    }

    // Requests the source sites received for one chapter page of a work, as
    // "METHOD STATUS" (the server logs "<time> [site] METHOD PATH STATUS" per request).
    QStringList sourceRequests(const QString& slug, int chapter) const
    {
        static const QRegularExpression line(
            QStringLiteral(" \\[(preload|readerarea|primary)\\] ([A-Z]+) (\\S+) (\\d+)$"));
        const QString path = QStringLiteral("/manga/") + slug + QStringLiteral("/chapitre/") + QString::number(chapter);
        QStringList out;
        for (const QString& l : m_server->log().split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = line.match(l);
            if (m.hasMatch() && m.captured(3) == path)
                out.append(m.captured(2) + QLatin1Char(' ') + m.captured(4));
        }
        return out;
    }

    int statusOf(const QString& url)
    {
        return test::await(m_http->head(QUrl(url))).status;
    }

private slots:
    void initTestCase()
    {
        if (!ReferenceServer::isAvailable())
            QSKIP("kestrova-server is not built");
        m_home = std::make_unique<kestrova::test::IsolatedHome>();
        m_server = std::make_unique<ReferenceServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        m_config = m_server->config();
        m_config.discordAppId = QStringLiteral("1100000000000000042"); // the presence needs an id
        BuildConfig::setInstance(m_config);

        HttpClientOptions options;
        options.extraCaFile = m_config.extraCaFile;
        m_http = std::make_shared<QtHttpClient>(options);
        m_api = std::make_unique<ApiService>(m_http, std::make_shared<MemoryPreferenceStore>(), m_config);
        ImageCache::Options cacheOptions;
        cacheOptions.diskFolder = m_home->path() + QStringLiteral("/images");
        cacheOptions.retries = 0;
        m_cache = std::make_unique<ImageCache>(m_http, cacheOptions);
        m_clients = std::make_shared<ClientLog>();

        // Presence goes to a fake Discord client, as if the reader were on screen.
        DiscordService::resetForTests();
        auto presence = m_presence;
        DiscordService::setLibraryLoader([presence] { return std::make_shared<FakePresenceLibrary>(presence); });
        DiscordService::initializeDiscord();
        test::await(DiscordService::initialize());
        DiscordService::_onReaderModeChanged(true);
        QVERIFY(DiscordService::isInitialized());
    }

    void cleanup()
    {
        if (m_server)
            QVERIFY(m_server->clearFaults());
    }

    void cleanupTestCase()
    {
        DiscordService::resetForTests();
        m_cache.reset();
        m_api.reset();
        m_http.reset();
        m_server.reset();
    }

    // Every page layout of the three sites gives the chapter's pages in order,
    // prefetches the first ones of the list its strategy walks, and ends with the
    // first page current and the navigation flags set.
    void loadsEachPageLayout_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<int>("chapter");
        QTest::addColumn<Site>("site");
        QTest::addColumn<QString>("siteName");
        QTest::addColumn<QList<int>>("prefetched"); // page numbers
        QTest::addColumn<bool>("hasPrevious");
        QTest::addColumn<bool>("hasNext");
        const BuildConfig names = BuildConfig::defaults();

        // Preload-script site: the JSON script, the .reading-content data-src images,
        // and .page-break images with padded src.
        QTest::newRow("preload script") << "solo-leveling" << 3 << Site::Preload << names.preloadName
                                        << QList<int>{1, 2, 3} << true << true;
        QTest::newRow("preload reading-content") << "ombres-de-kyoto" << 1 << Site::Preload << names.preloadName
                                                 << QList<int>{1, 2, 3} << false << true;
        QTest::newRow("preload page-break, last chapter")
            << "route-de-soie-celeste" << 230 << Site::Preload << names.preloadName << QList<int>{1, 2, 3} << true
            << false;
        // Reader-area site: the container opens with a logo (index 0), so only pages
        // 1 and 2 fall in the first three; the ts-main-image fallback prefetches nothing.
        QTest::newRow("reader area") << "omniscient-readers-viewpoint" << 2 << Site::ReaderArea << names.readerAreaName
                                     << QList<int>{1, 2} << true << true;
        QTest::newRow("reader area without container, last chapter")
            << "brigade-des-dragons" << 72 << Site::ReaderArea << names.readerAreaName << QList<int>{} << true << false;
        // Primary site: the generic chain, which prefetches nothing.
        QTest::newRow("primary chapter-img") << "one-piece" << 1 << Site::Primary << names.primaryName << QList<int>{}
                                             << false << true;
        QTest::newRow("primary uploads, last chapter")
            << "le-dernier-alchimiste" << 120 << Site::Primary << names.primaryName << QList<int>{} << true << false;
    }
    void loadsEachPageLayout()
    {
        QFETCH(QString, slug);
        QFETCH(int, chapter);
        QFETCH(Site, site);
        QFETCH(QString, siteName);
        QFETCH(QList<int>, prefetched);
        QFETCH(bool, hasPrevious);
        QFETCH(bool, hasNext);

        auto state = makeState(slug, chapter);
        QSignalSpy changed(state.get(), &ReaderScreenState::changed);
        LogCapture log;
        const int downloadsBefore = m_cache->downloadCount();
        const size_t clientsBefore = m_clients->clients.size();

        test::await(state->_loadChapter());

        QVERIFY2(!state->hasError(), qPrintable(state->errorMessage()));
        const int total = state->totalPages();
        QVERIFY2(total >= 3, qPrintable(QString::number(total)));
        QStringList expected;
        for (int p = 1; p <= total; ++p)
            expected.append(pageUrl(site, slug, chapter, p));
        QCOMPARE(state->pageUrls(), expected);
        QCOMPARE(int(state->pages().size()), total);
        // No page was missed: the site has no page after the last one found.
        QCOMPARE(statusOf(pageUrl(site, slug, chapter, total)), 200);
        QCOMPARE(statusOf(pageUrl(site, slug, chapter, total + 1)), 404);

        QCOMPARE(state->currentPage(), 0);
        QVERIFY(!state->isLoading());
        QCOMPARE(state->errorMessage(), QString());
        QCOMPARE(state->hasPreviousChapter(), hasPrevious);
        QCOMPARE(state->hasNextChapter(), hasNext);
        QVERIFY(state->mangaData().has_value());
        QCOMPARE(state->mangaData()->slug, slug);
        QCOMPARE(state->restores, 1);
        QVERIFY(!state->loadingDuringRestore);
        QCOMPARE(state->pagesDuringRestore, total);
        QVERIFY(changed.count() >= 4);

        // One client for this load (the next-chapter probe may add its own), all released.
        QVERIFY(m_clients->clients.size() > clientsBefore);
        QVERIFY(m_clients->allReleased());

        const QStringList lines = log.lines();
        QVERIFY(lines.contains(QStringLiteral("📚 Chargement du chapitre %1 de %2").arg(chapter).arg(slug)));
        QVERIFY(lines.contains(QStringLiteral("📚 Site détecté: ") + siteName));
        QVERIFY(lines.contains(QStringLiteral("🔗 URL du chapitre: ") + siteBase(site) + QStringLiteral("/manga/")
                               + slug + QStringLiteral("/chapitre/") + QString::number(chapter)));
        const QString success = QStringLiteral("📚 Chapitre chargé avec succès: %1 pages, Prev: %2, Next: %3")
                                    .arg(total)
                                    .arg(hasPrevious ? "true" : "false", hasNext ? "true" : "false");
        QVERIFY2(lines.contains(success), qPrintable(log.joined()));
        QVERIFY(lines.indexOf(QStringLiteral("🔄 Client HTTP fermé")) > lines.indexOf(success));

        // The first pages of the walked list are prefetched at the reduced size,
        // each downloaded once; the others are not touched.
        QCOMPARE(m_cache->downloadCount() - downloadsBefore, int(prefetched.size()));
        for (int p : prefetched)
            QTRY_VERIFY(m_cache->isInMemory(QUrl(pageUrl(site, slug, chapter, p)),
                                            ReaderScreenState::kPrefetchLimits));
        for (int p = 1; p <= total; ++p)
            if (!prefetched.contains(p))
                QVERIFY(!m_cache->isOnDisk(QUrl(pageUrl(site, slug, chapter, p))));
    }

    // Failed loads end in the error view with the failure's text form.
    void failures_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<int>("chapter");
        QTest::addColumn<FaultRule>("fault");
        QTest::addColumn<int>("pageTimeLimitMs");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("exact");       // else `error` is a prefix
        QTest::addColumn<int>("pageRequests"); // chapter-page requests the source site receives

        const FaultRule none;
        QTest::newRow("chapter beyond the record's count")
            << "solo-leveling" << 201 << none << 15000
            << "Exception: Ce chapitre n'existe pas. Ce manga ne contient que 200 chapitres." << true << 0;
        QTest::newRow("page answered 404")
            << "one-piece" << 5
            << FaultRule{.path = "/manga/one-piece/chapitre/5", .status = 404, .body = "<h1>404</h1>",
                         .contentType = "text/html", .site = "primary"}
            << 15000 << "Exception: Impossible de charger le chapitre (404)" << true << 1;
        QTest::newRow("page answered 503")
            << "coeur-de-givre" << 4
            << FaultRule{.path = "/manga/coeur-de-givre/chapitre/4", .status = 503, .site = "readerarea"} << 15000
            << "Exception: Impossible de charger le chapitre (503)" << true << 1;
        QTest::newRow("page slower than the limit")
            << "neon-samurai" << 2
            << FaultRule{.path = "/manga/neon-samurai/chapitre/2", .delayMs = 4000, .site = "primary"} << 300
            << "Exception: Délai d'attente dépassé pour charger le chapitre" << true << -1;
        QTest::newRow("generic page without any matching image")
            << "detective-de-minuit" << 3
            << FaultRule{.path = "/manga/detective-de-minuit/chapitre/3", .status = 200,
                         .body = "<html><body><img src='/logo.png'></body></html>", .contentType = "text/html",
                         .site = "primary"}
            << 15000 << "Exception: Aucune image trouvée dans ce chapitre" << true << 1;
        QTest::newRow("preload page without script or images")
            << "lune-ecarlate" << 3
            << FaultRule{.path = "/manga/lune-ecarlate/chapitre/3", .status = 200,
                         .body = "<div class='reading-content'><p>vide</p></div>", .contentType = "text/html",
                         .site = "preload"}
            << 15000 << "Exception: Aucune image valide trouvée dans ce chapitre" << true << 1;
        // A transport failure keeps the client's own description.
        QTest::newRow("connection cut")
            << "chasseur-de-reliques" << 2
            << FaultRule{.path = "/manga/chasseur-de-reliques/chapitre/2", .dropConnection = true,
                         .site = "primary"}
            << 15000 << "SocketException: " << false << -1;
    }
    void failures()
    {
        QFETCH(QString, slug);
        QFETCH(int, chapter);
        QFETCH(FaultRule, fault);
        QFETCH(int, pageTimeLimitMs);
        QFETCH(QString, error);
        QFETCH(bool, exact);
        QFETCH(int, pageRequests);

        if (!fault.path.isEmpty())
            QVERIFY(m_server->addFault(fault));
        auto state = makeState(slug, chapter);
        state->setPageTimeLimit(std::chrono::milliseconds(pageTimeLimitMs));
        state->setIsChangingChapter(true);
        LogCapture log;

        test::await(state->_loadChapter());

        QVERIFY(state->hasError());
        if (exact)
            QCOMPARE(state->errorMessage(), error);
        else
            QVERIFY2(state->errorMessage().startsWith(error), qPrintable(state->errorMessage()));
        QVERIFY(!state->isLoading());
        QVERIFY(state->pages().isEmpty());
        QCOMPARE(state->totalPages(), 0);
        QCOMPARE(state->currentPage(), 0);
        QVERIFY(!state->isChangingChapter());
        QVERIFY(!state->hasPreviousChapter());
        QVERIFY(!state->hasNextChapter());
        QCOMPARE(state->restores, 0);
        QVERIFY(m_clients->allReleased());

        const QStringList lines = log.lines();
        const QString failure = QStringLiteral("⚠️ Erreur lors du chargement du chapitre: ") + state->errorMessage();
        QVERIFY2(lines.contains(failure), qPrintable(log.joined()));
        QVERIFY(lines.indexOf(QStringLiteral("🔄 Client HTTP fermé")) > lines.indexOf(failure));
        QVERIFY(!log.contains(QStringLiteral("📚 Chapitre chargé avec succès")));
        if (pageRequests == 0)
            QCOMPARE(sourceRequests(slug, chapter), QStringList());
        else if (pageRequests > 0)
            QTRY_COMPARE(sourceRequests(slug, chapter).size(), pageRequests);
    }

    // A failed chapter change drops the previous pages (evicting them from the
    // image cache) and keeps the navigation flags of the previous load.
    void failedChapterChangeKeepsNavigationFlags()
    {
        const QString slug = QStringLiteral("tour-aux-mille-etages");
        auto state = makeState(slug, 10);
        test::await(state->_loadChapter());
        QVERIFY2(!state->hasError(), qPrintable(state->errorMessage()));
        QVERIFY(state->hasPreviousChapter());
        QVERIFY(state->hasNextChapter());
        const QString first = state->pageUrls().constFirst();
        QTRY_VERIFY(m_cache->isOnDisk(QUrl(first))); // the unawaited prefetch finished

        QVERIFY(m_server->addFault(
            {.path = "/manga/" + slug + "/chapitre/11", .status = 500, .contentType = "text/html", .site = "preload"}));
        state->setCurrentChapter(11);
        LogCapture log;
        test::await(state->_loadChapter());

        QCOMPARE(state->errorMessage(), QStringLiteral("Exception: Impossible de charger le chapitre (500)"));
        QVERIFY(state->pages().isEmpty());
        QVERIFY(state->hasPreviousChapter());
        QVERIFY(state->hasNextChapter());
        QVERIFY(log.contains(QStringLiteral("🧹 Cache d'images nettoyé")));
        QVERIFY(!m_cache->isOnDisk(QUrl(first)));
        QVERIFY(!m_cache->isInMemory(QUrl(first), ReaderScreenState::kPrefetchLimits));

        // "Réessayer" once the site answers again.
        QVERIFY(m_server->clearFaults());
        test::await(state->_loadChapter());
        QVERIFY(!state->hasError());
        QCOMPARE(state->errorMessage(), QString());
        QCOMPARE(state->pageUrls().constFirst(), pageUrl(Site::Preload, slug, 11, 1));
    }

    // The screen goes away while the reader-area walk waits for its first batch of
    // prefetches: the load stops after that batch without touching the state.
    void closedDuringReaderAreaBatches_data()
    {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("screen closed") << false;
        QTest::newRow("state object destroyed") << true;
    }
    void closedDuringReaderAreaBatches()
    {
        QFETCH(bool, destroy);
        const QString slug = QStringLiteral("jardin-des-astres");
        const int chapter = destroy ? 6 : 5;
        QVERIFY(m_server->addFault({.path = "/uploads/" + slug + "/" + QString::number(chapter) + "/*",
                                    .delayMs = 1500,
                                    .site = "readerarea"}));
        auto state = makeState(slug, chapter);
        QSignalSpy changed(state.get(), &ReaderScreenState::changed);
        LogCapture log;

        QCoro::Task<void> load = state->_loadChapter();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("📄 Conteneur #readerarea trouvé")), 10000);
        const int changesBefore = changed.count();
        if (destroy)
            state.reset();
        else
            state->setMounted(false);
        test::await(std::move(load));

        const QStringList lines = log.lines();
        const int stop = lines.indexOf(QStringLiteral("❌ Chargement interrompu: écran fermé"));
        QVERIFY2(stop >= 0, qPrintable(log.joined()));
        QCOMPARE(lines.indexOf(QStringLiteral("🔄 Client HTTP fermé")), stop + 1);
        QCOMPARE(lines.size(), stop + 2);
        // Only the first batch ran: the logo is skipped, pages 1 and 2 taken.
        QCOMPARE(countLines(lines, QStringLiteral("✅ Ajout de l'image: ")), 2);
        QVERIFY(!log.contains(QStringLiteral("⚠️ Erreur lors du chargement du chapitre")));
        QVERIFY(m_clients->allReleased());
        if (!destroy) {
            QCOMPARE(changed.count(), changesBefore + 1); // only the mounted flag itself
            QVERIFY(state->isLoading());
            QVERIFY(!state->hasError());
            QVERIFY(state->pages().isEmpty());
            QCOMPARE(state->restores, 0);
        }
    }

    // The state object destroyed while the chapter page is awaited: the load ends
    // quietly, its client closed.
    void destroyedWhileThePageDownloads()
    {
        const QString slug = QStringLiteral("heritiere-du-nord");
        QVERIFY(m_server->addFault({.path = "/manga/" + slug + "/chapitre/2", .delayMs = 1000, .site = "primary"}));
        auto state = makeState(slug, 2);
        LogCapture log;
        QCoro::Task<void> load = state->_loadChapter();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("🔗 URL du chapitre: ")), 10000);
        state.reset();
        test::await(std::move(load));
        QCOMPARE(log.lines().constLast(), QStringLiteral("🔄 Client HTTP fermé"));
        QVERIFY(m_clients->allReleased());
    }

    // The next-chapter question for works of the preload-script site is a HEAD
    // probe of the next chapter's page; its outcome decides `hasNextChapter`.
    void preloadSiteProbe_data()
    {
        QTest::addColumn<FaultRule>("fault");
        QTest::addColumn<bool>("hasNext");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("answered"); // the server logs the probe once it answers

        const QString path = QStringLiteral("/manga/renaissance-du-roi-dechu/chapitre/8");
        const QString site = BuildConfig::defaults().preloadName;
        QTest::newRow("answered 200") << FaultRule{} << true
                                      << QStringLiteral("📚 ") + site + QStringLiteral(" - Chapitre 8 existe: true (Status: 200)")
                                      << true;
        QTest::newRow("answered 404") << FaultRule{.method = "HEAD", .path = path, .status = 404, .site = "preload"}
                                      << false
                                      << QStringLiteral("📚 ") + site + QStringLiteral(" - Chapitre 8 existe: false (Status: 404)")
                                      << true;
        // The client reports the limit reached (no clock runs in the test).
        QTest::newRow("out of time") << FaultRule{} << false
                                     << QStringLiteral("⚠️ Erreur lors de la vérification du chapitre sur ") + site
                                            + QStringLiteral(": Exception: Timeout lors de la vérification")
                                     << false;
    }
    void preloadSiteProbe()
    {
        QFETCH(FaultRule, fault);
        QFETCH(bool, hasNext);
        QFETCH(QString, logLine);
        QFETCH(bool, answered);

        if (!fault.path.isEmpty())
            QVERIFY(m_server->addFault(fault));
        const QString slug = QStringLiteral("renaissance-du-roi-dechu");
        auto state = makeState(slug, 7, answered ? ProbeOutcome::Sent : ProbeOutcome::TimedOut);
        // A limit no answer of the loopback service comes near, however busy the machine.
        state->setProbeTimeLimit(std::chrono::minutes(5));
        LogCapture log;
        test::await(state->_loadChapter());

        QVERIFY2(!state->hasError(), qPrintable(state->errorMessage()));
        QCOMPARE(state->hasNextChapter(), hasNext);
        QVERIFY2(log.lines().contains(logLine), qPrintable(log.joined()));
        QVERIFY(log.contains(QStringLiteral("📚 Vérification si le chapitre 8 existe pour ") + slug));
        if (answered)
            QTRY_VERIFY(sourceRequests(slug, 8).contains(QStringLiteral("HEAD %1").arg(hasNext ? 200 : 404)));
        QVERIFY(m_clients->allReleased());
    }

    // The last chapter of a record: false without asking anyone; other sites ask
    // the service, never the source site.
    void nextChapterQuestion()
    {
        const QString last = QStringLiteral("petit-dragon-de-la-boulangerie"); // 23 chapters, preload site
        auto state = makeState(last, 23);
        LogCapture log;
        test::await(state->_loadChapter());
        QVERIFY2(!state->hasError(), qPrintable(state->errorMessage()));
        QVERIFY(!state->hasNextChapter());
        QVERIFY(log.lines().contains(QStringLiteral("❌ Chapitre 24 dépasse le nombre total de chapitres (23)")));
        QVERIFY(!log.contains(QStringLiteral("🔍 Vérification si le chapitre 24")));
        QCOMPARE(sourceRequests(last, 24), QStringList());

        // Asked again on its own, still false.
        QVERIFY(!test::await(state->_checkNextChapterExists()));

        const QString primary = QStringLiteral("pluie-sur-neo-paris");
        auto other = makeState(primary, 3);
        log.clear();
        test::await(other->_loadChapter());
        QVERIFY(other->hasNextChapter());
        QVERIFY(log.lines().contains(QStringLiteral("📚 Chapitre 4 existe: true")));
        QTRY_COMPARE(sourceRequests(primary, 3), QStringList{QStringLiteral("GET 200")});
        QCOMPARE(sourceRequests(primary, 4), QStringList());
    }

    // Every load that ends with the screen open publishes the chapter, page 1, the
    // title, the page count and the cover; a closed screen publishes nothing.
    void presenceAtTheEnd()
    {
        const QString slug = QStringLiteral("chroniques-de-vellmar"); // 53 chapters, primary site
        auto state = makeState(slug, 5);
        m_presence->updates.clear();
        test::await(state->_loadChapter());
        QVERIFY2(!state->hasError(), qPrintable(state->errorMessage()));
        QCOMPARE(m_presence->updates.size(), 1);
        RichPresence p = m_presence->updates.constLast();
        QCOMPARE(p.state, QStringLiteral("Chapitre 5 - Page 1/%1").arg(state->totalPages()));
        QCOMPARE(p.details, QStringLiteral("Chroniques de Vellmar"));
        QCOMPARE(state->mangaTitle(), QStringLiteral("Chroniques de Vellmar"));
        QVERIFY(!state->mangaData()->coverUrl.isEmpty());
        QCOMPARE(p.largeImageKey, DiscordService::_formatImageUrl(state->mangaData()->coverUrl));

        // A failed load still names the work, with no pages.
        state->setCurrentChapter(54);
        test::await(state->_loadChapter());
        QVERIFY(state->hasError());
        QCOMPARE(m_presence->updates.size(), 2);
        QCOMPARE(m_presence->updates.constLast().state, QStringLiteral("Chapitre 54 - Page 1/0"));

        // The screen closed before the load ends: no presence, no page reset.
        state->setCurrentChapter(6);
        state->setMounted(false);
        state->restoredPage = 3;
        test::await(state->_loadChapter());
        QVERIFY(!state->hasError());
        QCOMPARE(state->currentPage(), 3);
        QCOMPARE(m_presence->updates.size(), 2);
    }

    // The decoded-image memory limit follows the window width (100 when unknown).
    void clearImageCacheLimit_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("limit");
        QTest::newRow("unknown width") << -1.0 << 100;
        QTest::newRow("wide window") << 601.0 << 100;
        QTest::newRow("600 pixels") << 600.0 << 50;
        QTest::newRow("narrow window") << 420.0 << 50;
    }
    void clearImageCacheLimit()
    {
        QFETCH(double, width);
        QFETCH(int, limit);
        auto state = makeState(QStringLiteral("x"), 1);
        state->setWindowWidth(width);
        m_cache->setMemoryMaxEntries(7);
        LogCapture log;
        state->_clearImageCache();
        QCOMPARE(m_cache->memoryMaxEntries(), limit);
        QCOMPARE(m_cache->memoryEntryCount(), 0);
        QCOMPARE(log.lines(), QStringList{QStringLiteral("🧹 Cache d'images nettoyé")});
    }

    void normalizeImageUrl()
    {
        auto state = makeState(QStringLiteral("x"), 1);
        const QString chapter = QStringLiteral("https://h.test:8443/m/chapitre/2");
        QCOMPARE(state->_normalizeImageUrl(QStringLiteral("//c.test/p.jpg"), chapter),
                 QStringLiteral("https://c.test/p.jpg"));
        QCOMPARE(state->_normalizeImageUrl(QStringLiteral("/up/p.jpg"), chapter),
                 QStringLiteral("https://h.test/up/p.jpg"));
        QCOMPARE(state->_normalizeImageUrl(QStringLiteral("p.jpg"), chapter),
                 QStringLiteral("https://h.test/m/chapitre/p.jpg"));
        QCOMPARE(state->_normalizeImageUrl(QStringLiteral("HTTPS://C.TEST/P.jpg"), chapter),
                 QStringLiteral("https://c.test/P.jpg"));
    }
};

QTEST_GUILESS_MAIN(TstReaderLoad)
#include "tst_reader_load.moc"
