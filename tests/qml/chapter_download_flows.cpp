// Downloads started where a work is shown, in the real (offscreen) window against the
// reference service: a chapter card of the details page downloads its chapter with a
// click or with the keyboard and turns into the "done" icon; the details dialog's
// "Télécharger les chapitres non lus" queues the chapters from the one in progress; the
// reader's bar downloads the chapter shown and then shows its state.
#include "async_test.h"
#include "catalogue/manga_value.h"
#include "downloads/chapter_downloads.h"
#include "models/manga.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "reference_server.h"
#include "screens/reader_screen_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/download_queue.h"
#include "services/reading_history.h"
#include "window_driver.h"

#include <QQmlContext>
#include <QQmlProperty>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

QString accessibleName(QObject* item)
{
    return item ? QQmlProperty(item, "Accessible.name", qmlContext(item)).read().toString() : QStringLiteral("(absent)");
}

// The control of a ChapterDownloadControl and its state icon.
QQuickItem* controlOf(QQuickItem* download) { return download ? download->findChild<QQuickItem*>("downloadControl") : nullptr; }
QQuickItem* indicatorOf(QQuickItem* download)
{
    return download ? download->findChild<QQuickItem*>("downloadIndicator") : nullptr;
}

QString downloadState(AppRun& run, const QString& name)
{
    QObject* o = run.find(name);
    return o ? o->property("downloadState").toString() : QStringLiteral("(absent)");
}

} // namespace

class TstChapterDownloadWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void detailsPageDownloadsAChapter();
    void dialogQueuesTheUnreadChapters();
    void readerBarDownloadsTheChapterShown();

private:
    std::unique_ptr<AppRun> signedIn();
    Manga work(const QString& slug) const
    {
        for (const Manga& m : m_catalogue)
            if (m.slug == slug)
                return m;
        return m_catalogue.value(0);
    }

    std::unique_ptr<ReferenceServer> m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    std::shared_ptr<MemorySecretStore> m_secrets = std::make_shared<MemorySecretStore>();
    QList<Manga> m_catalogue;
    const QString m_email = QStringLiteral("yann@exemple.test");
    const QString m_password = QStringLiteral("Kestrova1!");
};

void TstChapterDownloadWindow::initTestCase()
{
    if (!ReferenceServer::isAvailable())
        QSKIP("the reference service is not built");
    m_server = std::make_unique<ReferenceServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    BuildConfig::setInstance(m_server->config());
    m_home = std::make_unique<QTemporaryDir>();
    prepareApplicationLook(":/assets/fonts");

    ApiService api(std::shared_ptr<HttpClient>(QtHttpClient::createDefault()),
                   std::make_shared<MemoryPreferenceStore>(), m_server->config());
    await(api.registerUser("yann", m_email, m_password));
    m_catalogue = await(api.getAllManga());
    QVERIFY(!m_catalogue.isEmpty());
}

// A fresh preference file (and so an empty download queue) for each flow.
std::unique_ptr<AppRun> TstChapterDownloadWindow::signedIn()
{
    static int runs = 0;
    const QString prefs = m_home->filePath(QStringLiteral("run%1/preferences.json").arg(++runs));
    QDir().mkpath(QFileInfo(prefs).absolutePath());
    return startSignedIn(fileBackedPlatform(prefs, m_secrets), m_email, m_password);
}

void TstChapterDownloadWindow::detailsPageDownloadsAChapter()
{
    auto run = signedIn();
    DownloadQueue* queue = run->startup->registry()->downloads();
    QVERIFY(queue);
    const Manga manga = work("one-piece");
    run->startup->app()->router()->go("/home/manga/" + manga.slug);
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("mangaDetailsScreen")), 10000);
    QQuickItem* list = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((list = run->item("detailsChapterList")) && isShown(list), 10000);
    QTRY_VERIFY(isShown(run->item("downloadAllButton")));
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, 0), Q_ARG(int, 1 /* Center */));

    // Chapter 1: the control, named for it; a click queues it.
    QQuickItem* row = nullptr;
    QTRY_VERIFY((row = run->item("chapterDownload1")) && isShown(row));
    QCOMPARE(accessibleName(controlOf(row)), QString("Télécharger le chapitre 1"));
    QVERIFY(isShown(controlOf(row)));
    QVERIFY(!isShown(indicatorOf(row)));
    click(*run, row);
    QVERIFY(queue->entry(manga.slug, 1).has_value());
    QCOMPARE(run->location(), "/home/manga/" + manga.slug); // the card itself did not open the reader

    // Its row follows the download until the archive is in place.
    QTRY_VERIFY(!isShown(controlOf(row)));
    QVERIFY(isShown(indicatorOf(row)));
    QTRY_COMPARE_WITH_TIMEOUT(downloadState(*run, "chapterDownload1"), QString("done"), 30000);
    QVERIFY(queue->isDownloaded(manga.slug, 1));
    QCOMPARE(accessibleName(indicatorOf(row)), QString("Chapitre 1 téléchargé"));

    // Chapter 2 with the keyboard: Tab reaches the chapter list (the rows' controls are no
    // Tab stops of their own), Down makes chapter 2 current and T downloads it.
    QQuickItem* chapterList = run->item("detailsChapterList");
    QVERIFY(chapterList);
    bool reached = false;
    for (int i = 0; i < 60 && !reached; ++i) {
        key(*run, Qt::Key_Tab);
        reached = chapterList->hasActiveFocus();
        QVERIFY2(!controlOf(run->item("chapterDownload2"))->hasActiveFocus(), "a row's control is no Tab stop");
    }
    QVERIFY2(reached, "Tab reaches the chapter list");
    QCOMPARE(chapterList->property("currentIndex").toInt(), 0);
    key(*run, Qt::Key_Down);
    QCOMPARE(chapterList->property("currentIndex").toInt(), 1);
    key(*run, Qt::Key_T);
    QVERIFY(queue->entry(manga.slug, 2).has_value());
    QTRY_COMPARE_WITH_TIMEOUT(downloadState(*run, "chapterDownload2"), QString("done"), 30000);
    QCOMPARE(accessibleName(indicatorOf(run->item("chapterDownload2"))), QString("Chapitre 2 téléchargé"));
    snap(*run, "details-page-downloads");
    QCOMPARE(queue->entries().size(), 2);
}

