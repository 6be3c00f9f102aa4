// The offline session in the real (offscreen) window against the reference service, every
// address of which a fault rule cuts: a kept sign-in opens the home shell with the "Mode
// hors ligne" banner and the kept catalogue under a slim notice, and a refresh says "Hors
// ligne"; positions read meanwhile wait in the outbox (the settings page counts them) and
// reach the service once it answers again and accepts the kept token, unless the service
// holds a newer position; a chapter downloaded beforehand opens in the reader from its
// archive without a request, and the page read there reaches the service on its return; a
// kept token the service refuses on its return signs out to the sign-in screen with the
// outbox and the downloads kept, both still there at the next sign-in. With
// KESTROVA_SCREENSHOT_DIR set, the shell is saved there as offline-home.png and the
// reader as offline-session-reader.png.
#include "async_test.h"
#include "models/manga.h"
#include "platform/build_config.h"
#include "platform/chapter_archive.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "platform/timer_clock.h"
#include "reader/progress_tracker.h"
#include "reference_server.h"
#include "screens/home_screen_state.h"
#include "reader/page_display.h"
#include "screens/reader_screen_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/connectivity_service.h"
#include "services/download_queue.h"
#include "services/progress_sync.h"
#include "services/storage_service.h"
#include "window_driver.h"

#include <QRegularExpression>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

QString textOf(AppRun& run, const QString& name)
{
    QObject* o = run.find(name);
    return o ? o->property("text").toString() : QStringLiteral("(absent)");
}

bool shownNamed(AppRun& run, const QString& name)
{
    QQuickItem* item = run.item(name);
    return item && isShown(item);
}

// A reader on a chapter, as progress tracking sees it (the pages themselves are not needed
// to keep a place).
struct ReadingAt : ProgressHost {
    ReadingPosition position;
    ReadingPosition readingPosition() const override { return position; }
    void setCurrentPageFromProgress(int page) override { position.page = page; }
    bool initialScrollApplied() const override { return true; }
    void setInitialScrollApplied(bool) override {}
    bool isScreenOpen() const override { return true; }
};

} // namespace

class TstOfflineWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startsOfflineWithTheKeptSignIn();
    void positionReadOfflineReachesTheServiceOnItsReturn();
    void newerPositionOnTheServiceIsKept();
    void tokenRefusedOnReturnSignsOut();
    void downloadedChapterReadOfflineReachesTheService();

private:
    StartupPlatform platform() { return fileBackedPlatform(m_prefsFile, m_secrets); }
    // A start with the service answering and a remembered sign-in, the catalogue kept;
    // with `download`, chapter 1 of m_work downloaded through the program's queue.
    void keepSignInAndCatalogue(bool download = false);
    // A start with every address cut: the offline session's home shell.
    std::unique_ptr<AppRun> startOffline(bool download = false);
    // Requests any of the source sites received for m_work's chapter 1 page or images.
    QStringList chapterRequests() const;
    // Reads `slug` chapter `chapter` up to `page` in the run's services.
    void readTo(AppRun& run, const QString& slug, int chapter, int page);
    // The service's position for a work and chapter (an empty object when it holds none).
    Json servicePosition(const QString& slug, int chapter);
    void cutEverything();

    std::unique_ptr<ReferenceServer> m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    std::shared_ptr<MemorySecretStore> m_secrets;
    QString m_prefsFile;
    std::unique_ptr<ApiService> m_api; // another device of the same account
    QString m_token;
    ManualTimerClock m_clock;
    Manga m_work; // the work whose chapter 1 is downloaded
    const QString m_email = QStringLiteral("noa@exemple.test");
    const QString m_password = QStringLiteral("Kestrova1!");
};

void TstOfflineWindow::initTestCase()
{
    if (!ReferenceServer::isAvailable())
        QSKIP("the reference service is not built");
    m_server = std::make_unique<ReferenceServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    BuildConfig::setInstance(m_server->config());
    prepareApplicationLook(":/assets/fonts");

    HttpClientOptions options;
    options.extraCaFile = m_server->config().extraCaFile;
    m_api = std::make_unique<ApiService>(std::make_shared<QtHttpClient>(options),
                                         std::make_shared<MemoryPreferenceStore>(), m_server->config());
    m_api->setNetworkDelay(std::chrono::milliseconds(0));
    await(m_api->registerUser(QStringLiteral("noa"), m_email, m_password));
    const Json login = await(m_api->login(m_email, m_password));
    m_token = qs(login.value("token", std::string()));
    QVERIFY(!m_token.isEmpty());
    m_work = await(m_api->getMangaDetails(QStringLiteral("one-piece")));
    QCOMPARE(m_work.slug, QString("one-piece"));
}

