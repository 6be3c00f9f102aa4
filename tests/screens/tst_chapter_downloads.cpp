// Downloads started from a work's details (the dialog and the page) over a real download
// queue and a scripted site: which chapters each button queues, chapters never queued
// twice, a full disk, and each chapter row following its download's state row by row.
#include "../library/library_fixture.h"
#include "catalogue/manga_value.h"
#include "downloads/chapter_downloads.h"
#include "screens/manga_details_dialog_state.h"
#include "screens/manga_details_screen_state.h"
#include "services/download_queue.h"

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

namespace {

const QString kSite = QStringLiteral("https://site.test");
const QString kSlug = QStringLiteral("aube");
// serveWork answers this path with an empty progress list, so the server adds no reading progress.
const QString kProgressPath = QStringLiteral("/users/mangas/reading-progress");

QByteArray pageImage(int n)
{
    // Each page gets its own hue: pages 1, 2 and 3 give 53, 106 and 159, so every page of a
    // chapter yields different PNG bytes.
    QImage image(24, 32, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 53) % 360, 180, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The chapter page lists `pages` images; with `brokenLast` the last one is missing.
void serveChapter(FakeHttpClient& http, int chapter, int pages, bool brokenLast = false)
{
    QByteArray html = "<html><body>";
    for (int p = 1; p <= pages; ++p)
        html += QStringLiteral("<img class=\"chapter-img\" src=\"%1/img/%2/%3\">").arg(kSite).arg(chapter).arg(p).toUtf8();
    html += "</body></html>";
    http.on(HttpMethod::Get, kSite + QStringLiteral("/manga/%1/chapitre/%2").arg(kSlug).arg(chapter),
            [html](const HttpRequest&) { return FakeHttpClient::response(200, html, "text/html; charset=utf-8"); });
    for (int p = 1; p <= pages; ++p) {
        const QByteArray bytes = pageImage(p);
        // Only the last page of a chapter answers 404; the earlier pages still succeed.
        const bool missing = brokenLast && p == pages;
        http.on(HttpMethod::Get, kSite + QStringLiteral("/img/%1/%2").arg(chapter).arg(p), [bytes, missing](const HttpRequest&) {
            return missing ? FakeHttpClient::response(404, "absent", "text/plain")
                           : FakeHttpClient::response(200, bytes, "image/png");
        });
    }
}

QString workExtra()
{
    return QStringLiteral("\"chapterUrlPattern\":\"%1/manga/%2/chapitre/{chapter}\"").arg(kSite, kSlug);
}

// The library services plus a download queue on the scripted site, in a temp folder.
struct DownloadsFixture {
    // Holds the download folder, which is removed together with the fixture.
    QTemporaryDir dir;
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    // The queue gets its own store, kept apart from the preferences the library services share.
    std::shared_ptr<MemoryPreferenceStore> queueStore = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<CountingPreferenceStore> prefs = std::make_shared<CountingPreferenceStore>();
    std::unique_ptr<ServiceRegistry> registry;
    DownloadQueue* queue = nullptr;

    explicit DownloadsFixture(qint64 freeBytes = 8LL * 1024 * 1024 * 1024)
    {
        BuildConfig c = BuildConfig::defaults();
        c.apiBase = kLibraryApi;
        c.primaryBase = kSite;
        c.primaryHost = QStringLiteral("site.test");
        BuildConfig::setInstance(c);
        http->onJson(HttpMethod::Get, kLibraryApi + "/health", 200, R"({"status":"ok"})");
        DownloadQueue::Options o;
        o.folder = dir.filePath(QStringLiteral("downloads"));
        // One retry with 10–20 ms backoff lets a chapter with a missing page reach the failed
        // state quickly.
        o.retry.retries = 1;
        o.retry.backoff = 10ms;
        o.retry.maxBackoff = 20ms;
        o.minFreeBytes = 1024 * 1024;
        // The factory returns the same scripted client on every call.
        auto downloads = std::make_unique<DownloadQueue>(queueStore, [h = http] { return h; }, c, o);
        // The free space comes from freeBytes, whatever the real disk holds.
        downloads->setFreeSpaceProbe([freeBytes](const QString&) { return freeBytes; });
        // The pointer is taken before ownership moves into the registry.
        queue = downloads.get();
        ServiceRegistry::Services s;
        s.http = http;
        s.preferences = prefs;
        s.secrets = std::make_shared<MemorySecretStore>();
        s.storage = std::make_shared<StorageService>(prefs, s.secrets);
        s.api = std::make_shared<ApiService>(http, prefs, c);
        s.bookmarks = std::make_unique<BookmarksService>(prefs);
        s.settings = std::make_unique<SettingsService>(prefs);
        s.auth = std::make_unique<AuthService>(*s.api, *s.storage);
        s.downloads = std::move(downloads);
        registry = std::make_unique<ServiceRegistry>(std::move(s));
        await(registry->auth()->init());
        // Tests start only after the bookmarks service has finished loading.
        QTRY_VERIFY(!registry->bookmarksService()->isLoading());
    }
    ~DownloadsFixture()
    {
        // Resetting here, in the body, lets the wait below run while the temp folder and the HTTP
        // client still exist, since members are destroyed only after the body.
        registry.reset();
        QTest::qWait(100); // requests of a stopped run end by themselves
    }

    void serveWork(int chapters)
    {
        // Scripts both the work details and an empty progress list.
        http->onJson(HttpMethod::Get, kLibraryApi + "/mangas/" + kSlug, 200,
                     "{\"success\":true,\"manga\":" + mangaJson(kSlug, "Aube", chapters, workExtra()) + "}");
        http->onJson(HttpMethod::Get, kLibraryApi + kProgressPath, 200, R"({"success":true,"progress":[]})");
    }
    QVariant record(int chapters) const
    {
        // Builds the same JSON as the server answer and turns it into the variant form that the
        // dialog takes.
        return mangaToVariant(Manga::fromJson(parseJson(mangaJson(kSlug, "Aube", chapters, workExtra()))));
    }
    QList<int> queued() const
    {
        QList<int> out;
        for (const DownloadEntry& e : queue->entries())
            if (e.slug == kSlug)
                out << e.chapter;
        // Sorted, so comparisons ignore the order in which the queue holds entries.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The details page with its work fetched and its progress lookup ended.
std::unique_ptr<MangaDetailsScreenState> openPage(DownloadsFixture& f)
{
    auto page = std::make_unique<MangaDetailsScreenState>();
    page->setRegistry(f.registry.get());
    page->setMangaId(kSlug);
    // The spy exists before the load starts, so a signal emitted during the await is still
    // counted; the wait runs only if it has not come yet.
    QSignalSpy looked(page.get(), &MangaDetailsScreenState::readingProgressLoaded);
    await(page->_loadMangaDetails());
    if (looked.count() == 0)
        looked.wait(5000);
    return page;
}

// The details dialog on the record with its last-chapter lookup ended.
std::unique_ptr<MangaDetailsDialogState> openDialog(DownloadsFixture& f, int chapters)
{
    auto dialog = std::make_unique<MangaDetailsDialogState>();
    dialog->setRegistry(f.registry.get());
    dialog->setManga(f.record(chapters));
    await(dialog->lookupTask());
    return dialog;
}

QString rowState(QAbstractItemModel& model, int chapter)
{
    // Chapter n is row n − 1.
    return model.data(model.index(chapter - 1, 0), ChapterDownloadModel::DownloadStateRole).toString();
}
QString rowName(QAbstractItemModel& model, int chapter)
{
    return model.data(model.index(chapter - 1, 0), ChapterDownloadModel::DownloadNameRole).toString();
}

} // namespace

class TstChapterDownloads : public QObject {
    Q_OBJECT
private slots:
    void unreadChaptersFollowTheReadButton_data();
    void unreadChaptersFollowTheReadButton();
    void unreadWaitsForTheLookup();
    void chaptersAreNeverQueuedTwice();
    void fullDiskQueuesNothing();
    void rowsFollowTheirDownload();
    void singleChapterStatus();
};

void TstChapterDownloads::unreadChaptersFollowTheReadButton_data()
{
    QTest::addColumn<int>("chapters");
    QTest::addColumn<QByteArray>("cache"); // reading history; "" when absent
    QTest::addColumn<QList<int>>("queued");
    QTest::addColumn<QString>("message");

    // Chapters start at 1; with no history every chapter counts as unread.
    QTest::newRow("no progress: every chapter")
        << 5 << QByteArray() << QList<int>{1, 2, 3, 4, 5} << "5 chapitres ajoutés aux téléchargements";
    // Two history shapes appear: a nested manga slug with currentChapter, and a flat mangaSlug
    // with chapter; both are expected to be read.
    QTest::newRow("mid-way: the chapter in progress and after")
        << 5 << QByteArray(R"([{"manga":{"slug":"aube"},"currentChapter":3}])") << QList<int>{3, 4, 5}
        << "3 chapitres ajoutés aux téléchargements";
    QTest::newRow("another work's progress counts for nothing")
        << 4 << QByteArray(R"([{"mangaSlug":"zenith","chapter":3}])") << QList<int>{1, 2, 3, 4}
        << "4 chapitres ajoutés aux téléchargements";
    // Progress on the last chapter queues just that one, with the singular message.
    QTest::newRow("last chapter reached: that one only")
        << 5 << QByteArray(R"([{"mangaSlug":"aube","chapter":5}])") << QList<int>{5}
        << "1 chapitre ajouté aux téléchargements";
    // Progress beyond the work queues nothing, and the message kind becomes "primary".
    QTest::newRow("progress past the last chapter: nothing")
        << 5 << QByteArray(R"([{"mangaSlug":"aube","chapter":9}])") << QList<int>{} << "Aucun chapitre à télécharger";
}

// The page and the dialog queue the same chapters for the same progress.
void TstChapterDownloads::unreadChaptersFollowTheReadButton()
{
    QFETCH(int, chapters);
    QFETCH(QByteArray, cache);
    QFETCH(QList<int>, queued);
    QFETCH(QString, message);

    for (const bool dialogView : {false, true}) {
        // A fresh fixture per view starts each run with an empty queue.
        DownloadsFixture f;
        f.serveWork(chapters);
        if (!cache.isEmpty())
            await(f.prefs->setString(ReadingHistory::kKey, QString::fromUtf8(cache)));
        std::unique_ptr<QObject> view;
        if (dialogView) {
            auto dialog = openDialog(f, chapters);
            QVERIFY(dialog->lastReadKnown());
            QVERIFY(dialog->canDownload());
            view = std::move(dialog);
        } else {
            auto page = openPage(f);
            QVERIFY(page->progressKnown());
            QVERIFY(page->canDownload());
            view = std::move(page);
        }
        // The string-based signal lets one spy work on either view through a plain QObject.
        QSignalSpy messages(view.get(), SIGNAL(messageRequested(QString, QString, int)));
        // Called by name because the view is held as a QObject; invokeMethod returns false if no
        // such invokable exists.
        QVERIFY(QMetaObject::invokeMethod(view.get(), "downloadUnreadChapters"));
        QCOMPARE(f.queued(), queued);
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.first().at(0).toString(), message);
        QCOMPARE(messages.first().at(1).toString(), queued.isEmpty() ? QString("primary") : QString("success"));
    }
}

// Before the progress is known, "non lus" would mean every chapter: nothing is queued yet.
void TstChapterDownloads::unreadWaitsForTheLookup()
{
    DownloadsFixture f;
    f.serveWork(6);
    // The history says chapter 4 of 6, so the unread chapters are 4 to 6.
    await(f.prefs->setString(ReadingHistory::kKey, R"([{"mangaSlug":"aube","chapter":4}])"));
    MangaDetailsDialogState dialog;
    dialog.setRegistry(f.registry.get());
    dialog.setManga(f.record(6));
    // Without the lookupTask await, the dialog has no progress yet.
    QVERIFY(!dialog.lastReadKnown());
    dialog.downloadUnreadChapters();
    QCOMPARE(f.queued(), QList<int>{});

    MangaDetailsScreenState page;
    page.setRegistry(f.registry.get());
    page.setMangaId(kSlug);
    QSignalSpy looked(&page, &MangaDetailsScreenState::readingProgressLoaded);
    await(page._loadMangaDetails()); // the lookup is started, not awaited
    // After the await the lookup may already be done; the empty-queue check applies only when it
    // is not.
    if (!page.progressKnown()) {
        page.downloadUnreadChapters();
        QCOMPARE(f.queued(), QList<int>{});
    }
    QVERIFY(looked.count() == 1 || looked.wait(5000));
    page.downloadUnreadChapters();
    QCOMPARE(f.queued(), (QList<int>{4, 5, 6}));

    // A work without chapters offers no download at all.
    DownloadsFixture empty;
    // Zero chapters: neither "all" nor a single chapter queues anything or posts a message.
    empty.serveWork(0);
    auto none = openPage(empty);
    QVERIFY(!none->canDownload());
    QSignalSpy messages(none.get(), &MangaDetailsScreenState::messageRequested);
    none->downloadAllChapters();
    none->downloadChapter(1);
    QCOMPARE(messages.count(), 0);
    QVERIFY(empty.queue->entries().isEmpty());
}

void TstChapterDownloads::chaptersAreNeverQueuedTwice()
{
    DownloadsFixture f;
    f.serveWork(4);
    serveChapter(*f.http, 1, 2);
    auto page = openPage(f);
    QSignalSpy messages(page.get(), &MangaDetailsScreenState::messageRequested);

    // Chapter 1 downloaded, chapter 3 waiting (paused so that it stays queued).
    page->downloadChapter(1);
    QTRY_VERIFY_WITH_TIMEOUT(f.queue->isDownloaded(kSlug, 1), 5000);
    // With one slot, chapter 3 stays waiting long enough to be paused.
    f.queue->setMaxConcurrentChapters(1);
    page->downloadChapter(3);
    QVERIFY(f.queue->pause(kSlug, 3));
    QCOMPARE(f.queued(), (QList<int>{1, 3}));

    // "Tous": only the two others join; the queue keeps one entry per chapter.
    messages.clear();
    page->downloadAllChapters();
    // Only chapters 2 and 4 are added; the message counts just these new ones.
    QCOMPARE(f.queued(), (QList<int>{1, 2, 3, 4}));
    QCOMPARE(f.queue->entries().size(), 4);
    QCOMPARE(messages.last().at(0).toString(), QString("2 chapitres ajoutés aux téléchargements"));
    QCOMPARE(f.queue->entry(kSlug, 3)->state, DownloadState::Paused); // left as it was

    // Again, from the dialog or one row: nothing new, and the message says why.
    auto dialog = openDialog(f, 4);
    QSignalSpy dialogMessages(dialog.get(), &MangaDetailsDialogState::messageRequested);
    dialog->downloadAllChapters();
    dialog->downloadChapter(1);
    QCOMPARE(f.queue->entries().size(), 4);
    QCOMPARE(dialogMessages.count(), 2);
    for (const auto& m : dialogMessages) {
        QCOMPARE(m.at(0).toString(), QString("Ces chapitres sont déjà téléchargés ou en attente"));
        QCOMPARE(m.at(1).toString(), QString("primary"));
    }
    // A chapter outside the work is not a chapter to download.
    dialog->downloadChapter(0);
    dialog->downloadChapter(5);
    QCOMPARE(dialogMessages.count(), 2);
    QCOMPARE(f.queue->entries().size(), 4);
}

void TstChapterDownloads::fullDiskQueuesNothing()
{
    // 1000 bytes is below the 1 MiB floor, so the queue refuses and its refusal text becomes the
    // error message.
    DownloadsFixture f(/*freeBytes*/ 1000);
    f.serveWork(3);
    auto dialog = openDialog(f, 3);
    QSignalSpy messages(dialog.get(), &MangaDetailsDialogState::messageRequested);
    dialog->downloadAllChapters();
    QVERIFY(f.queue->entries().isEmpty());
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first().at(1).toString(), QString("error"));
    QVERIFY(!messages.first().at(0).toString().isEmpty());
    QCOMPARE(messages.first().at(0).toString(), f.queue->lastRefusal());
    // A refused chapter's row stays on its plain download control.
    QCOMPARE(rowState(*dialog->chapters(), 1), QString("none"));
}

void TstChapterDownloads::rowsFollowTheirDownload()
{
    DownloadsFixture f;
    f.serveWork(3);
    // The 40 ms delay and one request per site make page counts show up one at a time.
    f.http->setDelay(40ms);
    f.queue->setMaxRequestsPerSite(1); // pages arrive one by one
    serveChapter(*f.http, 1, 3);
    // Chapter 2's second page answers 404, so it fails even after the retry.
    serveChapter(*f.http, 2, 2, /*brokenLast*/ true);
    auto page = openPage(f);
    auto dialog = openDialog(f, 3);
    for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(page->chapters()),
                                      static_cast<QAbstractItemModel*>(dialog->chapters())}) {
        for (int n = 1; n <= 3; ++n) {
            QCOMPARE(rowState(*model, n), QString("none"));
            QCOMPARE(rowName(*model, n), QString("Télécharger le chapitre %1").arg(n));
        }
    }
    // The dialog's rows keep their reading marks beside the download roles.
    QCOMPARE(dialog->chapters()->roleNames().value(ChapterListModel::IsCurrentRole), QByteArray("isCurrent"));
    QCOMPARE(dialog->chapters()->roleNames().value(ChapterDownloadModel::DownloadStateRole), QByteArray("downloadState"));

    // Chapter 1: every state it passes through, told to its row only.
    ChapterDownloadModel& rows = *page->chapters();
    QStringList seen;
    QSet<int> touched;
    // Records every row touched (1-based), then follows only chapter 1, at row 0, noting a "+"
    // when it is part-way; repeats of the same text are dropped.
    connect(&rows, &QAbstractItemModel::dataChanged, &rows, [&](const QModelIndex& from, const QModelIndex& to) {
        for (int r = from.row(); r <= to.row(); ++r)
            touched << r + 1;
        if (from.row() > 0)
            return;
        const double progress = rows.data(rows.index(0), ChapterDownloadModel::DownloadProgressRole).toDouble();
        QVERIFY(progress >= 0 && progress <= 1);
        const bool partway = rowState(rows, 1) == "running" && progress > 0 && progress < 1;
        if (partway) // the name says how far it is
            QVERIFY2(QRegularExpression("^Chapitre 1 en cours de téléchargement, [12]/3 pages$").match(rowName(rows, 1)).hasMatch(),
                     qPrintable(rowName(rows, 1)));
        const QString text = rowState(rows, 1) + (partway ? "+" : "");
        if (seen.isEmpty() || seen.last() != text)
            seen << text;
    });
    page->downloadChapter(1);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(rows, 1), QString("done"), 10000);
    QCOMPARE(seen.first(), QString("waiting"));
    QVERIFY2(seen.contains("running+"), qPrintable(seen.join(' '))); // a page count and a part of it
    QCOMPARE(seen.last(), QString("done"));
    // Only chapter 1's row was ever reported changed.
    QCOMPARE(touched, QSet<int>{1});
    QCOMPARE(rowName(rows, 1), QString("Chapitre 1 téléchargé"));
    QCOMPARE(rows.data(rows.index(0), ChapterDownloadModel::DownloadProgressRole).toDouble(), 1.0);
    QCOMPARE(rowState(*dialog->chapters(), 1), QString("done")); // the dialog's rows too

    // Chapter 2 fails: the row says so with the reason.
    dialog->downloadChapter(2);
    QTRY_COMPARE_WITH_TIMEOUT(rowState(rows, 2), QString("failed"), 10000);
    const QString failure = rowName(rows, 2);
    QVERIFY2(failure.startsWith("Échec du téléchargement du chapitre 2: ")
                 && failure.size() > QString("Échec du téléchargement du chapitre 2: ").size(),
             qPrintable(failure));

    // Chapter 3 waits behind a slot, is paused, then cancelled: back to the control.
    f.queue->setMaxConcurrentChapters(1);
    // The retried chapter 2 takes the single slot, so chapter 3 waits.
    QVERIFY(f.queue->retry(kSlug, 2));
    page->downloadChapter(3);
    QVERIFY(f.queue->pause(kSlug, 3));
    QCOMPARE(rowState(rows, 3), QString("paused"));
    QCOMPARE(rowName(rows, 3), QString("Téléchargement du chapitre 3 en pause"));
    QVERIFY(f.queue->resume(kSlug, 3));
    QCOMPARE(rowName(rows, 3), QString("Chapitre 3 en attente de téléchargement"));
    QVERIFY(f.queue->cancel(kSlug, 3));
    // Cancelling removes the entry, and the row returns to its download label.
    QCOMPARE(rowState(rows, 3), QString("none"));
    QCOMPARE(rowName(rows, 3), QString("Télécharger le chapitre 3"));

    // Another work's chapter with the same number leaves these rows alone.
    touched.clear();
    DownloadRequest other;
    other.slug = "zenith";
    other.chapter = 3;
    other.workTitle = "Zénith";
    other.chapterUrlPattern = kSite + "/manga/zenith/chapitre/{chapter}";
    QCOMPARE(f.queue->enqueue(other), DownloadQueue::EnqueueResult::Queued);
    QVERIFY(f.queue->pause("zenith", 3));
    // Rows match on slug as well as chapter number, so zenith's chapter 3 reaches none of them.
    QCOMPARE(touched, QSet<int>{});
    QCOMPARE(rowState(rows, 3), QString("none"));
}

