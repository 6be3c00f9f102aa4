// The downloads page in the real (offscreen) window against the reference service: the
// rail's "Téléchargements" opens "/downloads" on its empty view; a chapter downloaded from
// the service's site shows "Terminé" with its size under its work; a chapter whose image
// is missing shows "Échec" with its reason, and its "Réessayer" button finishes it once
// the fault is cleared; the actions are reached with the keyboard; the narrow window
// reaches the page from the bottom bar. With KESTROVA_SCREENSHOT_DIR set, the page is
// saved there as downloads-wide.png and downloads-narrow.png.
#include "async_test.h"
#include "models/manga.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "reference_server.h"
#include "screens/downloads_screen_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/download_queue.h"
#include "window_driver.h"

#include <QQmlContext>
#include <QQmlProperty>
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

} // namespace

class TstDownloadsWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void railOpensTheEmptyPage();
    void downloadedAndFailedChaptersWithTheirStates();
    void narrowWindowReachesThePageFromTheBottomBar();

private:
    StartupPlatform platform();
    std::unique_ptr<AppRun> signedIn(QSize size = QSize(1400, 900));
    // A work of the service's catalogue (of moderate chapters, on two different sites).
    Manga work(const QString& slug) const
    {
        for (const Manga& m : m_catalogue)
            if (m.slug == slug)
                return m;
        return m_catalogue.value(0);
    }
    QString rowName(const QString& what, const Manga& manga, int chapter) const
    {
        return what + QLatin1Char('_') + manga.slug + QLatin1Char('_') + QString::number(chapter);
    }

    std::unique_ptr<ReferenceServer> m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    std::shared_ptr<MemorySecretStore> m_secrets = std::make_shared<MemorySecretStore>();
    QString m_prefsFile;
    QList<Manga> m_catalogue;
    const QString m_email = QStringLiteral("dina@exemple.test");
    const QString m_password = QStringLiteral("Kestrova1!");
};

StartupPlatform TstDownloadsWindow::platform()
{
    return fileBackedPlatform(m_prefsFile, m_secrets);
}

void TstDownloadsWindow::initTestCase()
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
    await(api.registerUser("dina", m_email, m_password));
    m_catalogue = await(api.getAllManga());
    QVERIFY(m_catalogue.size() >= 2);
}

std::unique_ptr<AppRun> TstDownloadsWindow::signedIn(QSize size)
{
    return startSignedIn(platform(), m_email, m_password, size);
}

void TstDownloadsWindow::railOpensTheEmptyPage()
{
    auto run = signedIn();
    DownloadQueue* queue = run->startup->registry()->downloads();
    QVERIFY(queue);
    QVERIFY(queue->isStarted());
    // The program's queue lives beside its preference file.
    QCOMPARE(QDir(queue->folder()).absolutePath(), QDir(m_home->filePath("downloads")).absolutePath());
    QVERIFY(queue->entries().isEmpty());

    clickNamed(*run, "railDestination4");
    QTRY_COMPARE(run->location(), QString("/downloads"));
    QTRY_COMPARE(run->find("homeScreenState")->property("selectedIndex").toInt(), 4);
    QTRY_VERIFY(shownNamed(*run, "downloadsEmpty"));
    QCOMPARE(textOf(*run, "downloadsEmptyText"), DownloadsScreenState::emptyText());
    QVERIFY(textOf(*run, "downloadsEmptySpace").startsWith("Libre : "));
    QVERIFY(!shownNamed(*run, "downloadsList"));
}