void TstOfflineWindow::init()
{
    // Every flow starts on a fresh device.
    m_home = std::make_unique<QTemporaryDir>();
    m_prefsFile = m_home->filePath("preferences.json");
    m_secrets = std::make_shared<MemorySecretStore>();
}

void TstOfflineWindow::cleanup()
{
    if (m_server)
        QVERIFY(m_server->clearFaults());
}

void TstOfflineWindow::cutEverything()
{
    FaultRule cut;
    cut.path = QStringLiteral("/*");
    cut.dropConnection = true;
    QVERIFY(m_server->addFault(cut));
}

QStringList TstOfflineWindow::chapterRequests() const
{
    return siteChapterRequests(m_server->log(), m_work.slug);
}

void TstOfflineWindow::keepSignInAndCatalogue(bool download)
{
    AppRun run(platform());
    run.startup->main();
    QTRY_COMPARE_WITH_TIMEOUT(run.startup->phase(), QString("running"), 15000);
    ServiceRegistry* services = run.startup->registry();
    await(services->auth()->login(m_email, m_password, true));
    QTRY_VERIFY(!services->auth()->isLoading());
    run.startup->app()->router()->go(QStringLiteral("/home"));
    QTRY_COMPARE(run.location(), QString("/home"));
    QObject* content = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((content = run.find("homeContentState")) && !content->property("isLoading").toBool(),
                             15000);
    QTRY_VERIFY_WITH_TIMEOUT(!await(services->storage()->getCachedMangaList()).isEmpty(), 10000);
    if (download) {
        DownloadQueue* queue = services->downloads();
        QVERIFY(queue);
        QCOMPARE(queue->enqueue(DownloadRequest::fromManga(m_work, 1)), DownloadQueue::EnqueueResult::Queued);
        QTRY_VERIFY_WITH_TIMEOUT(queue->isDownloaded(m_work.slug, 1), 30000);
    }
}

std::unique_ptr<AppRun> TstOfflineWindow::startOffline(bool download)
{
    keepSignInAndCatalogue(download);
    if (QTest::currentTestFailed())
        return nullptr;
    cutEverything();
    auto run = std::make_unique<AppRun>(platform());
    run->startup->main();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(run->startup->phase(), QString("running"), 30000); }();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(run->location(), QString("/home"), 10000); }();
    // The shell's own start-up work (its sign-in check) is over, still offline.
    AuthService* auth = run->startup->registry()->auth();
    [&] {
        HomeScreenState* shell = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((shell = qobject_cast<HomeScreenState*>(run->find("homeScreenState")))
                                     && shell->firstDisplayDone(),
                                 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!auth->isLoading() && auth->isOffline(), 30000);
        QTRY_VERIFY(shownNamed(*run, "offlineBanner"));
    }();
    return run;
}

void TstOfflineWindow::readTo(AppRun& run, const QString& slug, int chapter, int page)
{
    ServiceRegistry* services = run.startup->registry();
    ReadingAt host;
    host.position.slug = slug;
    host.position.chapter = chapter;
    host.position.totalPages = 20;
    host.position.pageCount = 20;
    host.position.direction = QStringLiteral("ltr");
    host.position.page = page;
    ProgressTracker tracker(host,
                            makeProgressServices(services->api(), services->auth(), services->progressSync()),
                            services->preferences(), m_clock, nullptr);
    await(tracker.saveReadingProgress());
}

Json TstOfflineWindow::servicePosition(const QString& slug, int chapter)
{
    ApiProgressRemote remote(*m_api);
    const std::optional<QList<Json>> items = await(remote.fetchPositions(m_token)).items;
    if (items)
        for (const Json& item : *items)
            if (item.value("mangaSlug", std::string()) == ss(slug) && item.value("chapter", 0) == chapter)
                return item;
    return Json::object();
}

void TstOfflineWindow::startsOfflineWithTheKeptSignIn()
{
    auto run = startOffline();
    QVERIFY(run);
    AuthService* auth = run->startup->registry()->auth();
    QCOMPARE(auth->user()->email, m_email);
    QVERIFY(!auth->isAuthenticated());

    // The banner, the kept catalogue under the slim notice.
    QTRY_VERIFY_WITH_TIMEOUT(shownNamed(*run, "offlineBanner"), 10000);
    QCOMPARE(textOf(*run, "offlineBannerText"), QString("Mode hors ligne"));
    QTRY_VERIFY_WITH_TIMEOUT(shownNamed(*run, "slimConnectivityNotice"), 15000);
    QVERIFY(!shownNamed(*run, "connectivityNotice"));
    QObject* content = run->find("homeContentState");
    QVERIFY(content);
    QTRY_VERIFY(content->property("grid").value<QObject*>()->property("count").toInt() > 0);
    QVERIFY(shownNamed(*run, "mangaGrid"));
    snap(*run, "offline-home");

    // A refresh of the catalogue says so.
    clickNamed(*run, "slimRetryButton");
    QTRY_COMPARE_WITH_TIMEOUT(textOf(*run, "messageBarText"), QString("Hors ligne"), 30000);
    QVERIFY(auth->isOffline());
    // So does the banner's "Réessayer".
    QVERIFY(shownNamed(*run, "offlineRetryButton"));
}

