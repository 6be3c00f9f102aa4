// The downloads page's state over a real download queue and a scripted site: the list
// grouped by work and kept in step with the queue row by row (never reset while it
// runs), the actions on one chapter and on all, the space figures in French units, and
// the empty view.
#include "async_test.h"
#include "downloads/download_list_model.h"
#include "fake_http_client.h"
#include "screens/downloads_screen_state.h"
#include "services/download_queue.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

namespace {

const QString kSite = QStringLiteral("https://site.test");

// Base address of the scripted site; siteConfig() makes it the primary base, and every chapter
// page, image URL and request pattern below is built on it.
QByteArray pageImage(int n)
{
    // Each page is a small PNG whose hue comes from its number: (n * 53) % 360 gives 53 for page
    // 1, 106 for page 2 and 11 for page 7. Pages therefore differ in their bytes, and every image
    // is a real PNG.
    QImage image(40, 60, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 53) % 360, 180, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString imageUrl(const QString& slug, int chapter, int page)
{
    return kSite + QStringLiteral("/img/%1/%2/%3").arg(slug).arg(chapter).arg(page);
}

// The chapter page lists `pages` images; `broken`, while true, makes the last one fail.
void serveChapter(FakeHttpClient& http, const QString& slug, int chapter, int pages,
                  std::shared_ptr<bool> broken = nullptr)
{
    // The chapter HTML lists one img tag with class chapter-img per page, in page order.
    QByteArray html = "<html><body>";
    for (int p = 1; p <= pages; ++p)
        html += "<img class=\"chapter-img\" src=\"" + imageUrl(slug, chapter, p).toUtf8() + "\">";
    html += "</body></html>";
    // The address is the one request()'s pattern gives once {chapter} is filled in, for example
    // /manga/aube/chapitre/4.
    http.on(HttpMethod::Get, kSite + QStringLiteral("/manga/%1/chapitre/%2").arg(slug).arg(chapter),
            [html](const HttpRequest&) { return FakeHttpClient::response(200, html, "text/html; charset=utf-8"); });
    for (int p = 1; p <= pages; ++p) {
        // The PNG bytes are made once here, when the route is registered, and copied into the
        // handler, so each request for the page returns the same body.
        const QByteArray bytes = pageImage(p);
        const bool last = p == pages;
        // The handler reads *broken on every request rather than when it is registered. The
        // failure test relies on this: it flips the flag to false and then expects a retry to
        // succeed. A null broken means the last page never fails.
        http.on(HttpMethod::Get, imageUrl(slug, chapter, p), [bytes, last, broken](const HttpRequest&) {
            if (last && broken && *broken)
                return FakeHttpClient::response(404, "absent", "text/plain");
            return FakeHttpClient::response(200, bytes, "image/png");
        });
    }
}

DownloadRequest request(const QString& slug, const QString& title, int chapter)
{
    // The title may be left empty; rowsNameTheirChapterAndActions relies on that to check that the
    // slug is shown in its place.
    DownloadRequest r;
    r.slug = slug;
    r.chapter = chapter;
    r.workTitle = title;
    r.chapterUrlPattern = kSite + QStringLiteral("/manga/") + slug + QStringLiteral("/chapitre/{chapter}");
    return r;
}

BuildConfig siteConfig()
{
    // Starts from the defaults and changes only the primary base and host, so the queue sees
    // site.test as its primary site.
    BuildConfig c = BuildConfig::defaults();
    c.primaryBase = kSite;
    c.primaryHost = QStringLiteral("site.test");
    return c;
}

// Builds a real DownloadQueue over a temporary folder, a fake HTTP client and an in-memory
// preference store, and attaches the page under check to it. A test that never calls
// queue->start() keeps every chapter waiting.
struct PageFixture {
    QTemporaryDir dir;
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    std::shared_ptr<MemoryPreferenceStore> store = std::make_shared<MemoryPreferenceStore>();
    std::unique_ptr<DownloadQueue> queue;
    DownloadsScreenState page;

    // The default of 35 GiB is what emptyViewSaysHowToDownload reads back as "Libre : 35 Go". Each
    // fixture gets its own QTemporaryDir, so archives never leak from one test into another.
    explicit PageFixture(qint64 freeBytes = 35LL * 1024 * 1024 * 1024)
    {
        DownloadQueue::Options o;
        o.folder = dir.filePath(QStringLiteral("downloads"));
        // One retry with 10 to 20 ms of backoff lets a chapter whose last page always fails reach
        // "Échec" well within the 10 s waits.
        o.retry.retries = 1;
        o.retry.backoff = 10ms;
        o.retry.maxBackoff = 20ms;
        o.minFreeBytes = 0;
        // The factory hands back the same shared client on every call, so routes and delays set on
        // f.http after construction still reach the queue.
        queue = std::make_unique<DownloadQueue>(store, [h = http] { return h; }, siteConfig(), o);
        // The probe replaces the disk query with a fixed figure, so the free-space text does not
        // depend on the machine.
        queue->setFreeSpaceProbe([freeBytes](const QString&) { return freeBytes; });
        page.setQueue(queue.get());
    }
    ~PageFixture()
    {
        // The page is detached before the queue is destroyed, so it never holds a pointer to a
        // queue that no longer exists.
        page.setQueue(nullptr);
        queue.reset();
        QTest::qWait(200); // requests of a stopped run end by themselves
    }
    DownloadListModel& model() { return *page.model(); }
    // Reads one role of a row, using a list index on the model's single column.
    QVariant at(int row, DownloadListModel::Role role) { return model().data(model().index(row), role); }
    QString rowKey(int row)
    {
        // For example, "aube#10". keys() joins these in row order, which lets a whole ordering be
        // compared at once.
        return at(row, DownloadListModel::SlugRole).toString() + QLatin1Char('#')
               + at(row, DownloadListModel::ChapterRole).toString();
    }
    QStringList keys()
    {
        QStringList out;
        for (int r = 0; r < model().rowCount(); ++r)
            out << rowKey(r);
        return out;
    }
    QString stateOf(const QString& slug, int chapter)
    {
        // A missing row returns "(absent)" instead of reading row -1, so a QTRY on a state label
        // waits rather than comparing against an invalid index.
        const int row = model().rowOf(slug, chapter);
        return row < 0 ? QStringLiteral("(absent)") : at(row, DownloadListModel::StateLabelRole).toString();
    }
};

} // namespace

class TstDownloadsScreenState : public QObject {
    Q_OBJECT

private slots:
    void sizesInFrenchUnits_data();
    void sizesInFrenchUnits();
    void emptyViewSaysHowToDownload();
    void chaptersAreGroupedByWork();
    void rowsNameTheirChapterAndActions();
    void rowsFollowTheQueueInPlace();
    void failedChapterShowsItsReasonAndRetries();
    void chapterActionsAndTheirAvailability();
    void actionsOnAll();
};

void TstDownloadsScreenState::sizesInFrenchUnits_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // The units are binary (K = 1024). From the rows: below ten, one decimal with a comma ("1,5
    // Ko"); 10239 bytes is 9.999 Ko and rounds to "10 Ko"; from ten up the value is whole (12.6 Mo
    // gives "13 Mo"); a ",0" is dropped (1.02 Go gives "1 Go"); 1023 stays in bytes.
    const qint64 K = 1024, M = K * K, G = M * K;
    QTest::newRow("nothing") << qint64(0) << "0 o";
    QTest::newRow("bytes") << qint64(1023) << "1023 o";
    QTest::newRow("one kilo") << K << "1 Ko";
    QTest::newRow("a kilo and a half") << K + K / 2 << "1,5 Ko";
    QTest::newRow("just under ten kilos rounds up") << 10 * K - 1 << "10 Ko";
    QTest::newRow("whole above ten") << qint64(12.6 * M) << "13 Mo";
    QTest::newRow("hundreds of megas") << 350 * M << "350 Mo";
    QTest::newRow("gigas with a decimal comma") << qint64(1.2 * G) << "1,2 Go";
    QTest::newRow("no trailing ,0") << qint64(1.02 * G) << "1 Go";
    QTest::newRow("teras") << 3 * G * K << "3 To";
}