void TstDownloadsWindow::downloadedAndFailedChaptersWithTheirStates()
{
    auto run = signedIn();
    DownloadQueue* queue = run->startup->registry()->downloads();
    QVERIFY(queue);
    const Manga first = work("one-piece");
    const Manga second = work("jardin-des-astres");

    // The second work's chapter misses its first image.
    FaultRule missing;
    missing.path = QStringLiteral("/uploads/%1/2/1.jpg").arg(second.slug);
    missing.status = 404;
    missing.body = "absent";
    missing.contentType = QStringLiteral("text/plain");
    QVERIFY(m_server->addFault(missing));

    clickNamed(*run, "railDestination4");
    QTRY_COMPARE(run->location(), QString("/downloads"));
    QCOMPARE(queue->enqueue(DownloadRequest::fromManga(first, 1)), DownloadQueue::EnqueueResult::Queued);
    QCOMPARE(queue->enqueue(DownloadRequest::fromManga(second, 2)), DownloadQueue::EnqueueResult::Queued);
    QTRY_VERIFY(shownNamed(*run, "downloadsList"));
    QVERIFY(!shownNamed(*run, "downloadsEmpty"));

    // Downloaded: "Terminé" and the archive's size, under the work's heading.
    QTRY_COMPARE_WITH_TIMEOUT(textOf(*run, rowName("downloadState", first, 1)), QString("Terminé"), 30000);
    QVERIFY(queue->isDownloaded(first.slug, 1));
    QCOMPARE(textOf(*run, rowName("downloadDetail", first, 1)), formatDownloadSize(queue->entry(first.slug, 1)->archiveBytes));
    QVERIFY(textOf(*run, "downloadWork_" + first.slug).startsWith(first.title));
    QVERIFY(shownNamed(*run, rowName("removeButton", first, 1)));
    QVERIFY(!shownNamed(*run, rowName("downloadProgress", first, 1)));
    QVERIFY(textOf(*run, "downloadsSpace").contains("Utilisé : "));

    // Failed: "Échec", the reason, and "Réessayer".
    QTRY_COMPARE_WITH_TIMEOUT(textOf(*run, rowName("downloadState", second, 2)), QString("Échec"), 30000);
    const QString reason = queue->entry(second.slug, 2)->reason;
    QVERIFY(!reason.isEmpty());
    QCOMPARE(textOf(*run, rowName("downloadDetail", second, 2)), reason);
    QTRY_VERIFY(shownNamed(*run, rowName("retryButton", second, 2)));
    QObject* retry = run->find(rowName("retryButton", second, 2));
    QCOMPARE(QQmlProperty(retry, "Accessible.name", qmlContext(retry)).read().toString(),
             QString("Réessayer le chapitre 2 de ") + second.title);
    QVERIFY(shownNamed(*run, "retryAllButton"));
    QTest::mouseMove(run->window, QPoint(700, 850)); // no tooltip in the picture
    QTest::qWait(300);
    snap(*run, "downloads-wide");

    // The keyboard reaches the chapter's actions.
    auto* retryItem = run->item(rowName("retryButton", second, 2));
    bool reached = false;
    for (int i = 0; i < 40 && !reached; ++i) {
        key(*run, Qt::Key_Tab);
        reached = retryItem->hasActiveFocus();
    }
    QVERIFY2(reached, "Tab reaches \"Réessayer\"");

    // Once the image is back, "Réessayer" (here with the keyboard) finishes the chapter.
    QVERIFY(m_server->clearFaults());
    key(*run, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(textOf(*run, rowName("downloadState", second, 2)), QString("Terminé"), 30000);
    QVERIFY(queue->isDownloaded(second.slug, 2));
    QVERIFY(!shownNamed(*run, "retryAllButton"));

    // "Tout supprimer", confirmed: the archives go and the empty view comes back.
    clickNamed(*run, "removeAllButton");
    clickNamed(*run, "removeAllConfirm");
    QTRY_VERIFY(shownNamed(*run, "downloadsEmpty"));
    QVERIFY(!queue->isDownloaded(first.slug, 1));
    QVERIFY(!QFile::exists(queue->archivePath(first.slug, 1)));
}

void TstDownloadsWindow::narrowWindowReachesThePageFromTheBottomBar()
{
    auto run = signedIn(QSize(800, 900));
    DownloadQueue* queue = run->startup->registry()->downloads();
    const Manga first = work("one-piece");
    QVERIFY(!shownNamed(*run, "railDestination4"));
    clickNamed(*run, "barDestination4");
    QTRY_COMPARE(run->location(), QString("/downloads"));
    QTRY_VERIFY(shownNamed(*run, "downloadsEmpty"));

    QCOMPARE(queue->enqueue(DownloadRequest::fromManga(first, 1)), DownloadQueue::EnqueueResult::Queued);
    QCOMPARE(queue->enqueue(DownloadRequest::fromManga(first, 3)), DownloadQueue::EnqueueResult::Queued);
    QVERIFY(queue->pause(first.slug, 3));
    QTRY_COMPARE_WITH_TIMEOUT(textOf(*run, rowName("downloadState", first, 1)), QString("Terminé"), 30000);
    QCOMPARE(textOf(*run, rowName("downloadState", first, 3)), QString("En pause"));
    // Narrow rows name their actions in words.
    QTRY_VERIFY(shownNamed(*run, rowName("resumeButton", first, 3)));
    QCOMPARE(textOf(*run, rowName("resumeButton", first, 3)), QString("Reprendre"));
    QTest::mouseMove(run->window, QPoint(400, 700));
    QTest::qWait(300);
    snap(*run, "downloads-narrow");

    clickNamed(*run, rowName("cancelButton", first, 3));
    QTRY_VERIFY(!queue->entry(first.slug, 3).has_value());
    clickNamed(*run, rowName("removeButton", first, 1));
    QTRY_VERIFY(shownNamed(*run, "downloadsEmpty"));
}

QTEST_MAIN(TstDownloadsWindow)
#include "downloads_flows.moc"