void TstOfflineWindow::positionReadOfflineReachesTheServiceOnItsReturn()
{
    auto run = startOffline();
    QVERIFY(run);
    ServiceRegistry* services = run->startup->registry();
    const QString slug = QStringLiteral("one-piece");
    readTo(*run, slug, 2, 6);
    ProgressSync* sync = services->progressSync();
    QCOMPARE(sync->pendingCount(), 1);

    // The settings page counts it.
    run->startup->app()->router()->go(QStringLiteral("/settings"));
    QTRY_VERIFY(shownNamed(*run, "pendingSyncSection"));
    QCOMPARE(textOf(*run, "pendingSyncText"), QString("1 position en attente de synchronisation"));

    // The service is back; its health check sees it and the kept token is verified.
    QVERIFY(m_server->clearFaults());
    await(services->connectivityService()->_onServerCheckTick());
    QTRY_VERIFY_WITH_TIMEOUT(services->auth()->isAuthenticated(), 30000);
    QTRY_VERIFY(!shownNamed(*run, "offlineBanner"));
    QTRY_COMPARE_WITH_TIMEOUT(sync->pendingCount(), 0, 30000);
    QCOMPARE(servicePosition(slug, 2).value("currentPage", -1), 6);
    QTRY_VERIFY(!shownNamed(*run, "pendingSyncSection"));
}