// The reader's control: one chapter's state, following its slug and chapter.
void TstChapterDownloads::singleChapterStatus()
{
    DownloadsFixture f;
    f.queue->setMaxConcurrentChapters(1);
    ChapterDownloadStatus status;
    // Needs both a queue and a chapter before offering a download.
    QVERIFY(!status.canDownload()); // no queue, no chapter
    status.setQueueObject(f.queue);
    status.setSlug(kSlug);
    status.setChapter(2);
    QVERIFY(status.canDownload());
    QCOMPARE(status.state(), QString("none"));

    QSignalSpy changed(&status, &ChapterDownloadStatus::changed);
    DownloadRequest r;
    r.slug = kSlug;
    r.workTitle = "Aube";
    r.chapterUrlPattern = kSite + "/manga/aube/chapitre/{chapter}";
    r.chapter = 1;
    QCOMPARE(f.queue->enqueue(r), DownloadQueue::EnqueueResult::Queued);
    QVERIFY(f.queue->pause(kSlug, 1));
    // Pausing chapter 1 does not notify a status that follows chapter 2.
    QCOMPARE(changed.count(), 0); // another chapter
    r.chapter = 2;
    QCOMPARE(f.queue->enqueue(r), DownloadQueue::EnqueueResult::Queued);
    QVERIFY(f.queue->pause(kSlug, 2));
    QVERIFY(changed.count() > 0);
    QVERIFY(!status.canDownload());
    QCOMPARE(status.state(), QString("paused"));
    // The icon comes from the same helper that maps state names.
    QCOMPARE(status.iconName(), chapter_downloads::iconName("paused"));

    // The reader moves to chapter 1: the status follows.
    status.setChapter(1);
    // Switching chapters rereads the queue: chapter 1 is paused.
    QCOMPARE(status.accessibleName(), QString("Téléchargement du chapitre 1 en pause"));
    QVERIFY(f.queue->cancel(kSlug, 1));
    // After cancel, chapter 1 has no entry and can be downloaded again.
    QVERIFY(status.canDownload());
    QCOMPARE(status.accessibleName(), QString("Télécharger le chapitre 1"));
}

QTEST_MAIN(TstChapterDownloads)
#include "tst_chapter_downloads.moc"