void TstDownloadsScreenState::sizesInFrenchUnits()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    // A number and its unit are kept together by a no-break space.
    QCOMPARE(formatDownloadSize(bytes), QString(text).replace(QLatin1Char(' '), QChar(0x00A0)));
}

void TstDownloadsScreenState::emptyViewSaysHowToDownload()
{
    // A page with no queue reports "unavailable", and every action on it returns false.
    DownloadsScreenState none;
    QCOMPARE(none.view(), QString("unavailable"));
    QVERIFY(!none.canRemoveAll());
    QVERIFY(!none.pause("x", 1));

    PageFixture f;
    QCOMPARE(f.page.view(), QString("empty"));
    QVERIFY(f.page.emptyText().contains("« Télécharger »"));
    QCOMPARE(f.page.countText(), QString());
    QCOMPARE(f.page.usedText(), QString("Utilisé : 0\u00A0o"));
    QCOMPARE(f.page.freeText(), QString("Libre : 35\u00A0Go"));
    // All five "on all" actions must be unavailable while the queue is empty.
    for (bool can : {f.page.canPauseAll(), f.page.canResumeAll(), f.page.canRetryAll(), f.page.canCancelAll(),
                     f.page.canRemoveAll()})
        QVERIFY(!can);

    // A chapter queued: the list; it leaves: empty again.
    QSignalSpy changed(&f.page, &DownloadsScreenState::changed);
    // The queue is never started, so the chapter is still waiting when it is cancelled. Cancelling
    // the only entry brings the view back to "empty".
    QCOMPARE(f.queue->enqueue(request("a", "Aube", 1)), DownloadQueue::EnqueueResult::Queued);
    QCOMPARE(f.page.view(), QString("list"));
    QVERIFY(changed.count() > 0);
    QVERIFY(f.page.cancel("a", 1));
    QCOMPARE(f.page.view(), QString("empty"));
}