void TstChapterDownloadWindow::dialogQueuesTheUnreadChapters()
{
    auto run = signedIn();
    ServiceRegistry* services = run->startup->registry();
    DownloadQueue* queue = services->downloads();
    const Manga manga = work("one-piece");
    const int last = int(manga.chapterCount);
    QVERIFY(last > 3);
    // Read up to the chapter before the last, as the local history tells.
    const QString history = QStringLiteral(R"([{"mangaSlug":"%1","currentChapter":%2,"chapter":%2}])").arg(manga.slug).arg(last - 1);
    await(services->preferences()->setString(ReadingHistory::kKey, history));

    QObject* root = run->find("kestrovaApp");
    QVERIFY(root);
    QVERIFY(QMetaObject::invokeMethod(root, "showMangaDetails", Q_ARG(QVariant, mangaToVariant(manga))));
    QObject* dialog = nullptr;
    QTRY_VERIFY((dialog = run->find("mangaDetailsDialog")) != nullptr);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QObject* state = dialog->property("state").value<QObject*>();
    QTRY_VERIFY_WITH_TIMEOUT(state->property("lastReadKnown").toBool(), 10000);
    QCOMPARE(state->property("lastReadChapter").toLongLong(), qint64(last - 1));

    // The buttons end the list's header: scrolled so that the first row is at the bottom.
    QMetaObject::invokeMethod(run->item("dialogBody"), "positionViewAtIndex", Q_ARG(int, 0), Q_ARG(int, 2 /* End */));
    clickNamed(*run, "downloadUnreadButton");
    QList<int> queued;
    for (const DownloadEntry& e : queue->entries())
        queued << e.chapter;
    QCOMPARE(queued, (QList<int>{last - 1, last}));

    // The rows of those chapters show their download, the others still offer it.
    auto* rows = state->property("chapters").value<QAbstractItemModel*>();
    QVERIFY(rows);
    auto stateOf = [rows](int chapter) {
        return rows->data(rows->index(chapter - 1, 0), ChapterDownloadModel::DownloadStateRole).toString();
    };
    QVERIFY(stateOf(last) != "none");
    QVERIFY(stateOf(last - 1) != "none");
    QCOMPARE(stateOf(last - 2), QString("none"));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(last), QString("done"), 30000);
    QMetaObject::invokeMethod(run->item("dialogBody"), "positionViewAtEnd");
    QTRY_COMPARE_WITH_TIMEOUT(downloadState(*run, QStringLiteral("chapterDownload%1").arg(last)), QString("done"), 10000);
    QCOMPARE(accessibleName(indicatorOf(run->item(QStringLiteral("chapterDownload%1").arg(last)))),
             QStringLiteral("Chapitre %1 téléchargé").arg(last));
    snap(*run, "details-dialog-downloads");
    queue->cancelAll();
}

void TstChapterDownloadWindow::readerBarDownloadsTheChapterShown()
{
    auto run = signedIn();
    DownloadQueue* queue = run->startup->registry()->downloads();
    const Manga manga = work("one-piece");
    run->startup->app()->router()->go("/reader/" + manga.slug + "/3");
    ReaderScreenState* reader = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((reader = qobject_cast<ReaderScreenState*>(run->find("readerState"))) && !reader->isLoading(),
                             20000);
    QVERIFY2(!reader->hasError(), qPrintable(reader->errorMessage()));

    QQuickItem* bar = nullptr;
    QTRY_VERIFY((bar = run->item("readerDownloadControl")) && isShown(bar));
    QCOMPARE(accessibleName(controlOf(bar)), QString("Télécharger ce chapitre"));
    click(*run, bar);
    QVERIFY(queue->entry(manga.slug, 3).has_value());
    QTRY_COMPARE_WITH_TIMEOUT(bar->property("downloadState").toString(), QString("done"), 30000);
    QVERIFY(isShown(indicatorOf(bar)));
    QCOMPARE(accessibleName(indicatorOf(bar)), QString("Chapitre 3 téléchargé"));
    QTest::mouseMove(run->window, QPoint(700, 300)); // no tooltip in the picture
    QTest::qWait(300);
    snap(*run, "reader-bar-download");
    QCOMPARE(run->location(), "/reader/" + manga.slug + "/3");
}

QTEST_MAIN(TstChapterDownloadWindow)
#include "chapter_download_flows.moc"