void TstOfflineWindow::newerPositionOnTheServiceIsKept()
{
    auto run = startOffline();
    QVERIFY(run);
    ServiceRegistry* services = run->startup->registry();
    const QString slug = QStringLiteral("jardin-des-astres");
    readTo(*run, slug, 1, 4);
    QCOMPARE(services->progressSync()->pendingCount(), 1);

    // Meanwhile another device went further in the same chapter (its save alone gets
    // through; then everything is cut again until the service comes back).
    FaultRule through;
    through.method = QStringLiteral("POST");
    through.path = QStringLiteral("/api/users/reading-progress");
    QVERIFY(m_server->addFault(through));
    QVERIFY(await(m_api->saveReadingProgress(m_token, slug, 1, 15, 20, 75)));
    cutEverything();
    QCOMPARE(services->progressSync()->pendingCount(), 1);
    QVERIFY(m_server->clearFaults());

    clickNamed(*run, "offlineRetryButton");
    QTRY_VERIFY_WITH_TIMEOUT(services->auth()->isAuthenticated(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(services->progressSync()->pendingCount(), 0, 30000);
    QTRY_VERIFY(!services->progressSync()->isDraining());
    QCOMPARE(servicePosition(slug, 1).value("currentPage", -1), 15);
}

void TstOfflineWindow::tokenRefusedOnReturnSignsOut()
{
    auto run = startOffline(true);
    QVERIFY(run);
    ServiceRegistry* services = run->startup->registry();
    readTo(*run, QStringLiteral("one-piece"), 3, 2);
    QCOMPARE(services->progressSync()->pendingCount(), 1);

    // The service answers again, only to refuse the kept token (the newest rule wins over
    // the cut, so nothing answers the token's check but the refusal).
    FaultRule refused;
    refused.path = QStringLiteral("/api/users/profile");
    refused.status = 401;
    refused.body = R"({"success":false,"message":"Token invalide"})";
    QVERIFY(m_server->addFault(refused));
    // "Réessayer". A check started before the refusal rule may still be out: the retry's
    // own check follows it. A check can also meet a connection the cut closed under the
    // client (one it reuses while the covers' requests are being cut): it then ends still
    // offline, as after any lost request, and "Réessayer" is pressed again once that
    // check has ended.
    QSignalSpy checks(services->auth(), &AuthService::checkEnded);
    for (int attempt = 0; attempt < 5 && services->auth()->isOffline(); ++attempt) {
        const qsizetype ended = checks.count();
        clickNamed(*run, "offlineRetryButton");
        QTRY_VERIFY_WITH_TIMEOUT(checks.count() > ended, 30000);
        QTRY_VERIFY(!services->auth()->isLoading());
    }
    QTRY_COMPARE_WITH_TIMEOUT(run->location(), QString("/login"), 10000);
    QVERIFY(!services->auth()->isOffline());
    QVERIFY(!services->auth()->isAuthenticated());
    QVERIFY(shownNamed(*run, "loginScreen") || run->find("loginScreen"));
    // The position waits for the next sign-in of this account.
    QCOMPARE(services->progressSync()->pendingCount(), 1);

    // The downloads stay: the archive, the queue's file, the chapter's state.
    DownloadQueue* queue = services->downloads();
    QVERIFY(queue);
    QVERIFY(QFile::exists(queue->archivePath(m_work.slug, 1)));
    QVERIFY(QFile::exists(m_home->filePath("downloads.json")));
    QVERIFY(queue->isDownloaded(m_work.slug, 1));

    // The next sign-in of the same account: the position goes, the chapter is still there.
    QVERIFY(m_server->clearFaults());
    await(services->auth()->login(m_email, m_password, false));
    QTRY_VERIFY(services->auth()->isAuthenticated() && !services->auth()->isLoading());
    QTRY_COMPARE_WITH_TIMEOUT(services->progressSync()->pendingCount(), 0, 30000);
    QTRY_VERIFY(!services->progressSync()->isDraining());
    QCOMPARE(servicePosition(QStringLiteral("one-piece"), 3).value("currentPage", -1), 2);
    run->startup->app()->router()->go(QStringLiteral("/downloads"));
    QTRY_COMPARE(run->location(), QString("/downloads"));
    QTRY_COMPARE(textOf(*run, QStringLiteral("downloadState_%1_1").arg(m_work.slug)), QString("Terminé"));
    QVERIFY(queue->isDownloaded(m_work.slug, 1));
}

void TstOfflineWindow::downloadedChapterReadOfflineReachesTheService()
{
    auto run = startOffline(true);
    QVERIFY(run);
    ServiceRegistry* services = run->startup->registry();
    DownloadQueue* queue = services->downloads();
    QVERIFY(queue);
    QVERIFY(queue->isDownloaded(m_work.slug, 1));
    const int archivePages = ChapterArchiveReader(queue->archivePath(m_work.slug, 1)).pageCount();
    QVERIFY(archivePages > 3);
    // One page at a time (no spreads on this wide window): every move is a place kept.
    await(services->preferences()->setString(QStringLiteral("readingDirection"), QStringLiteral("ltr")));
    await(services->preferences()->setString(QStringLiteral("doublePage"), QStringLiteral("never")));
    const QStringList before = chapterRequests();

    run->startup->app()->router()->go(QStringLiteral("/reader/%1/1").arg(m_work.slug));
    ReaderScreenState* reader = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((reader = qobject_cast<ReaderScreenState*>(run->find("readerState"))) != nullptr
                                 && !reader->isLoading(),
                             20000);
    QVERIFY2(!reader->hasError(), qPrintable(reader->errorMessage()));
    QVERIFY(reader->readingDownload());
    QVERIFY(!reader->isVertical());
    QCOMPARE(reader->totalPages(), archivePages);
    QTRY_VERIFY_WITH_TIMEOUT(reader->display()->pageStatus() == QLatin1String("ready"), 15000);
    QVERIFY(services->auth()->isOffline());

    // The restore of the place ended and tracking started: the first page waits to be sent
    // (a move before that is taken back by the restore).
    ProgressSync* sync = services->progressSync();
    QTRY_VERIFY_WITH_TIMEOUT(sync->pendingCount() == 1, 15000);
    QCOMPARE(sync->outbox().entries().first().page, qint64(0));

    // Read on to the fourth page.
    for (int i = 0; i < 3; ++i)
        key(*run, Qt::Key_Right);
    QTRY_COMPARE(reader->currentPage(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(reader->display()->pageStatus() == QLatin1String("ready"), 15000);
    QTRY_VERIFY(sync->pendingCount() == 1 && sync->outbox().entries().first().page == 3);
    QCOMPARE(sync->outbox().entries().first().slug, m_work.slug);
    snap(*run, "offline-session-reader");
    run->startup->app()->router()->go(QStringLiteral("/home"));
    QTRY_COMPARE(run->location(), QString("/home"));
    // The chapter came from its archive: no site was asked for its page or its images.
    QCOMPARE(chapterRequests(), before);

    // The service is back; its health check sees it, the kept token is verified and the
    // place read offline is sent.
    QVERIFY(m_server->clearFaults());
    await(services->connectivityService()->_onServerCheckTick());
    QTRY_VERIFY_WITH_TIMEOUT(services->auth()->isAuthenticated(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(sync->pendingCount(), 0, 30000);
    QTRY_VERIFY(!sync->isDraining());
    QCOMPARE(servicePosition(m_work.slug, 1).value("currentPage", -1), 3);
}

QTEST_MAIN(TstOfflineWindow)
#include "offline_flows.moc"