void TstDownloadsScreenState::chaptersAreGroupedByWork()
{
    PageFixture f; // not started: every chapter stays waiting
    // The enqueue order is shuffled on purpose. aube#10 landing after aube#3 shows a numeric
    // chapter sort, where a text sort would put "10" before "3". Élan falls between Aube and
    // Zénith because it sorts as E.
    for (const auto& [slug, title, chapter] : QList<std::tuple<QString, QString, int>>{
             {"zenith", "Zénith", 2}, {"aube", "Aube", 3}, {"zenith", "Zénith", 1}, {"elan", "Élan", 7},
             {"aube", "Aube", 1}, {"aube", "Aube", 10}})
        QCOMPARE(f.queue->enqueue(request(slug, title, chapter)), DownloadQueue::EnqueueResult::Queued);

    // Works by title (accents sort as their letter), chapters by number.
    QCOMPARE(f.keys(), (QStringList{"aube#1", "aube#3", "aube#10", "elan#7", "zenith#1", "zenith#2"}));
    QList<bool> heads;
    for (int r = 0; r < f.model().rowCount(); ++r)
        heads << f.at(r, DownloadListModel::FirstOfWorkRole).toBool();
    // Only the first row of each work is a group head: aube at row 0, elan at row 3 and zenith at
    // row 4.
    QCOMPARE(heads, (QList<bool>{true, false, false, true, true, false}));
    // Every row of a work carries the work's chapter count; row 1 is the second aube row, and aube
    // has 3 chapters.
    QCOMPARE(f.at(1, DownloadListModel::WorkChapterCountRole).toInt(), 3);
    QCOMPARE(f.at(3, DownloadListModel::WorkTitleRole).toString(), QString("Élan"));
    QCOMPARE(f.at(0, DownloadListModel::ChapterLabelRole).toString(), QString("Chapitre 1"));
    QCOMPARE(f.at(0, DownloadListModel::StateLabelRole).toString(), QString("En attente"));
    QCOMPARE(f.page.countText(), QString("6 chapitres · 3 œuvres"));

    // The page opened on a queue that already has entries lists them the same way.
    DownloadsScreenState second;
    // Attached after the six entries already exist, this second page must build the same grouped
    // list from the queue's current contents.
    second.setQueue(f.queue.get());
    QCOMPARE(second.model()->rowCount(), 6);
    QCOMPARE(second.model()->data(second.model()->index(3), DownloadListModel::SlugRole).toString(), QString("elan"));
}

