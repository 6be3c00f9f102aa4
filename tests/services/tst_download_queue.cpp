// The download queue's rules by table (states, retries, Retry-After), its saved form, and
// the queue itself over a scripted HTTP client: concurrency limits, pause, cancel, remove,
// retries, a full disk, a restart and archives lost on disk.
#include "async_test.h"
#include "fake_http_client.h"
#include "platform/chapter_archive.h"
#include "platform/log.h"
#include "services/download_queue.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

// Registering these types as metatypes is what lets the data-driven slots below use them as QTest
// columns and read them back with QFETCH.
Q_DECLARE_METATYPE(kestrova::DownloadState)
Q_DECLARE_METATYPE(kestrova::DownloadEvent)
Q_DECLARE_METATYPE(kestrova::FetchFailure)

namespace {

using S = DownloadState;
using E = DownloadEvent;

// Every scripted URL starts with this base, and config() makes it the primary site, so the queue's
// per-site counters are keyed "site.test:443" (the default https port).
const QString kSite = QStringLiteral("https://site.test");

// Each page is a solid colour whose hue depends on n, e.g. n = 1 gives hue 37 and n = 2 gives 74,
// so pages differ byte for byte. The tests compare archive pages with a fresh call for the same n.
QByteArray pageImage(int n)
{
    QImage image(60, 90, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 37) % 360, 200, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Odd pages are saved as JPEG and even ones as PNG, which is why limitsAndFullDownloads
    // expects 001.jpg and then 002.png.
    image.save(&buffer, n % 2 ? "JPG" : "PNG");
    return bytes;
}

QString chapterPageUrl(const QString& slug, int chapter)
{
    return kSite + QStringLiteral("/manga/") + slug + QStringLiteral("/chapitre/") + QString::number(chapter);
}

QString imageUrl(const QString& slug, int chapter, int page)
{
    return kSite + QStringLiteral("/img/%1/%2/%3").arg(slug).arg(chapter).arg(page);
}

// A site whose chapters each have `pages` images listed with the generic ".chapter-img".
void serveChapter(FakeHttpClient& http, const QString& slug, int chapter, int pages)
{
    // The page lists the images in order 1..pages with the class the generic selector looks for.
    // Each src is an absolute URL on the scripted site.
    QByteArray html = "<html><body>";
    for (int p = 1; p <= pages; ++p)
        html += "<img class=\"chapter-img\" src=\"" + imageUrl(slug, chapter, p).toUtf8() + "\">";
    html += "</body></html>";
    // The HTML is captured by value, so every request for the chapter page gets the same answer
    // for the client's whole life.
    http.on(HttpMethod::Get, chapterPageUrl(slug, chapter), [html](const HttpRequest&) {
        return FakeHttpClient::response(200, html, "text/html; charset=utf-8");
    });
    for (int p = 1; p <= pages; ++p) {
        // Bytes are made once per page when the route is set up and then served unchanged on every
        // request. Every image is labelled image/jpeg, even the PNG pages.
        const QByteArray bytes = pageImage(p);
        http.on(HttpMethod::Get, imageUrl(slug, chapter, p), [bytes](const HttpRequest&) {
            return FakeHttpClient::response(200, bytes, "image/jpeg");
        });
    }
}

// The work title "Titre " + slug shows up later as the archive's ComicInfo series. The pattern
// keeps the literal {chapter} placeholder for the queue to fill in.
DownloadRequest request(const QString& slug, int chapter)
{
    DownloadRequest r;
    r.slug = slug;
    r.chapter = chapter;
    r.workTitle = QStringLiteral("Titre ") + slug;
    r.chapterUrlPattern = kSite + QStringLiteral("/manga/") + slug + QStringLiteral("/chapitre/{chapter}");
    return r;
}

// Starts from the defaults and only points the primary site at the scripted host, so everything
// else the queue reads from the build config keeps its default.
BuildConfig config()
{
    BuildConfig c = BuildConfig::defaults();
    c.primaryBase = kSite;
    c.primaryHost = QStringLiteral("site.test");
    return c;
}

// Matches the full URL string exactly. It counts how many times one page was asked for, retries
// included.
int count(const std::vector<HttpRequest>& requests, const QString& url)
{
    return int(std::count_if(requests.begin(), requests.end(),
                             [&url](const HttpRequest& r) { return r.url.toString() == url; }));
}

// The scripted client, counting its answers under way: a stopped chapter leaves its
// requests to end by themselves, and the client must outlive them.
class CountingHttpClient : public FakeHttpClient {
public:
    // The number of sends started and not yet ended. The fixture's destructor waits for it to fall
    // to zero before the client can go away.
    int running = 0;
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        // Counted before the first suspension, so a request that is still waiting on the scripted
        // delay counts as running.
        ++running;
        std::optional<HttpResponse> answer;
        std::exception_ptr error;
        // The error is caught and kept rather than left to propagate, so the decrement below runs
        // once on both the success path and the throwing path.
        try {
            answer = co_await FakeHttpClient::send(std::move(request));
        } catch (...) {
            error = std::current_exception();
        }
        --running;
        // The original exception is rethrown unchanged, so the queue sees the same HttpError the
        // route threw, e.g. a connection reset that it then retries.
        if (error)
            std::rethrow_exception(error);
        // answer is set whenever no exception was caught, so dereferencing it here is reached only
        // on success.
        co_return std::move(*answer);
    }
};

// A queue over a scripted client, a memory store and a temporary downloads folder.
struct QueueFixture {
    // Declared first, so it is destroyed last, after the queue and the client that use the folder
    // inside it.
    QTemporaryDir dir;
    // Tests may replace this pointer before calling make(), because the queue's factory copies
    // whatever pointer is current at that moment.
    std::shared_ptr<CountingHttpClient> http = std::make_shared<CountingHttpClient>();
    std::shared_ptr<MemoryPreferenceStore> store = std::make_shared<MemoryPreferenceStore>();
    DownloadQueue::Options options;
    std::unique_ptr<DownloadQueue> queue;

