// The reader in an offline session (a kept sign-in, the service unreachable since the
// start): a chapter that is not downloaded says "Hors ligne" at once instead of waiting on
// the service and the chapter's site, and asks neither of them; a downloaded one has its
// place restored from the device at once, and page turns made while the work's record is
// still awaited from the service stay.
#include "../library/library_fixture.h"
#include "held_calls.h"
#include "platform/chapter_archive.h"
#include "reader/downloaded_chapters.h"
#include "reader/progress_tracker.h"
#include "screens/reader_screen_state.h"
#include "services/auth_service.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

namespace {

// One chapter kept on the device.
class OneDownload : public reader::DownloadedChapters {
public:
    QString slug;
    int chapter = 0;
    QString path;
    bool isDownloaded(const QString& s, int c) const override { return s == slug && c == chapter; }
    QString archiveFor(const QString& s, int c) override { return isDownloaded(s, c) ? path : QString(); }
    void reportDamaged(const QString&, int, const QString&) override { path.clear(); }
};

QString writeArchive(const QString& path, int pages)
{
    ChapterArchiveWriter writer(path);
    writer.open();
    for (int i = 0; i < pages; ++i) {
        QImage image(QSize(40, 60), QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 60, 200, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        writer.addPage(bytes);
    }
    writer.commit(ComicInfo{});
    return path;
}

// A start with a kept sign-in while the service does not answer.
void startOffline(LibraryFixture& f)
{
    await(f.secrets->write("auth_token", "kept.token.r"));
    await(f.prefs->setString(AuthService::kKeptProfileKey, R"({"username":"mina","email":"mina@test.fr"})"));
    await(f.auth().init()); // the service does not answer the token check
    QVERIFY(f.auth().isOffline());
}

} // namespace

class TstReaderOfflineSession : public QObject {
    Q_OBJECT
private slots:
    void chapterNotDownloadedSaysOffline_data();
    void chapterNotDownloadedSaysOffline();
    void downloadedChapterKeepsEarlyPageTurns_data();
    void downloadedChapterKeepsEarlyPageTurns();
};

void TstReaderOfflineSession::chapterNotDownloadedSaysOffline_data()
{
    QTest::addColumn<bool>("offline");
    QTest::newRow("offline session") << true;
    QTest::newRow("signed in, service answering") << false;
}

void TstReaderOfflineSession::chapterNotDownloadedSaysOffline()
{
    QFETCH(bool, offline);
    LibraryFixture f;
    if (offline) {
        startOffline(f);
    } else {
        f.signIn();
        QVERIFY(!f.auth().isOffline());
    }
    f.http->clearRequests();

    ReaderScreenState state;
    state.setRegistry(f.registry.get());
    state.setMangaSlug(QStringLiteral("alpha"));
    state.setCurrentChapter(2);
    await(state._loadChapter());

    QVERIFY(state.hasError());
    const bool saysOffline = state.errorMessage().contains(QStringLiteral("Hors ligne"));
    QVERIFY2(saysOffline == offline, qPrintable(state.errorMessage()));
    // Offline, neither the service nor a site was asked for the chapter; online, the
    // service was (and failed here, having no answer for it).
    const bool askedForTheWork = !f.requestsTo(HttpMethod::Get, "/mangas/alpha").isEmpty();
    QCOMPARE(askedForTheWork, !offline);
}

void TstReaderOfflineSession::downloadedChapterKeepsEarlyPageTurns_data()
{
    QTest::addColumn<int>("kept"); // the page kept on the device for the chapter (-1: none)
    QTest::newRow("no place kept") << -1;
    QTest::newRow("a place kept") << 2;
}

void TstReaderOfflineSession::downloadedChapterKeepsEarlyPageTurns()
{
    QFETCH(int, kept);
    LibraryFixture f;
    startOffline(f);
    f.api().setNetworkDelay(0ms);
    // The work's record is asked of the service, which does not answer until let go.
    const auto heldDetails = std::make_shared<HeldCalls>();
    heldDetails->hold();
    f.http->holdRequests(QStringLiteral("/mangas/alpha"), heldDetails);
    await(f.prefs->setString(QStringLiteral("readingDirection"), QStringLiteral("ltr")));
    if (kept >= 0) {
        Json entry = Json::object();
        entry["manga"] = Json{{"slug", "alpha"}, {"title", "Alpha"}, {"cover", ""}};
        entry["currentChapter"] = 2;
        entry["currentPage"] = kept;
        entry["totalPages"] = 6;
        entry["readingProgress"] = kept * 100 / 6;
        await(f.prefs->setString(ProgressTracker::kCurrentKey, dumpJson(entry)));
    }
    QTemporaryDir dir;
    auto downloads = std::make_shared<OneDownload>();
    downloads->slug = QStringLiteral("alpha");
    downloads->chapter = 2;
    downloads->path = writeArchive(dir.filePath(QStringLiteral("alpha/chapitre-2.cbz")), 6);

    ReaderScreenState state;
    state.setRegistry(f.registry.get());
    state.setDownloadedChapters(downloads);
    state.setMangaSlug(QStringLiteral("alpha"));
    state.setCurrentChapter(2);
    await(state._loadUserSettings());
    QCOMPARE(state.readingDirection(), QStringLiteral("ltr"));
    bool loaded = false;
    [](ReaderScreenState& s, bool& done) -> QCoro::Task<void> {
        co_await s._loadChapter();
        done = true;
    }(state, loaded);

    // The pages are there, the record still awaited: the kept place is already shown.
    QTRY_COMPARE(heldDetails->waiting(), 1);
    QCOMPARE(state.totalPages(), 6);
    const int start = std::max(kept, 0);
    QCOMPARE(state.currentPage(), start);
    state._goToNextPage();
    state._goToNextPage();
    QCOMPARE(state.currentPage(), start + 2);

    // The service never answers: the load ends without taking the turns back.
    heldDetails->stopHolding();
    heldDetails->releaseAll();
    QTRY_VERIFY(loaded);
    QVERIFY(!state.hasError());
    QCOMPARE(state.currentPage(), start + 2);
}

QTEST_MAIN(TstReaderOfflineSession)
#include "tst_reader_offline_session.moc"
