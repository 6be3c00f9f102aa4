// Downloaded chapters in the real (offscreen) window against the reference service: a
// chapter downloaded through the queue opens in the reader and shows its pages while
// every address of the source sites fails, without one request for its page or its
// images; and the settings page moves the downloads to another folder, typed in and
// confirmed with the keyboard, after which the chapter still opens from its archive.
#include "async_test.h"
#include "models/manga.h"
#include "platform/build_config.h"
#include "platform/chapter_archive.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "reference_server.h"
#include "screens/reader_screen_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/download_queue.h"
#include "window_driver.h"

#include <QQmlContext>
#include <QQmlProperty>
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

ReaderScreenState* readerOf(AppRun& run)
{
    return qobject_cast<ReaderScreenState*>(run.find(QStringLiteral("readerState")));
}

} // namespace

class TstOfflineReadingWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void downloadedChapterReadsWithEverySiteFailing();
    void settingsMoveTheDownloads();

private:
    std::unique_ptr<AppRun> signedIn();
    // Downloads chapter 1 of the work through the program's queue.
    void download(AppRun& run);
    // Every address of the three source sites answers 503.
    void failEverySite();
    // Requests the source sites received for the work's chapter 1 page or its images.
    QStringList chapterRequests() const;
    // Opens chapter 1 in the reader and waits until its first page is drawn.
    void readOffline(AppRun& run);

    std::unique_ptr<ReferenceServer> m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    std::shared_ptr<MemorySecretStore> m_secrets = std::make_shared<MemorySecretStore>();
    QString m_prefsFile;
    Manga m_work;
    const QString m_email = QStringLiteral("odile@exemple.test");
    const QString m_password = QStringLiteral("Kestrova1!");
};

void TstOfflineReadingWindow::initTestCase()
{
    if (!ReferenceServer::isAvailable())
        QSKIP("the reference service is not built");
    m_server = std::make_unique<ReferenceServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    BuildConfig::setInstance(m_server->config());
    m_home = std::make_unique<QTemporaryDir>();
    m_prefsFile = m_home->filePath("preferences.json");
    prepareApplicationLook(":/assets/fonts");

    ApiService api(std::shared_ptr<HttpClient>(QtHttpClient::createDefault()),
                   std::make_shared<MemoryPreferenceStore>(), m_server->config());
    await(api.registerUser("odile", m_email, m_password));
    m_work = await(api.getMangaDetails("one-piece"));
    QCOMPARE(m_work.slug, QString("one-piece"));
}

void TstOfflineReadingWindow::cleanup()
{
    if (m_server)
        QVERIFY(m_server->clearFaults());
}

std::unique_ptr<AppRun> TstOfflineReadingWindow::signedIn()
{
    auto run = std::make_unique<AppRun>(fileBackedPlatform(m_prefsFile, m_secrets));
    run->startup->main();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(run->startup->phase(), QString("running"), 10000); }();
    ServiceRegistry* services = run->startup->registry();
    if (!services->auth()->isAuthenticated())
        await(services->auth()->login(m_email, m_password, false));
    [&] { QTRY_VERIFY(!services->auth()->isLoading()); }();
    run->startup->app()->router()->go(QStringLiteral("/home"));
    [&] { QTRY_COMPARE(run->location(), QString("/home")); }();
    return run;
}

void TstOfflineReadingWindow::download(AppRun& run)
{
    DownloadQueue* queue = run.startup->registry()->downloads();
    QVERIFY(queue);
    if (queue->isDownloaded(m_work.slug, 1))
        return;
    QCOMPARE(queue->enqueue(DownloadRequest::fromManga(m_work, 1)), DownloadQueue::EnqueueResult::Queued);
    QTRY_VERIFY_WITH_TIMEOUT(queue->isDownloaded(m_work.slug, 1), 30000);
}

void TstOfflineReadingWindow::failEverySite()
{
    for (const char* site : {"preload", "readerarea", "primary"}) {
        FaultRule rule;
        rule.site = QString::fromLatin1(site);
        rule.path = QStringLiteral("/*");
        rule.status = 503;
        rule.body = "indisponible";
        rule.contentType = QStringLiteral("text/plain");
        QVERIFY(m_server->addFault(rule));
    }
}