    QueueFixture()
    {
        // The short backoff (10 ms, capped at 40 ms) keeps retry tests fast. minFreeBytes 0 keeps
        // the disk check from refusing here; fullDisk raises it.
        options.folder = dir.filePath(QStringLiteral("downloads"));
        options.retry.backoff = 10ms;
        options.retry.maxBackoff = 40ms;
        options.minFreeBytes = 0;
    }
    ~QueueFixture()
    {
        // The queue goes first so that it stops its chapters. Requests it already sent keep
        // running, and the loop then pumps events for up to 10 s until the counting client reports
        // none left.
        queue.reset();
        QElapsedTimer waited;
        waited.start();
        while (http->running > 0 && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    // Pass false to change limits, probes or folders before any download starts. Calling it again
    // builds a fresh queue over the same store, as a restart would.
    DownloadQueue& make(bool start = true)
    {
        // The previous queue is destroyed before the new one is built, so two queues never work on
        // the same store and folder at once.
        queue.reset();
        // The factory's capture copies the shared pointer, which keeps the client alive as long as
        // the queue can ask for it.
        queue = std::make_unique<DownloadQueue>(store, [http = http] { return http; }, config(), options);
        if (start)
            queue->start();
        return *queue;
    }
    // nullopt means the queue holds no entry for the chapter: it was never queued, or it was
    // cancelled, removed or dropped.
    std::optional<S> state(const QString& slug, int chapter) const
    {
        const auto e = queue->entry(slug, chapter);
        return e ? std::optional<S>(e->state) : std::nullopt;
    }
    // Looks through every subfolder for a leftover *.part file. Any match means a temporary
    // archive was not cleaned up.
    bool temporaries() const
    {
        QDirIterator it(options.folder, {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext();
    }
};

} // namespace

class TstDownloadQueue : public QObject {
    Q_OBJECT

private slots:
    // ---- rules ---------------------------------------------------------------------------

    void transitions_data()
    {
        QTest::addColumn<S>("state");
        QTest::addColumn<E>("event");
        // With "-", downloadTransition must return nothing. With "drop", the entry leaves the
        // queue. Otherwise the next state is compared by its French label.
        QTest::addColumn<QString>("expected"); // "-" refused, "drop", or the next state's label
        QTest::addColumn<QString>("effects");  // s = stops work, a = deletes archive, t = deletes temporary

        // Each row is one state/event pair. Rows with "-" check that an event meaningless in that
        // state is refused and does not quietly move the entry. Restart is accepted in every
        // listed state and deletes the temporary archive in all but Done.
        const QList<std::tuple<S, E, QString, QString>> table = {
            {S::Waiting, E::Start, "En cours", ""},
            {S::Paused, E::Start, "-", ""},
            {S::Failed, E::Start, "-", ""},
            {S::Running, E::Start, "-", ""},
            {S::Done, E::Start, "-", ""},
            {S::Running, E::Finish, "Terminé", ""},
            {S::Waiting, E::Finish, "-", ""},
            {S::Paused, E::Finish, "-", ""},
            {S::Running, E::Fail, "Échec", "t"},
            {S::Paused, E::Fail, "-", ""},
            {S::Done, E::Fail, "-", ""},
            {S::Waiting, E::Pause, "En pause", ""},
            {S::Running, E::Pause, "En pause", "st"},
            {S::Paused, E::Pause, "-", ""},
            {S::Done, E::Pause, "-", ""},
            {S::Failed, E::Pause, "-", ""},
            {S::Paused, E::Resume, "En attente", ""},
            {S::Waiting, E::Resume, "-", ""},
            {S::Failed, E::Resume, "-", ""},
            {S::Failed, E::Retry, "En attente", ""},
            {S::Done, E::Retry, "-", ""},
            {S::Running, E::Retry, "-", ""},
            {S::Waiting, E::Cancel, "drop", "t"},
            {S::Running, E::Cancel, "drop", "st"},
            {S::Paused, E::Cancel, "drop", "t"},
            {S::Failed, E::Cancel, "drop", "t"},
            {S::Done, E::Cancel, "-", ""},
            {S::Done, E::Remove, "drop", "at"},
            {S::Running, E::Remove, "drop", "st"},
            {S::Waiting, E::Remove, "drop", "t"},
            {S::Failed, E::Remove, "drop", "t"},
            {S::Running, E::Restart, "En attente", "t"},
            {S::Waiting, E::Restart, "En attente", "t"},
            {S::Paused, E::Restart, "En pause", "t"},
            {S::Failed, E::Restart, "Échec", "t"},
            {S::Done, E::Restart, "Terminé", ""},
            {S::Done, E::ArchiveLost, "drop", "a"},
            {S::Waiting, E::ArchiveLost, "-", ""},
            {S::Running, E::ArchiveLost, "-", ""},
        };
        // Row names pair the state's name with the event's integer value, so a failing row can be
        // traced back to its table line.
        for (const auto& [state, event, expected, effects] : table)
            QTest::addRow("%s / %d", qPrintable(downloadStateName(state)), int(event))
                << state << event << expected << effects;
    }
    void transitions()
    {
        QFETCH(S, state);
        QFETCH(E, event);
        QFETCH(QString, expected);
        QFETCH(QString, effects);
        // The transition is a pure function of state and event, so no queue or fixture is needed
        // here.
        const auto t = downloadTransition(state, event);
        if (expected == QLatin1String("-")) {
            QVERIFY(!t.has_value());
            return;
        }
        QVERIFY(t.has_value());
        if (expected == QLatin1String("drop"))
            QCOMPARE(t->outcome, DownloadTransition::Outcome::Drop);
        else {
            QCOMPARE(t->outcome, DownloadTransition::Outcome::Move);
            QCOMPARE(downloadStateLabel(t->next), expected);
        }
        // Each flag must match both ways. For Running/Pause with "st", stopsWork and
        // deletesTemporary must be true and deletesArchive must be false.
        QCOMPARE(t->stopsWork, effects.contains('s'));
        QCOMPARE(t->deletesArchive, effects.contains('a'));
        QCOMPARE(t->deletesTemporary, effects.contains('t'));
    }

    void retries_data()
    {
        QTest::addColumn<FetchFailure>("failure");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<int>("waitMs");

        using K = FetchFailure::Kind;
        // Builds a failure of one kind with no status, no Retry-After and no detail.
        const auto kind = [](K k) { FetchFailure f; f.kind = k; return f; };
        // Builds an HTTP status failure; the Retry-After header is given raw, as the site sent it.
        const auto status = [](int s, QByteArray retryAfter = {}) {
            FetchFailure f;
            f.kind = K::Status;
            f.status = s;
            f.retryAfter = retryAfter;
            return f;
        };
        // Policy of the test: 3 retries, 100 ms doubling up to 350 ms, Retry-After capped at 5 s.
        QTest::newRow("time-out, first") << kind(K::Timeout) << 1 << true << 100;
        QTest::newRow("time-out, second") << kind(K::Timeout) << 2 << true << 200;
        // The third backoff would double 200 ms to 400 ms; the 350 ms cap brings it down.
        QTest::newRow("time-out, third: capped") << kind(K::Timeout) << 3 << true << 350;
        // With 3 retries, attempt 4 is the last allowed try, so no retry follows it.
        QTest::newRow("time-out, last try") << kind(K::Timeout) << 4 << false << 0;
        QTest::newRow("reset") << kind(K::Connection) << 1 << true << 100;
        QTest::newRow("cut body") << kind(K::Protocol) << 1 << true << 100;
        // Non-transient kinds such as a size cap, TLS, a bad URL, a cancel or a non-image are
        // never retried, even on the first attempt.
        QTest::newRow("over the cap") << kind(K::TooLarge) << 1 << false << 0;
        QTest::newRow("certificate refused") << kind(K::Tls) << 1 << false << 0;
        QTest::newRow("bad address") << kind(K::Malformed) << 1 << false << 0;
        QTest::newRow("cancelled") << kind(K::Cancelled) << 1 << false << 0;
        QTest::newRow("not an image") << kind(K::NotImage) << 1 << false << 0;
        QTest::newRow("500") << status(500) << 1 << true << 100;
        QTest::newRow("502, second") << status(502) << 2 << true << 200;
        QTest::newRow("408") << status(408) << 1 << true << 100;
        QTest::newRow("404") << status(404) << 1 << false << 0;
        QTest::newRow("403") << status(403) << 1 << false << 0;
        QTest::newRow("429 without Retry-After") << status(429) << 1 << true << 100;
        // Retry-After in seconds replaces the backoff: "2" gives 2000 ms.
        QTest::newRow("429 Retry-After 2") << status(429, "2") << 1 << true << 2000;
        QTest::newRow("429 Retry-After 0") << status(429, "0") << 1 << true << 0;
        // 3600 s would be 3,600,000 ms; maxRetryAfter caps it at 5000 ms.
        QTest::newRow("429 Retry-After too long") << status(429, "3600") << 1 << true << 5000;
        // As an HTTP date: now is 12:00:00 UTC, so 12:00:03 gives 3000 ms. A date already past
        // gives 0 and still retries.
        QTest::newRow("429 Retry-After date") << status(429, "Tue, 15 Dec 2026 12:00:03 GMT") << 1 << true << 3000;
        QTest::newRow("429 Retry-After past date") << status(429, "Tue, 15 Dec 2026 11:00:00 GMT") << 1 << true << 0;
        // An unreadable value falls back to the normal backoff of 100 ms instead of refusing the
        // retry.
        QTest::newRow("429 Retry-After garbage") << status(429, "soon") << 1 << true << 100;
        QTest::newRow("429 last try") << status(429, "1") << 4 << false << 0;
        // Surrounding spaces are trimmed, so " 1 " gives 1000 ms for a 503 as well.
        QTest::newRow("503 Retry-After") << status(503, " 1 ") << 1 << true << 1000;
        // For a 500, Retry-After is not followed and the normal 100 ms backoff applies.
        QTest::newRow("500 Retry-After ignored") << status(500, "9") << 1 << true << 100;
    }
    void retries()
    {
        QFETCH(FetchFailure, failure);
        QFETCH(int, attempt);
        QFETCH(bool, retry);
        QFETCH(int, waitMs);
        DownloadRetryPolicy policy;
        policy.retries = 3;
        policy.backoff = 100ms;
        policy.maxBackoff = 350ms;
        policy.maxRetryAfter = 5000ms;
        // A fixed clock makes the date rows deterministic: 12:00:00 UTC on the same day as the
        // dates in the rows.
        const QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);
        const RetryDecision d = retryDecision(failure, attempt, policy, now);
        QCOMPARE(d.retry, retry);
        QCOMPARE(int(d.wait.count()), waitMs);
    }

    void reasons_data()
    {
        QTest::addColumn<FetchFailure>("failure");
        QTest::addColumn<QString>("reason");
        using K = FetchFailure::Kind;
        // One failure is changed row by row, so later rows carry earlier fields over, e.g. the
        // NotImage row still holds status 404. The expected text shows these leftovers are
        // ignored.
        FetchFailure f;
        f.kind = K::Timeout;
        QTest::newRow("time-out") << f << "Délai d'attente dépassé pour la page 3";
        f.kind = K::Status;
        f.status = 429;
        QTest::newRow("429") << f << "Le site limite les requêtes (429) : réessayez plus tard (la page 3)";
        f.status = 503;
        QTest::newRow("503") << f << "Le site est en erreur (503) pour la page 3";
        f.status = 404;
        QTest::newRow("404") << f << "La page 3 est introuvable sur le site (404)";
        f.kind = K::NotImage;
        f.detail = QStringLiteral("pas une image reconnue");
        QTest::newRow("not an image") << f << "La page 3 n'est pas une image valide (pas une image reconnue)";
    }
    void reasons()
    {
        QFETCH(FetchFailure, failure);
        QFETCH(QString, reason);
        // The second argument is the text put into the message wherever the reason names what
        // failed.
        QCOMPARE(failureReason(failure, QStringLiteral("la page 3")), reason);
    }

    // ---- saved form ----------------------------------------------------------------------

    void storeRoundTrip()
    {
        auto prefs = std::make_shared<MemoryPreferenceStore>();
        DownloadStore store(prefs);
        DownloadEntry done;
        done.slug = QStringLiteral("a");
        done.chapter = 3;
        // Quotes and a non-ASCII letter check that the saved form escapes and restores text
        // exactly.
        done.workTitle = QStringLiteral("Œuvre \"A\"");
        done.chapterUrlPattern = QStringLiteral("https://x.test/a/{chapter}");
        done.rightToLeft = true;
        done.state = S::Done;
        done.pagesTotal = done.pagesDone = 12;
        done.archiveBytes = 4096;
        DownloadEntry failed = done;
        failed.chapter = 4;
        failed.state = S::Failed;
        failed.reason = QStringLiteral("La page 2 est introuvable sur le site (404)");
        // Counters are zeroed, so a failed entry must compare equal after loading with pagesTotal,
        // pagesDone and archiveBytes at 0.
        failed.pagesTotal = failed.pagesDone = 0;
        failed.archiveBytes = 0;
        DownloadEntry running = failed;
        running.chapter = 5;
        running.state = S::Running;
        running.reason.clear();
        running.pagesDone = 3; // counters of a run are not saved
        // save is asynchronous; await waits for it before the synchronous load reads the store
        // back.
        await(store.save({done, failed, running}));
        const QList<DownloadEntry> back = store.load();
        QCOMPARE(back.size(), 3);
        QCOMPARE(back.at(0), done);
        QCOMPARE(back.at(1), failed);
        // The store itself keeps the Running state as saved. It is the queue, when it starts, that
        // turns such entries back to Waiting (see restartPutsTheQueueInOrder).
        QCOMPARE(back.at(2).state, S::Running);
        QCOMPARE(back.at(2).pagesDone, 0);
    }

    void damagedQueueIsSetAside_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << "[{\"slug\": \"a\", ";
        QTest::newRow("not a list") << "{\"slug\": \"a\"}";
        QTest::newRow("unknown state") << "[{\"slug\": \"a\", \"chapter\": 1, \"state\": \"flying\"}]";
        QTest::newRow("no chapter") << "[{\"slug\": \"a\", \"state\": \"waiting\"}]";
        QTest::newRow("chapter as text") << "[{\"slug\": \"a\", \"chapter\": \"1\", \"state\": \"waiting\"}]";
    }
    void damagedQueueIsSetAside()
    {
        QFETCH(QString, text);
        auto prefs = std::make_shared<MemoryPreferenceStore>();
        // The damaged text is written under the queue's own key before any queue exists, so the
        // first load meets it.
        await(prefs->setString(DownloadStore::kQueueKey, text));
        // Created before the queue, so the single damage line logged while loading is captured.
        LogCapture log;
        QueueFixture f;
        f.store = prefs;
        f.make(false);
        QVERIFY(f.queue->entries().isEmpty());
        QCOMPARE(log.lines().filter(QStringLiteral("File de téléchargements endommagée")).size(), 1);
        // Setting the text aside happens asynchronously, hence the polling compare. The raw text
        // must be copied unchanged under the damaged key.
        QTRY_COMPARE(prefs->getString(DownloadStore::kDamagedKey), std::optional<QString>(text));
        // The queue works and its next save replaces the damaged value.
        serveChapter(*f.http, QStringLiteral("w"), 1, 2);
        f.queue->start();
        QCOMPARE(f.queue->enqueue(request(QStringLiteral("w"), 1)), DownloadQueue::EnqueueResult::Queued);
        QTRY_COMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Done));
        // After one successful download, the queue key holds a new list with the slug "w" in place
        // of the damaged text.
        QVERIFY(prefs->getString(DownloadStore::kQueueKey)->contains("\"w\""));
    }

    // ---- the queue over a scripted client ----------------------------------------------------

    // Several chapters: never more than 2 running, never more than 4 requests on the site;
    // every archive whole, pages in order.
    void limitsAndFullDownloads()
    {
        QueueFixture f;
        // A 15 ms delay keeps requests in flight long enough for the limits to be reached and
        // measured.
        f.http->setDelay(15ms);
        for (int c = 1; c <= 4; ++c)
            serveChapter(*f.http, QStringLiteral("w"), c, 9);
        DownloadQueue& q = f.make();
        int maxRunning = 0;
        // Samples the running count on every change. With no limits set, the expected peaks of 2
        // chapters and 4 requests per site are the queue's defaults.
        connect(&q, &DownloadQueue::changed, this, [&] { maxRunning = std::max(maxRunning, q.runningCount()); });
        for (int c = 1; c <= 4; ++c)
            QCOMPARE(q.enqueue(request(QStringLiteral("w"), c)), DownloadQueue::EnqueueResult::Queued);
        // A duplicate while the chapter is in the queue is AlreadyQueued; once it is finished, the
        // same request gets AlreadyDownloaded instead.
        QCOMPARE(q.enqueue(request(QStringLiteral("w"), 2)), DownloadQueue::EnqueueResult::AlreadyQueued);
        for (int c = 1; c <= 4; ++c)
            QTRY_COMPARE_WITH_TIMEOUT(f.state(QStringLiteral("w"), c), std::optional<S>(S::Done), 20000);
        QCOMPARE(maxRunning, 2);
        QCOMPARE(q.peakRequestsInFlight(QStringLiteral("site.test:443")), 4);
        // The in-flight counter must drop back to zero once all chapters are done.
        QCOMPARE(q.requestsInFlight(QStringLiteral("site.test:443")), 0);
        QCOMPARE(q.enqueue(request(QStringLiteral("w"), 2)), DownloadQueue::EnqueueResult::AlreadyDownloaded);
        QCOMPARE(q.downloadedCount(QStringLiteral("w")), 4);
        QVERIFY(!f.temporaries());

        const QString path = q.downloadedArchive(QStringLiteral("w"), 3);
        QVERIFY(!path.isEmpty());
        ChapterArchiveReader reader(path);
        QCOMPARE(reader.status(), ChapterArchiveReader::Status::Ok);
        QCOMPARE(reader.pageCount(), 9);
        for (int p = 0; p < 9; ++p)
            QCOMPARE(reader.readPage(p), pageImage(p + 1));
        QCOMPARE(reader.pageNames().first(), QStringLiteral("001.jpg")); // odd pages are JPEG, even PNG
        QCOMPARE(reader.pageNames().at(1), QStringLiteral("002.png"));
        QCOMPARE(reader.comicInfo()->web, chapterPageUrl(QStringLiteral("w"), 3));
        QCOMPARE(reader.comicInfo()->series, QStringLiteral("Titre w"));
        QCOMPARE(reader.comicInfo()->pageCount, 9);
        const auto e = q.entry(QStringLiteral("w"), 3);
        // The size recorded in the entry must equal the archive's size on disk.
        QCOMPARE(e->archiveBytes, QFileInfo(path).size());
        qint64 sum = 0;
        for (const DownloadEntry& d : q.entries())
            sum += QFileInfo(q.archivePath(d.slug, d.chapter)).size();
        // bytesUsed must equal the sum of the sizes on disk of every entry's archive path.
        QCOMPARE(q.bytesUsed(), sum);
    }

    // A lower limit is obeyed at once.
    void settingsAreSavedAndObeyed()
    {
        QueueFixture f;
        f.http->setDelay(10ms);
        serveChapter(*f.http, QStringLiteral("w"), 1, 8);
        serveChapter(*f.http, QStringLiteral("w"), 2, 8);
        DownloadQueue& q = f.make(false);
        // Limits are set before start, so from the first chapter on, only one chapter and two
        // requests may run.
        q.setMaxConcurrentChapters(1);
        q.setMaxRequestsPerSite(2);
        // Saving the setting is asynchronous, hence the polling compare on the store.
        QTRY_COMPARE(f.store->getInt(DownloadQueue::kMaxRequestsKey), std::optional<qint64>(2));
        int maxRunning = 0;
        connect(&q, &DownloadQueue::changed, this, [&] { maxRunning = std::max(maxRunning, q.runningCount()); });
        q.start();
        q.enqueue(request(QStringLiteral("w"), 1));
        q.enqueue(request(QStringLiteral("w"), 2));
        QTRY_COMPARE(f.state(QStringLiteral("w"), 2), std::optional<S>(S::Done));
        QCOMPARE(maxRunning, 1);
        QCOMPARE(q.peakRequestsInFlight(QStringLiteral("site.test:443")), 2);
        // A new queue on the same store keeps the settings.
        DownloadQueue& again = f.make(false);
        QCOMPARE(again.maxConcurrentChapters(), 1);
        QCOMPARE(again.maxRequestsPerSite(), 2);
    }

    // Two chapters on one site share its slots in the order their requests asked: a long
    // chapter whose requests free and take slots back in a row does not hold a short one
    // back until it ends.
    void chaptersOnOneSiteTakeTurns()
    {
        QueueFixture f;
        f.http->setDelay(10ms);
        serveChapter(*f.http, QStringLiteral("w"), 1, 60);
        serveChapter(*f.http, QStringLiteral("w"), 2, 3);
        DownloadQueue& q = f.make(false);
        q.setMaxConcurrentChapters(2);
        // A single request slot for the site forces the two chapters to share it one answer at a
        // time.
        q.setMaxRequestsPerSite(1);
        q.start();
        q.enqueue(request(QStringLiteral("w"), 1));
        // Waiting for two pages makes sure chapter 1 already holds and reuses the slot before
        // chapter 2 arrives.
        QTRY_VERIFY(q.entry(QStringLiteral("w"), 1) && q.entry(QStringLiteral("w"), 1)->pagesDone >= 2);
        q.enqueue(request(QStringLiteral("w"), 2));
        QTRY_COMPARE(f.state(QStringLiteral("w"), 2), std::optional<S>(S::Done));
        // Chapter 2 asked for four answers (its page and three images) while chapter 1
        // still had more than fifty to go.
        QCOMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Running));
        // Chapter 2 needed only four answers. If slots are given in the order requests asked for
        // them, chapter 1 gets about as many answers meanwhile and stays well under 20 pages; if
        // chapter 1 kept the slot, chapter 2 would wait for all 60.
        QVERIFY2(q.entry(QStringLiteral("w"), 1)->pagesDone < 20,
                 qPrintable(QString::number(q.entry(QStringLiteral("w"), 1)->pagesDone)));
        QCOMPARE(q.peakRequestsInFlight(QStringLiteral("site.test:443")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Done), 20000);
    }

    // Pause stops a running chapter and drops its temporary archive; resume starts over.
    void pauseResumeCancelRemove()
    {
        QueueFixture f;
        f.http->setDelay(30ms);
        serveChapter(*f.http, QStringLiteral("w"), 1, 12);
        // Long enough to be still running when it is cancelled, even on a busy machine.
        serveChapter(*f.http, QStringLiteral("w"), 2, 300);
        DownloadQueue& q = f.make();
        q.enqueue(request(QStringLiteral("w"), 1));
        q.enqueue(request(QStringLiteral("w"), 2));
        QTRY_VERIFY(q.entry(QStringLiteral("w"), 1)->pagesDone >= 1);
        QVERIFY(q.pause(QStringLiteral("w"), 1));
        QCOMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Paused));
        // Pausing throws away the run's progress, so pagesDone is back to 0 and resuming downloads
        // from the first page.
        QCOMPARE(q.entry(QStringLiteral("w"), 1)->pagesDone, 0);
        QVERIFY(!QFile::exists(ChapterArchiveWriter::temporaryPathFor(q.archivePath(QStringLiteral("w"), 1))));
        QVERIFY(!q.pause(QStringLiteral("w"), 1));  // already paused
        QVERIFY(!q.retry(QStringLiteral("w"), 1));  // not failed
        QVERIFY(!q.cancel(QStringLiteral("w"), 9)); // not queued

        QCOMPARE(f.state(QStringLiteral("w"), 2), std::optional<S>(S::Running));
        QVERIFY(q.cancel(QStringLiteral("w"), 2)); // running
        // Cancelling drops the entry at once, even while it is running, and leaves no finished
        // archive behind.
        QVERIFY(!q.entry(QStringLiteral("w"), 2));
        QVERIFY(!QFile::exists(q.archivePath(QStringLiteral("w"), 2)));

        QVERIFY(q.resume(QStringLiteral("w"), 1));
        QTRY_COMPARE_WITH_TIMEOUT(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Done), 20000);
        QVERIFY(!f.temporaries());
        // Cancel refuses a finished chapter; only remove deletes it, together with its archive.
        QVERIFY(!q.cancel(QStringLiteral("w"), 1)); // finished: removed, not cancelled
        QVERIFY(q.remove(QStringLiteral("w"), 1));
        QVERIFY(!QFile::exists(q.archivePath(QStringLiteral("w"), 1)));
        QVERIFY(q.entries().isEmpty());
    }

    void actionsOnAll()
    {
        QueueFixture f;
        f.http->setDelay(20ms);
        for (int c = 1; c <= 4; ++c)
            serveChapter(*f.http, QStringLiteral("w"), c, 6);
        DownloadQueue& q = f.make();
        for (int c = 1; c <= 4; ++c)
            q.enqueue(request(QStringLiteral("w"), c));
        // Enqueueing starts chapters right away, up to the default of two, without waiting for the
        // event loop.
        QCOMPARE(q.runningCount(), 2);
        // pauseAll counts every chapter it paused: the two running and the two waiting.
        QCOMPARE(q.pauseAll(), 4);
        QCOMPARE(q.runningCount(), 0);
        for (const DownloadEntry& e : q.entries())
            QCOMPARE(e.state, S::Paused);
        QCOMPARE(q.resumeAll(), 4);
        for (int c = 1; c <= 4; ++c)
            QTRY_COMPARE_WITH_TIMEOUT(f.state(QStringLiteral("w"), c), std::optional<S>(S::Done), 20000);
        // All four are finished, so cancelAll finds nothing to cancel.
        QCOMPARE(q.cancelAll(), 0); // finished chapters are not cancelled
        for (int c = 5; c <= 8; ++c) {
            serveChapter(*f.http, QStringLiteral("w"), c, 6);
            q.enqueue(request(QStringLiteral("w"), c));
        }
        // Takes a snapshot of the requests sent so far, to check that cancelling sends no new
        // ones.
        const qsizetype asked = f.http->requests().size();
        // Chapters 5–8, running or waiting, are all cancelled and dropped. The count below shows
        // no waiting chapter was started in between.
        QCOMPARE(q.cancelAll(), 4);
        QCOMPARE(q.runningCount(), 0);
        // Cancelling the running ones did not start the waiting ones meanwhile.
        QCOMPARE(qsizetype(f.http->requests().size()), asked);
        // Only the finished chapters 1–4 are left to remove. Afterwards the folder is empty,
        // without even the slug's subfolder.
        QCOMPARE(q.removeAll(), 4);
        QVERIFY(q.entries().isEmpty());
        QVERIFY(QDir(f.options.folder).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::AllDirs).isEmpty());
    }

    // Transient failures are retried; a 404 fails at once with its reason; once the site
    // answers again, "Réessayer" finishes the chapter.
    void retriesThenFailureThenRetry()
    {
        QueueFixture f;
        int tries = 0;
        bool broken = true;
        const QByteArray page2 = pageImage(2);
        // Routes match in order: the scripted page comes before the chapter's own.
        auto scripted = std::make_shared<CountingHttpClient>();
        scripted->on(HttpMethod::Get, imageUrl(QStringLiteral("w"), 1, 2), [&](const HttpRequest&) -> HttpResponse {
            // The first two tries throw a reset (a transient failure, retried). The third meets
            // the 404 while broken is true and fails at once with no further try.
            if (++tries <= 2)
                throw HttpError::connection(QStringLiteral("Connection reset by peer"));
            if (broken)
                return FakeHttpClient::response(404, "<html>introuvable</html>", "text/html");
            return FakeHttpClient::response(200, page2, "image/jpeg");
        });
        serveChapter(*scripted, QStringLiteral("w"), 1, 4);
        // Swapped in before make(), so the queue's factory captures the scripted client.
        f.http = scripted;
        DownloadQueue& q = f.make();
        // Created after make(), so it captures only what the download logs, such as one retry line
        // per reset.
        LogCapture log;
        q.enqueue(request(QStringLiteral("w"), 1));
        QTRY_COMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Failed));
        QCOMPARE(q.entry(QStringLiteral("w"), 1)->reason, QStringLiteral("La page 2 est introuvable sur le site (404)"));
        QCOMPARE(count(scripted->requests(), imageUrl(QStringLiteral("w"), 1, 2)), 3); // 2 resets, then the 404
        QCOMPARE(log.lines().filter(QStringLiteral("🔁 Nouvel essai pour la page 2")).size(), 2);
        QVERIFY(!QFile::exists(q.archivePath(QStringLiteral("w"), 1)));
        QVERIFY(!f.temporaries());
        QCOMPARE(q.downloadedArchive(QStringLiteral("w"), 1), QString());

        broken = false;
        // Retry moves the failed chapter back to waiting. The fourth request for page 2 then gets
        // the real image.
        QVERIFY(q.retry(QStringLiteral("w"), 1));
        QTRY_COMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Done));
        QVERIFY(q.entry(QStringLiteral("w"), 1)->reason.isEmpty());
        QCOMPARE(ChapterArchiveReader(q.archivePath(QStringLiteral("w"), 1)).readPage(1), page2);
    }

    // Every try fails: the last failure's reason, after retries+1 tries.
    void lastTryGivesFrenchReason()
    {
        QueueFixture f;
        // Two retries mean three tries in all, each of them answered by the timeout below.
        f.options.retry.retries = 2;
        auto http = std::make_shared<CountingHttpClient>();
        http->on(HttpMethod::Get, imageUrl(QStringLiteral("w"), 1, 1), [](const HttpRequest&) -> HttpResponse {
            throw HttpError::timeout(std::chrono::milliseconds(30000));
        });
        serveChapter(*http, QStringLiteral("w"), 1, 3);
        f.http = http;
        DownloadQueue& q = f.make();
        q.enqueue(request(QStringLiteral("w"), 1));
        QTRY_COMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Failed));
        // The reason comes from the last timeout and names the page by its number.
        QCOMPARE(q.entry(QStringLiteral("w"), 1)->reason, QStringLiteral("Délai d'attente dépassé pour la page 1"));
        QCOMPARE(count(http->requests(), imageUrl(QStringLiteral("w"), 1, 1)), 3);
    }

    void chapterPageFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("reason");
        // The three rows cover the chapter page failing, no image matching the selector, and
        // images that have no src.
        QTest::newRow("404") << 404 << QByteArray("<html></html>") << "Impossible de charger le chapitre (404)";
        QTest::newRow("no selector matches") << 200 << QByteArray("<html><body><p>Rien</p></body></html>")
                                             << "Aucune image trouvée dans ce chapitre";
        QTest::newRow("images without address") << 200
                                                << QByteArray("<html><body><img class=\"chapter-img\"></body></html>")
                                                << "Aucune image valide trouvée dans ce chapitre";
    }
    void chapterPageFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, html);
        QFETCH(QString, reason);
        QueueFixture f;
        // Only the chapter page is served, so no image request can succeed.
        f.http->on(HttpMethod::Get, chapterPageUrl(QStringLiteral("w"), 1), [=](const HttpRequest&) {
            return FakeHttpClient::response(status, html, "text/html");
        });
        DownloadQueue& q = f.make();
        q.enqueue(request(QStringLiteral("w"), 1));
        QTRY_COMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Failed));
        QCOMPARE(q.entry(QStringLiteral("w"), 1)->reason, reason);
        QVERIFY(!f.temporaries());
    }

    // A nearly full disk: refused at once when known, a failure when it fills meanwhile.
    void fullDisk()
    {
        QueueFixture f;
        // 100 MB must stay free. The probe below reports whatever the current value of free is,
        // each time the queue asks.
        f.options.minFreeBytes = 100LL * 1024 * 1024;
        serveChapter(*f.http, QStringLiteral("w"), 1, 3);
        DownloadQueue& q = f.make(false);
        qint64 free = 20LL * 1024 * 1024;
        q.setFreeSpaceProbe([&free](const QString&) { return free; });
        // With 20 MB free, enqueue refuses at once and adds nothing. The refusal message gives the
        // free space in MB ("20 Mo").
        QCOMPARE(q.enqueue(request(QStringLiteral("w"), 1)), DownloadQueue::EnqueueResult::NoSpace);
        QCOMPARE(q.lastRefusal(), QStringLiteral("Espace disque insuffisant : il reste 20 Mo libres pour les "
                                                 "téléchargements. Libérez de la place puis réessayez."));
        QVERIFY(q.entries().isEmpty());

        free = 500LL * 1024 * 1024;
        QCOMPARE(q.enqueue(request(QStringLiteral("w"), 1)), DownloadQueue::EnqueueResult::Queued);
        // Space drops to 1 MB between enqueue and start, so the check when the chapter begins
        // fails it before any HTTP request is sent.
        free = 1024 * 1024;
        q.start();
        QTRY_COMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Failed));
        QVERIFY(q.entry(QStringLiteral("w"), 1)->reason.startsWith(QStringLiteral("Espace disque insuffisant")));
        QVERIFY(f.http->requests().empty());
        free = 500LL * 1024 * 1024;
        // With room again, a retry downloads the chapter.
        QVERIFY(q.retry(QStringLiteral("w"), 1));
        QTRY_COMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Done));
    }

    // The next start: a running chapter waits again (its temporary archive deleted), a
    // finished one whose archive went missing or is damaged is no longer downloaded, with
    // one log line each; stray temporary archives go; the queue then resumes by itself.
    void restartPutsTheQueueInOrder()
    {
        QueueFixture f;
        serveChapter(*f.http, QStringLiteral("w"), 1, 3);
        serveChapter(*f.http, QStringLiteral("w"), 2, 3);
        serveChapter(*f.http, QStringLiteral("w"), 3, 3);
        serveChapter(*f.http, QStringLiteral("w"), 4, 3);
        {
            DownloadQueue& q = f.make();
            for (int c = 2; c <= 4; ++c)
                q.enqueue(request(QStringLiteral("w"), c));
            for (int c = 2; c <= 4; ++c)
                QTRY_COMPARE(f.state(QStringLiteral("w"), c), std::optional<S>(S::Done));
            // Destroying the queue leaves only the store and the folder, as a stopped program
            // would.
            f.queue.reset();
        }
        // As a killed run leaves things: chapter 1 saved as running, its temporary archive
        // half written; chapter 2's archive gone, chapter 3's cut short.
        Json list = parseJson(*f.store->getString(DownloadStore::kQueueKey));
        // The first saved entry is copied as a template; only its chapter and state are changed to
        // make an entry for chapter 1 that looks saved while running.
        DownloadEntry running = DownloadEntry::fromJson(list[0]);
        running.chapter = 1;
        running.state = S::Running;
        Json saved = Json::array();
        saved.push_back(running.toJson());
        for (const Json& e : list)
            saved.push_back(e);
        await(f.store->setString(DownloadStore::kQueueKey, dumpJson(saved)));
        const auto archiveOf = [&f](int chapter) {
            // Builds the path by hand with padding that holds only for one-digit chapters: 1 gives
            // chapitre-0001.cbz, matching archivePath's four digits.
            return f.options.folder + QStringLiteral("/w/chapitre-000") + QString::number(chapter) + QStringLiteral(".cbz");
        };
        const QString temp = ChapterArchiveWriter::temporaryPathFor(archiveOf(1));
        const QString stray = f.options.folder + QStringLiteral("/other/chapitre-0009.cbz.part");
        QDir().mkpath(QFileInfo(stray).absolutePath());
        for (const QString& path : {temp, stray}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Both files start like a ZIP and then break off, like an archive left half written.
            file.write("PK\x03\x04 half");
        }
        QVERIFY(QFile::remove(archiveOf(2)));
        const QString cut = archiveOf(3);
        QFile cutFile(cut);
        QVERIFY(cutFile.open(QIODevice::ReadWrite));
        // Cutting chapter 3's archive in half gives the damaged case, as opposed to chapter 2's
        // missing file.
        QVERIFY(cutFile.resize(cutFile.size() / 2));
        cutFile.close();

        LogCapture log;
        // Loading alone puts things in order, without start(): running entries wait again, missing
        // or damaged archives are dropped, and *.part files are deleted.
        DownloadQueue& q = f.make(false);
        QCOMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Waiting));
        QVERIFY(!f.state(QStringLiteral("w"), 2));
        QVERIFY(!f.state(QStringLiteral("w"), 3));
        QCOMPARE(f.state(QStringLiteral("w"), 4), std::optional<S>(S::Done));
        QVERIFY(!QFile::exists(temp));
        QVERIFY(!QFile::exists(stray));
        QVERIFY(!QFile::exists(cut));
        QCOMPARE(log.lines().filter(QStringLiteral("Archive du chapitre 2 de w absente")).size(), 1);
        QCOMPARE(log.lines().filter(QStringLiteral("Archive du chapitre 3 de w endommagée")).size(), 1);
        // What was decided is saved.
        QVERIFY(!f.store->getString(DownloadStore::kQueueKey)->contains("\"chapter\":2"));

        q.start();
        QTRY_COMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Done));
    }

    // An archive removed while the program runs: the next look at it demotes the chapter.
    void archiveLostWhileRunning()
    {
        QueueFixture f;
        serveChapter(*f.http, QStringLiteral("w"), 1, 2);
        DownloadQueue& q = f.make();
        q.enqueue(request(QStringLiteral("w"), 1));
        QTRY_COMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Done));
        const QString path = q.downloadedArchive(QStringLiteral("w"), 1);
        QVERIFY(!path.isEmpty());
        QVERIFY(QFile::remove(path));
        LogCapture log;
        QSignalSpy spy(&q, &DownloadQueue::entryChanged);
        // Asking for the missing archive drops the chapter, emits exactly one entryChanged and
        // logs one line.
        QCOMPARE(q.downloadedArchive(QStringLiteral("w"), 1), QString());
        QVERIFY(!q.isDownloaded(QStringLiteral("w"), 1));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(log.lines().size(), 1);
        // Damage reported by a reader does the same.
        q.enqueue(request(QStringLiteral("w"), 1));
        QTRY_COMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Done));
        q.reportDamagedArchive(QStringLiteral("w"), 1, QStringLiteral("ZIP bad CRC"));
        QVERIFY(!q.isDownloaded(QStringLiteral("w"), 1));
        // The path is the same as before, since the slug and chapter are the same. Reporting
        // damage deletes the new archive.
        QVERIFY(!QFile::exists(path));
    }

    // A new downloads folder: the finished archives move there, the choice is saved, a
    // running chapter starts over there; a folder that cannot be used changes nothing.
    void movingTheFolder()
    {
        QueueFixture f;
        f.http->setDelay(20ms);
        for (int c = 1; c <= 3; ++c)
            serveChapter(*f.http, QStringLiteral("w"), c, 8);
        DownloadQueue& q = f.make();
        q.enqueue(request(QStringLiteral("w"), 1));
        q.enqueue(request(QStringLiteral("w"), 2));
        QTRY_COMPARE(f.state(QStringLiteral("w"), 2), std::optional<S>(S::Done));
        QTRY_COMPARE(f.state(QStringLiteral("w"), 1), std::optional<S>(S::Done));
        const QString before = q.archivePath(QStringLiteral("w"), 1);

        // Into a path under a regular file: refused, nothing moves.
        const QString blocker = f.dir.filePath(QStringLiteral("a-file"));
        // A regular file where a directory would have to go makes the target folder impossible to
        // create.
        QFile(blocker).open(QIODevice::WriteOnly);
        // Failure comes back as a non-empty message. The folder, and the archive in it, stay as
        // they were.
        QVERIFY(!q.setFolder(blocker + QStringLiteral("/sub")).isEmpty());
        QCOMPARE(q.folder(), f.options.folder);
        QVERIFY(QFile::exists(before));

        q.enqueue(request(QStringLiteral("w"), 3));
        // Chapter 3 must be running when the folder changes, to check that it starts over in the
        // new place.
        QTRY_VERIFY(q.entry(QStringLiteral("w"), 3)->pagesDone >= 1);
        const QString target = f.dir.filePath(QStringLiteral("ailleurs/téléchargements"));
        // An empty string means success. The target's accented name checks non-ASCII paths.
        QCOMPARE(q.setFolder(target), QString());
        QCOMPARE(q.folder(), target);
        QVERIFY(!QFile::exists(before));
        // The finished archives were moved rather than copied: the slug's folder is gone from the
        // old place.
        QVERIFY(!QDir(f.options.folder + QStringLiteral("/w")).exists());
        for (int c = 1; c <= 2; ++c) {
            const QString path = q.downloadedArchive(QStringLiteral("w"), c);
            QVERIFY(path.startsWith(target + QLatin1Char('/')));
            QCOMPARE(ChapterArchiveReader(path).pageCount(), 8);
        }
        QTRY_COMPARE(f.state(QStringLiteral("w"), 3), std::optional<S>(S::Done));
        QVERIFY(QFile::exists(target + QStringLiteral("/w/chapitre-0003.cbz")));
        QVERIFY(!f.temporaries());
        // The choice is kept.
        QTRY_COMPARE(f.store->getString(DownloadQueue::kFolderKey), std::optional<QString>(target));
        // This queue is built with the old folder in its options, yet uses the saved folder and
        // finds all three archives there.
        DownloadQueue& again = f.make(false);
        QCOMPARE(again.folder(), target);
        QCOMPARE(again.downloadedCount(QStringLiteral("w")), 3);
    }

    // A slug is one folder name, whatever it holds.
    void archivePathsStayInTheFolder()
    {
        QueueFixture f;
        DownloadQueue& q = f.make(false);
        const QString folder = QDir(f.options.folder).absolutePath();
        // Slugs with "..", a slash or accents must each become exactly one folder level under the
        // downloads folder.
        for (const QString& slug : {QStringLiteral(".."), QStringLiteral("../x"), QStringLiteral("a/b"),
                                    QStringLiteral("été")}) {
            const QString path = QDir::cleanPath(q.archivePath(slug, 1));
            QVERIFY2(path.startsWith(folder + QLatin1Char('/')), qPrintable(path));
            // One slash in the relative path means one slug folder plus the file name, so nothing
            // escapes or nests deeper.
            QCOMPARE(QDir(folder).relativeFilePath(path).count(QLatin1Char('/')), 1);
        }
        // Chapter numbers are padded to four digits: 12 becomes chapitre-0012.cbz.
        QCOMPARE(q.archivePath(QStringLiteral("one-piece"), 12), folder + QStringLiteral("/one-piece/chapitre-0012.cbz"));
    }
};

// Creates the application object this test needs and runs every private slot, data-driven ones
// once per row.
QTEST_MAIN(TstDownloadQueue)
#include "tst_download_queue.moc"