// The page only draws: the heading, the detail line and every action's spoken name come
// from the rows, and follow the work's group as it grows.
void TstDownloadsScreenState::rowsNameTheirChapterAndActions()
{
    PageFixture f; // not started: every chapter stays waiting
    QCOMPARE(f.queue->enqueue(request("aube", "Aube", 3)), DownloadQueue::EnqueueResult::Queued);
    // The empty title means this work is known only by its slug.
    QCOMPARE(f.queue->enqueue(request("zenith", QString(), 2)), DownloadQueue::EnqueueResult::Queued);
    using R = DownloadListModel;
    const QList<std::pair<R::Role, QString>> names{
        {R::ProgressNameRole, "Progression du chapitre 3 de Aube"},
        {R::RetryNameRole, "Réessayer le chapitre 3 de Aube"},
        {R::PauseNameRole, "Mettre en pause le chapitre 3 de Aube"},
        {R::ResumeNameRole, "Reprendre le chapitre 3 de Aube"},
        {R::CancelNameRole, "Annuler le téléchargement du chapitre 3 de Aube"},
        {R::RemoveNameRole, "Supprimer le chapitre 3 de Aube"},
        {R::WorkHeadingRole, "Aube  (1)"},
        {R::DetailTextRole, ""}, // waiting: nothing to say beside the state
    };
    // The roles are read on aube's own row. The heading "Aube  (1)" has two spaces before the
    // count.
    for (const auto& [role, text] : names)
        QCOMPARE(f.at(f.model().rowOf("aube", 3), role).toString(), text);
    // A work known by its slug only is named by it.
    QCOMPARE(f.at(f.model().rowOf("zenith", 2), R::CancelNameRole).toString(),
             QString("Annuler le téléchargement du chapitre 2 de zenith"));

    // A second chapter of the work: the group's heading, now on the new first row, counts
    // it, and the view is told.
    QSignalSpy updates(&f.model(), &QAbstractItemModel::dataChanged);
    QCOMPARE(f.queue->enqueue(request("aube", "Aube", 1)), DownloadQueue::EnqueueResult::Queued);
    const int head = f.model().rowOf("aube", 1);
    QVERIFY(f.at(head, R::FirstOfWorkRole).toBool());
    QCOMPARE(f.at(head, R::WorkHeadingRole).toString(), QString("Aube  (2)"));
    // The dataChanged arguments are topLeft, bottomRight and roles. The new head row must fall
    // inside a reported range whose role list is empty, meaning all roles, or names
    // WorkHeadingRole.
    QVERIFY(std::any_of(updates.begin(), updates.end(), [head](const QList<QVariant>& args) {
        const auto roles = args.at(2).value<QList<int>>();
        return args.at(0).toModelIndex().row() <= head && args.at(1).toModelIndex().row() >= head
               && (roles.isEmpty() || roles.contains(R::WorkHeadingRole));
    }));
}