QStringList TstOfflineReadingWindow::chapterRequests() const
{
    return siteChapterRequests(m_server->log(), m_work.slug);
}

void TstOfflineReadingWindow::readOffline(AppRun& run)
{
    DownloadQueue* queue = run.startup->registry()->downloads();
    const int archivePages = ChapterArchiveReader(queue->archivePath(m_work.slug, 1)).pageCount();
    QVERIFY(archivePages > 0);
    failEverySite();
    const QStringList before = chapterRequests();

    run.startup->app()->router()->go(QStringLiteral("/reader/%1/1").arg(m_work.slug));
    ReaderScreenState* reader = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((reader = readerOf(run)) != nullptr && !reader->isLoading(), 20000);
    QVERIFY2(!reader->hasError(), qPrintable(reader->errorMessage()));
    QVERIFY(reader->readingDownload());
    QCOMPARE(reader->totalPages(), archivePages);
    QTRY_VERIFY_WITH_TIMEOUT(firstPageDrawn(run), 15000);
    QCOMPARE(chapterRequests(), before);
    QVERIFY(queue->isDownloaded(m_work.slug, 1));
}

void TstOfflineReadingWindow::downloadedChapterReadsWithEverySiteFailing()
{
    auto run = signedIn();
    download(*run);
    readOffline(*run);
    snap(*run, "offline-reader");
    run->startup->app()->router()->go(QStringLiteral("/home"));
    QTRY_COMPARE(run->location(), QString("/home"));
}

void TstOfflineReadingWindow::settingsMoveTheDownloads()
{
    auto run = signedIn();
    download(*run);
    DownloadQueue* queue = run->startup->registry()->downloads();
    const QString before = queue->archivePath(m_work.slug, 1);
    QVERIFY(QFile::exists(before));
    const QString target = m_home->filePath("ailleurs/mangas");

    run->startup->app()->router()->go(QStringLiteral("/settings"));
    QTRY_COMPARE(run->location(), QString("/settings"));
    QTRY_COMPARE(textOf(*run, "downloadFolderText"), QDir::toNativeSeparators(queue->folder()));

    // The field and the button are reached with Tab; Enter in the field or Space on the
    // button moves the downloads.
    typeInto(*run, "downloadFolderField", target);
    QQuickItem* button = run->item("changeFolderButton");
    QVERIFY(button);
    QCOMPARE(QQmlProperty(button, "Accessible.name", qmlContext(button)).read().toString(),
             QString("Changer le dossier des téléchargements"));
    bool reached = false;
    for (int i = 0; i < 10 && !reached; ++i) {
        key(*run, Qt::Key_Tab);
        reached = button->hasActiveFocus();
    }
    QVERIFY2(reached, "Tab reaches \"Changer\"");
    key(*run, Qt::Key_Space);

    QTRY_COMPARE(textOf(*run, "downloadFolderStatus"), "Téléchargements déplacés vers " + target + ".");
    QCOMPARE(textOf(*run, "downloadFolderText"), target);
    QCOMPARE(queue->folder(), target);
    QVERIFY(!QFile::exists(before));
    QVERIFY(QFile::exists(queue->archivePath(m_work.slug, 1)));
    snap(*run, "settings-downloads-folder");

    // A folder that cannot be one: the French reason, and nothing moved.
    typeInto(*run, "downloadFolderField", "relatif/dossier");
    key(*run, Qt::Key_Return);
    QTRY_VERIFY(textOf(*run, "downloadFolderStatus").startsWith("Indiquez le chemin complet du dossier"));
    QCOMPARE(queue->folder(), target);

    // Read from the new folder, still without the sites.
    readOffline(*run);
    run->startup->app()->router()->go(QStringLiteral("/home"));
    QTRY_COMPARE(run->location(), QString("/home"));
}

QTEST_MAIN(TstOfflineReadingWindow)
#include "offline_reading_flows.moc"