void TstDownloadsScreenState::rowsFollowTheQueueInPlace()
{
    PageFixture f;
    // A 60 ms delay with one request per site at a time spaces the pages out, so each intermediate
    // page count is visible as a separate dataChanged.
    f.http->setDelay(60ms);
    f.queue->setMaxRequestsPerSite(1); // pages arrive one by one
    serveChapter(*f.http, "aube", 1, 4);
    serveChapter(*f.http, "aube", 2, 4);
    QCOMPARE(f.queue->enqueue(request("aube", "Aube", 2)), DownloadQueue::EnqueueResult::Queued);
    QCOMPARE(f.queue->enqueue(request("zenith", "Zénith", 1)), DownloadQueue::EnqueueResult::Queued);
    // zenith has no routes, but it is paused before start() and is never fetched; it stays in the
    // list as a row that must not move.
    QVERIFY(f.queue->pause("zenith", 1));

    QSignalSpy resets(&f.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&f.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&f.model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy updates(&f.model(), &QAbstractItemModel::dataChanged);

    // A chapter of a listed work goes into its group, before the higher number.
    QCOMPARE(f.queue->enqueue(request("aube", "Aube", 1)), DownloadQueue::EnqueueResult::Queued);
    QCOMPARE(inserts.count(), 1);
    // The second argument of rowsInserted is the first inserted row. aube#1 goes to row 0, ahead
    // of aube#2, instead of the whole list being rebuilt.
    QCOMPARE(inserts.at(0).at(1).toInt(), 0);
    QCOMPARE(f.keys(), (QStringList{"aube#1", "aube#2", "zenith#1"}));
    QVERIFY(f.at(0, DownloadListModel::FirstOfWorkRole).toBool());
    QVERIFY(!f.at(1, DownloadListModel::FirstOfWorkRole).toBool()); // was the head, told so
    QVERIFY(std::any_of(updates.begin(), updates.end(), [](const QList<QVariant>& args) {
        return args.at(0).toModelIndex().row() <= 1 && args.at(1).toModelIndex().row() >= 1;
    }));

    // Running: the row says how far it is, page by page, with a progress between 0 and 1.
    QStringList seen; // what the row of chapter 1 said while running, in order
    // Each entry records pages text, progress to two decimals and "b" when a byte figure is
    // present, for example "2/4 pages 0.50 b". Consecutive duplicates are skipped, so every entry
    // is a distinct step. The model is the connection context.
    connect(&f.model(), &QAbstractItemModel::dataChanged, &f.model(), [&f, &seen](const QModelIndex& from, const QModelIndex& to) {
        const int row = f.model().rowOf("aube", 1);
        if (row < from.row() || row > to.row() || f.at(row, DownloadListModel::StateRole).toString() != "running")
            return;
        const QString text = f.at(row, DownloadListModel::PagesTextRole).toString() + " "
                             + QString::number(f.at(row, DownloadListModel::ProgressRole).toDouble(), 'f', 2) + " "
                             + (f.at(row, DownloadListModel::BytesTextRole).toString().isEmpty() ? "-" : "b");
        if (seen.isEmpty() || seen.last() != text)
            seen << text;
    });
    // The detail line while running: the pages, then the bytes.
    QStringList details;
    // The running detail line must be "2/4 pages · " (12 characters) followed by something. That
    // is why the check below requires more than 12 characters.
    connect(&f.model(), &QAbstractItemModel::dataChanged, &f.model(), [&f, &details] {
        const int row = f.model().rowOf("aube", 1);
        if (row >= 0 && f.at(row, DownloadListModel::StateRole).toString() == "running")
            details << f.at(row, DownloadListModel::DetailTextRole).toString();
    });
    // The queue starts only after both handlers are connected, so no running update is missed.
    f.queue->start();
    QTRY_COMPARE(f.stateOf("aube", 1), QString("En cours"));
    QVERIFY(f.at(f.model().rowOf("aube", 1), DownloadListModel::CanPauseRole).toBool());

    // Done: its size, and the space used moves with it.
    QTRY_COMPARE_WITH_TIMEOUT(f.stateOf("aube", 1), QString("Terminé"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(f.stateOf("aube", 2), QString("Terminé"), 10000);
    // The expected size is read from the archive on disk, not from the model.
    const qint64 size = QFileInfo(f.queue->archivePath("aube", 1)).size();
    QVERIFY(size > 0);
    // After finishing, aube#1 is still row 0. Its size text is taken from the file, and its pages
    // text is cleared.
    QCOMPARE(f.at(0, DownloadListModel::SizeTextRole).toString(), formatDownloadSize(size));
    QCOMPARE(f.at(0, DownloadListModel::PagesTextRole).toString(), QString());
    QCOMPARE(f.page.usedText(), "Utilisé : " + formatDownloadSize(f.queue->bytesUsed()));
    // bytesUsed also counts aube#2's archive, so it is at least the size of this one.
    QVERIFY(f.queue->bytesUsed() >= size);

    // With four pages, two pages done gives progress 0.50 and three gives 0.75, each already with
    // a byte figure.
    QVERIFY2(seen.contains("2/4 pages 0.50 b"), qPrintable(seen.join(" | ")));
    QVERIFY2(seen.contains("3/4 pages 0.75 b"), qPrintable(seen.join(" | ")));
    QVERIFY2(std::any_of(details.begin(), details.end(),
                         [](const QString& d) { return d.startsWith("2/4 pages · ") && d.size() > 12; }),
             qPrintable(details.join(" | ")));
    QCOMPARE(f.at(0, DownloadListModel::DetailTextRole).toString(), formatDownloadSize(size));

    // Every change went to the row concerned: nothing rebuilt, nothing moved.
    QCOMPARE(resets.count(), 0);
    QCOMPARE(inserts.count(), 1);
    QCOMPARE(removals.count(), 0);
    QCOMPARE(f.keys(), (QStringList{"aube#1", "aube#2", "zenith#1"}));
    QCOMPARE(f.stateOf("zenith", 1), QString("En pause"));
}

void TstDownloadsScreenState::failedChapterShowsItsReasonAndRetries()
{
    PageFixture f;
    auto broken = std::make_shared<bool>(true);
    // The chapter has three pages, and the third returns 404 while *broken is true.
    serveChapter(*f.http, "aube", 4, 3, broken);
    // Here the queue starts before the enqueue, so the chapter runs as soon as it is queued.
    f.queue->start();
    QCOMPARE(f.queue->enqueue(request("aube", "Aube", 4)), DownloadQueue::EnqueueResult::Queued);
    QTRY_COMPARE_WITH_TIMEOUT(f.stateOf("aube", 4), QString("Échec"), 10000);
    const int row = f.model().rowOf("aube", 4);
    QVERIFY(!f.at(row, DownloadListModel::ReasonRole).toString().isEmpty());
    // The row shows the queue entry's own reason text, both in its reason role and in its detail
    // line.
    QCOMPARE(f.at(row, DownloadListModel::ReasonRole).toString(), f.queue->entry("aube", 4)->reason);
    QCOMPARE(f.at(row, DownloadListModel::DetailTextRole).toString(), f.queue->entry("aube", 4)->reason);
    QVERIFY(f.at(row, DownloadListModel::CanRetryRole).toBool());
    QVERIFY(!f.at(row, DownloadListModel::CanPauseRole).toBool());
    QVERIFY(f.page.canRetryAll());
    QVERIFY(!f.queue->isDownloaded("aube", 4));

    // "Réessayer" once the site answers again.
    *broken = false;
    // The retry goes through the page, and the chapter runs again without a new enqueue.
    QVERIFY(f.page.retry("aube", 4));
    QTRY_COMPARE_WITH_TIMEOUT(f.stateOf("aube", 4), QString("Terminé"), 10000);
    // The old row index is still valid because the chapter is the only entry, and its reason is
    // cleared once it is finished.
    QCOMPARE(f.at(row, DownloadListModel::ReasonRole).toString(), QString());
    QVERIFY(f.queue->isDownloaded("aube", 4));
    QVERIFY(!f.page.canRetryAll());
}

void TstDownloadsScreenState::chapterActionsAndTheirAvailability()
{
    PageFixture f;
    // Only chapter 1 is served; chapter 2 is cancelled before the queue starts.
    serveChapter(*f.http, "aube", 1, 2);
    QCOMPARE(f.queue->enqueue(request("aube", "Aube", 1)), DownloadQueue::EnqueueResult::Queued);
    QCOMPARE(f.queue->enqueue(request("aube", "Aube", 2)), DownloadQueue::EnqueueResult::Queued);

    // Waiting: pause and cancel, no resume, retry.
    const int row = f.model().rowOf("aube", 1);
    QVERIFY(f.at(row, DownloadListModel::CanPauseRole).toBool());
    QVERIFY(f.at(row, DownloadListModel::CanCancelRole).toBool());
    QVERIFY(!f.at(row, DownloadListModel::CanResumeRole).toBool());
    QVERIFY(!f.at(row, DownloadListModel::CanRetryRole).toBool());
    // Resuming a chapter that is only waiting returns false, and its state stays "En attente".
    QVERIFY(!f.page.resume("aube", 1)); // refused: nothing changes
    QVERIFY(f.page.pause("aube", 1));
    QCOMPARE(f.stateOf("aube", 1), QString("En pause"));
    QVERIFY(f.at(row, DownloadListModel::CanResumeRole).toBool());
    QVERIFY(f.page.canResumeAll());

    // Cancel drops the row; the other chapter of the work now heads the group.
    QVERIFY(f.page.cancel("aube", 2));
    QCOMPARE(f.keys(), (QStringList{"aube#1"}));
    QVERIFY(f.at(0, DownloadListModel::FirstOfWorkRole).toBool());

    // Resumed, it runs to the end; a finished chapter is removed with its archive.
    f.queue->start();
    QVERIFY(f.page.resume("aube", 1));
    QTRY_COMPARE_WITH_TIMEOUT(f.stateOf("aube", 1), QString("Terminé"), 10000);
    const QString archive = f.queue->archivePath("aube", 1);
    QVERIFY(QFile::exists(archive));
    // A finished chapter can no longer be cancelled, only removed. cancel() returns false, and
    // remove() also deletes the archive file.
    QVERIFY(!f.at(0, DownloadListModel::CanCancelRole).toBool());
    QVERIFY(f.at(0, DownloadListModel::CanRemoveRole).toBool());
    QVERIFY(!f.page.cancel("aube", 1));
    QVERIFY(f.page.remove("aube", 1));
    QVERIFY(!QFile::exists(archive));
    QCOMPARE(f.page.view(), QString("empty"));
    // Removing the last archive brings the used space back to 0 o.
    QCOMPARE(f.page.usedText(), QString("Utilisé : 0\u00A0o"));
}

void TstDownloadsScreenState::actionsOnAll()
{
    // Four chapters across two works, all waiting because the queue never starts.
    PageFixture f; // not started
    for (int c = 1; c <= 3; ++c)
        QCOMPARE(f.queue->enqueue(request("aube", "Aube", c)), DownloadQueue::EnqueueResult::Queued);
    QCOMPARE(f.queue->enqueue(request("elan", "Élan", 1)), DownloadQueue::EnqueueResult::Queued);
    QSignalSpy messages(&f.page, &DownloadsScreenState::messageRequested);

    QVERIFY(f.page.canPauseAll());
    QVERIFY(!f.page.canResumeAll());
    // The return value is the number of chapters affected, and the page emits one summary message
    // for the whole batch.
    QCOMPARE(f.page.pauseAll(), 4);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.last().at(0).toString(), QString("4 chapitres mis en pause"));
    QVERIFY(!f.page.canPauseAll());
    QVERIFY(f.page.canResumeAll());
    for (const QString& key : f.keys())
        QCOMPARE(f.stateOf(key.section('#', 0, 0), key.section('#', 1).toInt()), QString("En pause"));

    QCOMPARE(f.page.resumeAll(), 4);
    QCOMPARE(f.stateOf("elan", 1), QString("En attente"));
    // With nothing failed, retryAll returns 0 and adds no message, so the count stays at the two
    // from pause and resume.
    QCOMPARE(f.page.retryAll(), 0); // nothing failed: no message
    QCOMPARE(messages.count(), 2);

    QVERIFY(f.page.pause("aube", 2));
    // cancelAll covers paused chapters as well as waiting ones: aube#2 was paused, and the total
    // is still 4.
    QCOMPARE(f.page.cancelAll(), 4);
    QCOMPARE(messages.last().at(0).toString(), QString("4 chapitres annulés"));
    QCOMPARE(f.page.view(), QString("empty"));
    QVERIFY(f.queue->entries().isEmpty());
    // On an empty queue, removeAll returns 0.
    QCOMPARE(f.page.removeAll(), 0);
}

QTEST_MAIN(TstDownloadsScreenState)
#include "tst_downloads_screen_state.moc"
