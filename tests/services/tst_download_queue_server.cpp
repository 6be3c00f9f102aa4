// The download queue against the reference service, with the real HTTPS client: whole
// chapters from each kind of site, and the service's fault rules for failing images,
// rate limits, pages without images, answers that are not images, cut and dripped
// bodies, and a restart in the middle of a download.
#include "async_test.h"
#include "html/document.h"
#include "platform/chapter_archive.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"
#include "reference_server.h"
#include "services/download_queue.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

// Registering FaultRule with Qt's meta-type system lets QTest::addColumn and QFETCH carry whole
// fault rules in data-driven rows.
Q_DECLARE_METATYPE(kestrova::test::FaultRule)

namespace {

using S = DownloadState;

// The three chapter-page layouts the reference service serves; base() maps each one to its own
// base URL, so a single slug pattern reaches a different kind of site.
enum class Site { Preload, ReaderArea, Primary };

} // namespace

// Site gets the same registration, so data rows can carry it too.
Q_DECLARE_METATYPE(Site)

class TstDownloadQueueServer : public QObject {
    Q_OBJECT

private:
    // Started once in initTestCase and shared by every test; it stays null when the service binary
    // is absent and the class is skipped.
    std::unique_ptr<ReferenceServer> m_server;
    // A fresh directory for each test, made in init and removed in cleanup, so archives and
    // temporary files never leak from one test into the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    // In-memory by default; makeQueue can swap in a file-backed store, so a second queue can read
    // what the first one saved.
    std::shared_ptr<PreferenceStore> m_store;
    std::unique_ptr<DownloadQueue> m_queue;

    // Primary breaks out of the switch instead of returning in it, so the function returns the
    // primary base for any value the switch does not handle.
    QString base(Site site) const
    {
        switch (site) {
        case Site::Preload: return m_server->preloadBase();
        case Site::ReaderArea: return m_server->readerAreaBase();
        case Site::Primary: break;
        }
        return m_server->primaryBase();
    }

    // The pattern keeps its {chapter} placeholder for the queue to fill, e.g. primary base +
    // "/manga/one-piece/chapitre/{chapter}". The "Œuvre " title is later checked against the
    // archive's ComicInfo series.
    DownloadRequest request(Site site, const QString& slug, int chapter, bool rtl = false) const
    {
        DownloadRequest r;
        r.slug = slug;
        r.chapter = chapter;
        r.workTitle = QStringLiteral("Œuvre ") + slug;
        r.chapterUrlPattern = base(site) + QStringLiteral("/manga/") + slug + QStringLiteral("/chapitre/{chapter}");
        r.rightToLeft = rtl;
        return r;
    }

    // Two retries means at most three requests for a retriable failure, which is the count the 500
    // and 503 rows expect. The short backoffs keep those rows fast, and the 3 s image limit is
    // what the dripped body exceeds.
    DownloadQueue::Options options() const
    {
        DownloadQueue::Options o;
        o.folder = m_dir->filePath(QStringLiteral("downloads"));
        o.retry.retries = 2;
        o.retry.backoff = 50ms;
        o.retry.maxBackoff = 100ms;
        o.imageTimeLimit = 3000ms;
        o.minFreeBytes = 0;
        return o;
    }

    // The old queue is destroyed before the new one is built, so two queues never work on the same
    // store and folder together. The factory builds a new QtHttpClient each time it is called,
    // from options copied into the lambda. The queue is started at once.
    DownloadQueue& makeQueue(std::shared_ptr<PreferenceStore> store = nullptr)
    {
        m_queue.reset();
        if (store)
            m_store = std::move(store);
        const HttpClientOptions http = HttpClientOptions::fromConfig(m_server->config());
        m_queue = std::make_unique<DownloadQueue>(
            m_store, [http] { return std::make_shared<QtHttpClient>(http); }, m_server->config(), options());
        m_queue->start();
        return *m_queue;
    }

    // Returns nullopt when the queue no longer has the entry, as after cancel, so QTRY_COMPARE can
    // tell "gone" apart from any state.
    std::optional<S> state(const QString& slug, int chapter) const
    {
        const auto e = m_queue->entry(slug, chapter);
        return e ? std::optional<S>(e->state) : std::nullopt;
    }

    // A removed entry reads as "(absent)", so a failed comparison shows why there is no reason.
    QString reasonOf(const QString& slug, int chapter) const
    {
        const auto e = m_queue->entry(slug, chapter);
        return e ? e->reason : QStringLiteral("(absent)");
    }

    // Searches the downloads folder and its subfolders for any leftover ".part" file. A folder
    // that was never created yields nothing, which counts as no temporaries.
    bool temporaries() const
    {
        QDirIterator it(options().folder, {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories);
        return it.hasNext();
    }

    // Counts the service's logged requests for one path, retries included. The trailing space
    // stops a path from matching longer ones that start with it, e.g. ".../chapitre/1" inside
    // ".../chapitre/16".
    int requestsFor(const QString& path) const
    {
        int n = 0;
        for (const QString& line : m_server->log().split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("GET ") + path + QLatin1Char(' ')))
                ++n;
        return n;
    }

    // The page images of a chapter fetched the reader's way, in order.
    QList<QByteArray> pagesTheReaderSees(const QString& chapterUrl) const
    {
        // A separate client with the same configuration fetches the expected pages outside the
        // queue, so the archive is compared with an independent download.
        QtHttpClient http(HttpClientOptions::fromConfig(m_server->config()));
        const HttpResponse page = await(http.get(QUrl(chapterUrl)));
        const ChapterExtraction ex =
            extractChapterPagesSync(HtmlDocument::parse(page.body), chapterUrl, m_server->config());
        QList<QByteArray> out;
        for (const QString& src : ex.pages) {
            const QUrl url(src);
            // A source without a scheme is resolved against the chapter URL; an absolute one is
            // used as is. rawBody keeps the exact bytes for the byte-for-byte comparison.
            out << await(http.get(url.scheme().isEmpty() ? QUrl(normalizeImageUrl(src, chapterUrl)) : url)).rawBody;
        }
        return out;
    }

    // Defaults to an HTML content type. The image rows override it with image/jpeg, so the queue
    // must judge the bytes themselves rather than the header.
    static FaultRule fault(const QString& path, int status, const QByteArray& body = {},
                           const QString& contentType = QStringLiteral("text/html; charset=utf-8"))
    {
        FaultRule r;
        r.path = path;
        r.status = status;
        r.body = body;
        r.contentType = contentType;
        return r;
    }

private slots:
    void initTestCase()
    {
        // Skipping here leaves m_server null, which init checks before clearing faults.
        if (!ReferenceServer::isAvailable())
            QSKIP("kestrova-server is not built");
        m_server = std::make_unique<ReferenceServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_shared<MemoryPreferenceStore>();
        // The service outlives each test, so fault rules from an earlier test are removed before
        // the next one adds its own.
        if (m_server)
            m_server->clearFaults();
    }

    void cleanup()
    {
        // The queue goes first because it may still write into the folder the temporary directory
        // owns.
        m_queue.reset();
        m_dir.reset();
    }

    // A whole chapter from each page layout: the archive holds, in order, exactly the
    // images the reader would show, with the chapter's ComicInfo.
    void fullDownload_data()
    {
        QTest::addColumn<Site>("site");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<int>("chapter");
        QTest::addColumn<bool>("rtl");
        QTest::newRow("primary, chapter-img") << Site::Primary << "one-piece" << 1 << true;
        QTest::newRow("preload script") << Site::Preload << "solo-leveling" << 2 << false;
        QTest::newRow("preload reading-content") << Site::Preload << "ombres-de-kyoto" << 3 << true;
        QTest::newRow("reader area") << Site::ReaderArea << "empereur-des-nuages" << 4 << false;
        QTest::newRow("reader area, main images") << Site::ReaderArea << "brigade-des-dragons" << 1 << false;
    }
    void fullDownload()
    {
        QFETCH(Site, site);
        QFETCH(QString, slug);
        QFETCH(int, chapter);
        QFETCH(bool, rtl);
        DownloadQueue& q = makeQueue();
        // A chapter not yet known to the queue is accepted as Queued.
        QCOMPARE(q.enqueue(request(site, slug, chapter, rtl)), DownloadQueue::EnqueueResult::Queued);
        QTRY_COMPARE_WITH_TIMEOUT(state(slug, chapter), std::optional<S>(S::Done), 60000);
        // A finished chapter leaves no ".part" file behind.
        QVERIFY(!temporaries());

        // The pattern does not depend on rtl, so rebuilding the request without it gives the same
        // URL; chapterAddress substitutes the chapter number.
        const QString chapterUrl = chapterAddress(request(site, slug, chapter).chapterUrlPattern, chapter);
        const QList<QByteArray> expected = pagesTheReaderSees(chapterUrl);
        QVERIFY(!expected.isEmpty());
        const ChapterArchiveReader reader(q.downloadedArchive(slug, chapter));
        QCOMPARE(reader.status(), ChapterArchiveReader::Status::Ok);
        QCOMPARE(reader.pageCount(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(reader.readPage(i), expected.at(i));
            // Page names are 1-based and padded to three digits: page index 0 must start with
            // "001.", index 11 with "012.".
            QVERIFY(reader.pageNames().at(i).startsWith(QStringLiteral("%1.").arg(i + 1, 3, 10, QLatin1Char('0'))));
        }
        // verify() returning no value means the archive checks out.
        QVERIFY(!reader.verify().has_value());
        QCOMPARE(reader.comicInfo()->web, chapterUrl);
        QCOMPARE(reader.comicInfo()->series, QStringLiteral("Œuvre ") + slug);
        QCOMPARE(reader.comicInfo()->number, QString::number(chapter));
        QCOMPARE(reader.comicInfo()->pageCount, expected.size());
        // Only right-to-left chapters carry YesAndRightToLeft; the left-to-right rows must not.
        QCOMPARE(reader.comicInfo()->manga == ComicInfo::MangaFlag::YesAndRightToLeft, rtl);
        const auto e = q.entry(slug, chapter);
        QCOMPARE(e->pagesTotal, expected.size());
        // The size the queue reports must equal the archive's size on disk.
        QCOMPARE(e->archiveBytes, QFileInfo(reader.path()).size());
    }

    // Each failure ends in "Échec" with its reason, no archive and no temporary file, after
    // the tries the failure deserves; once the fault is cleared, "Réessayer" finishes.
    void failuresThenRetry_data()
    {
        QTest::addColumn<FaultRule>("rule");
        QTest::addColumn<int>("chapter");
        QTest::addColumn<QString>("reason"); // empty: a connection or protocol failure
        QTest::addColumn<int>("tries");      // requests the server answered; -1: not counted

        // Every fault targets page 3, which is why each reason names page 3. Each row uses its own
        // chapter number, so the shared service log keeps the request counts of the rows apart.
        const auto image = [](int chapter) { return QStringLiteral("/uploads/one-piece/%1/3.jpg").arg(chapter); };
        const auto page = [](int chapter) { return QStringLiteral("/manga/one-piece/chapitre/%1").arg(chapter); };
        // A 500 is retried: one request plus two retries makes three.
        QTest::newRow("image answers 500") << fault(image(10), 500) << 10
                                           << "Le site est en erreur (500) pour la page 3" << 3;
        // A 404 is not retried, so the service sees exactly one request.
        QTest::newRow("image missing") << fault(image(11), 404) << 11 << "La page 3 est introuvable sur le site (404)"
                                       << 1;
        // A 200 with an image content type but an HTML body must fail on its content, and it is
        // not retried.
        QTest::newRow("image is a web page")
            << fault(image(12), 200, "<html><body>Trop de visites</body></html>", QStringLiteral("image/jpeg")) << 12
            << "La page 3 n'est pas une image valide (pas une image reconnue)" << 1;
        // Starts with the JPEG marker bytes and is then padded with filler, so it is recognised as
        // a JPEG but judged incomplete.
        QTest::newRow("image is a broken JPEG")
            << fault(image(13), 200, QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(2000, 'j'),
                     QStringLiteral("image/jpeg"))
            << 13 << "La page 3 n'est pas une image valide (image JPEG incomplète)" << 1;
        // The service announces a large body and resets the connection after its first 5000 bytes.
        FaultRule cut = fault(image(14), 200, "x", QStringLiteral("image/jpeg"));
        cut.streamBytes = 200000;
        cut.resetAfterBytes = 5000;
        // Qt resends a cut request once by itself: the count is Qt's as much as ours.
        QTest::newRow("cut body") << cut << 14 << "" << -1;
        FaultRule drip = fault(image(15), 200, QByteArray(400, 'x'), QStringLiteral("image/jpeg"));
        drip.dripMs = 20; // 8 s for the body: beyond the 3 s limit
        QTest::newRow("dripped body") << drip << 15 << "Délai d'attente dépassé pour la page 3" << -1;
        // The chapter page itself comes back without images, so the queue fails before any image
        // request.
        QTest::newRow("page yields no images")
            << fault(page(16), 200, "<html><body><p>Chapitre en maintenance</p></body></html>") << 16
            << "Aucune image trouvée dans ce chapitre" << 1;
        // A 503 on the chapter page is retried like the 500 row, making three requests.
        QTest::newRow("chapter page answers 503") << fault(page(17), 503) << 17
                                                  << "Impossible de charger le chapitre (503)" << 3;
    }
    void failuresThenRetry()
    {
        QFETCH(FaultRule, rule);
        QFETCH(int, chapter);
        QFETCH(QString, reason);
        QFETCH(int, tries);
        // Each rule is bound to the primary site, the only site these rows use.
        rule.site = QStringLiteral("primary");
        QVERIFY(m_server->addFault(rule));
        DownloadQueue& q = makeQueue();
        q.enqueue(request(Site::Primary, QStringLiteral("one-piece"), chapter, true));
        QTRY_COMPARE_WITH_TIMEOUT(state(QStringLiteral("one-piece"), chapter), std::optional<S>(S::Failed), 60000);
        const QString got = reasonOf(QStringLiteral("one-piece"), chapter);
        // A reset connection can surface either as a connection failure or as a cut response, so
        // either wording is accepted.
        if (reason.isEmpty())
            QVERIFY2(got.startsWith(QStringLiteral("Connexion au site impossible pour la page 3"))
                         || got.startsWith(QStringLiteral("Réponse du site interrompue ou invalide pour la page 3")),
                     qPrintable(got));
        else
            QCOMPARE(got, reason);
        QVERIFY(!QFile::exists(q.archivePath(QStringLiteral("one-piece"), chapter)));
        QVERIFY(!temporaries());
        QVERIFY(!q.isDownloaded(QStringLiteral("one-piece"), chapter));
        if (tries >= 0)
            QTRY_COMPARE(requestsFor(rule.path), tries);

        QVERIFY(m_server->clearFaults());
        // Retry starts the failed chapter over; with the fault cleared, it must reach Done with at
        // least six pages.
        QVERIFY(q.retry(QStringLiteral("one-piece"), chapter));
        QTRY_COMPARE_WITH_TIMEOUT(state(QStringLiteral("one-piece"), chapter), std::optional<S>(S::Done), 60000);
        QVERIFY(ChapterArchiveReader(q.downloadedArchive(QStringLiteral("one-piece"), chapter)).pageCount() >= 6);
    }

    // A 429 with Retry-After: the queue waits as told, then the chapter finishes.
    void rateLimitHonoursRetryAfter()
    {
        // The rate limit is answered only once (times = 1). The expected log line says 1000 ms, so
        // Retry-After: 1 overrides the 50 ms backoff and the 100 ms cap.
        FaultRule r = fault(QStringLiteral("/uploads/one-piece/20/2.jpg"), 429, "{\"error\":\"slow down\"}",
                            QStringLiteral("application/json"));
        r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
        r.times = 1;
        r.site = QStringLiteral("primary");
        QVERIFY(m_server->addFault(r));
        // The capture is created before the queue, so it sees the queue's retry line.
        LogCapture log;
        DownloadQueue& q = makeQueue();
        q.enqueue(request(Site::Primary, QStringLiteral("one-piece"), 20));
        QTRY_COMPARE_WITH_TIMEOUT(state(QStringLiteral("one-piece"), 20), std::optional<S>(S::Done), 60000);
        QCOMPARE(log.lines().filter(QStringLiteral("🔁 Nouvel essai pour la page 2 (chapitre 20 de one-piece) dans 1000 ms: HTTP 429")).size(), 1);
        // Two requests: the 429 and the retry that succeeds.
        QTRY_COMPARE(requestsFor(QStringLiteral("/uploads/one-piece/20/2.jpg")), 2);
    }

    // Pausing or cancelling a running chapter drops its client and with it the requests
    // under way: nothing half-written stays, and a resumed chapter starts over and ends.
    void pauseAndCancelMidChapter()
    {
        // Every image is delayed by 400 ms, so chapter 40 is still running after its first page
        // arrives.
        FaultRule slow;
        slow.path = QStringLiteral("/uploads/one-piece/*");
        slow.delayMs = 400;
        slow.site = QStringLiteral("primary");
        QVERIFY(m_server->addFault(slow));
        // Chapter 41 cannot end before it is cancelled: one of its pages is held back.
        FaultRule held;
        held.path = QStringLiteral("/uploads/one-piece/41/3.jpg");
        held.delayMs = 60000;
        held.site = QStringLiteral("primary");
        QVERIFY(m_server->addFault(held));
        DownloadQueue& q = makeQueue();
        q.enqueue(request(Site::Primary, QStringLiteral("one-piece"), 40));
        q.enqueue(request(Site::Primary, QStringLiteral("one-piece"), 41));
        // Waiting for one finished page ensures the pause lands in the middle of chapter 40.
        QTRY_VERIFY_WITH_TIMEOUT(q.entry(QStringLiteral("one-piece"), 40)->pagesDone >= 1, 30000);
        QCOMPARE(state(QStringLiteral("one-piece"), 41), std::optional<S>(S::Running));
        QVERIFY(q.pause(QStringLiteral("one-piece"), 40));
        QVERIFY(q.cancel(QStringLiteral("one-piece"), 41));
        // Pause and cancel take effect at once: no chapter is counted as running right after these
        // calls.
        QCOMPARE(q.runningCount(), 0);
        QVERIFY(!temporaries());
        // Cancel removes the entry altogether, while pause keeps it in the Paused state.
        QVERIFY(!q.entry(QStringLiteral("one-piece"), 41));
        // The cancelled requests end (as cancelled) without touching the queue.
        QTRY_COMPARE(q.requestsInFlight(m_server->primaryHost()), 0);
        QCOMPARE(state(QStringLiteral("one-piece"), 40), std::optional<S>(S::Paused));

        QVERIFY(m_server->clearFaults());
        QVERIFY(q.resume(QStringLiteral("one-piece"), 40));
        QTRY_COMPARE_WITH_TIMEOUT(state(QStringLiteral("one-piece"), 40), std::optional<S>(S::Done), 60000);
        // The cancelled chapter never gets an archive, even after the other chapter finishes.
        QVERIFY(!QFile::exists(q.archivePath(QStringLiteral("one-piece"), 41)));
        QVERIFY(!temporaries());
    }

    // The program ends (or dies) in the middle of a chapter: the next start finds it
    // waiting, without its temporary archive, and finishes the queue by itself.
    void restartResumesTheQueue()
    {
        // The saved queue lives inside the temporary directory, so it is removed with the test.
        const QString prefs = m_dir->filePath(QStringLiteral("data/downloads.json"));
        // Slow images, so that the first run is surely in the middle of the chapter.
        FaultRule slow;
        slow.path = QStringLiteral("/uploads/one-piece/30/*");
        slow.delayMs = 300;
        slow.site = QStringLiteral("primary");
        QVERIFY(m_server->addFault(slow));
        {
            DownloadQueue& q = makeQueue(std::make_shared<JsonFilePreferenceStore>(prefs));
            // With one chapter at a time, chapter 31 waits behind 30. The limit is also saved and
            // must still be 1 after the restart.
            q.setMaxConcurrentChapters(1);
            q.enqueue(request(Site::Primary, QStringLiteral("one-piece"), 30));
            q.enqueue(request(Site::Primary, QStringLiteral("one-piece"), 31));
            QTRY_VERIFY_WITH_TIMEOUT(m_queue->entry(QStringLiteral("one-piece"), 30)->pagesDone >= 1, 30000);
            QCOMPARE(state(QStringLiteral("one-piece"), 30), std::optional<S>(S::Running));
            QVERIFY(temporaries());
            // Writes the store to its file now, as a process killed at this point would have left
            // it.
            m_store->flush();
            // What a killed process leaves: the saved queue and the temporary archive as
            // they are. (tst_download_kill kills a real process.)
            const QString temp = ChapterArchiveWriter::temporaryPathFor(q.archivePath(QStringLiteral("one-piece"), 30));
            // The temporary archive is copied aside because destroying the queue removes it;
            // renaming the copy back recreates what a crash leaves.
            QFile::copy(temp, temp + QStringLiteral(".keep"));
            m_queue.reset();
            // Dropping the store makes the second queue read the file from scratch.
            m_store.reset();
            QFile::rename(temp + QStringLiteral(".keep"), temp);
            QVERIFY(QFile::exists(temp));
        }
        QVERIFY(m_server->clearFaults());
        LogCapture log;
        makeQueue(std::make_shared<JsonFilePreferenceStore>(prefs));
        // On start the new queue deletes the leftover temporary archive and logs that it did; the
        // capture exists before the queue, so it sees this.
        QVERIFY(log.contains(QStringLiteral("🧹 Archive temporaire supprimée")));
        QCOMPARE(m_queue->maxConcurrentChapters(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(state(QStringLiteral("one-piece"), 31), std::optional<S>(S::Done), 60000);
        // Checked without waiting: with one chapter at a time, chapter 30 is expected to end
        // before 31.
        QCOMPARE(state(QStringLiteral("one-piece"), 30), std::optional<S>(S::Done));
        QVERIFY(!temporaries());
        // The restarted chapter was rebuilt from the beginning, and its archive verifies cleanly.
        QVERIFY(ChapterArchiveReader(m_queue->downloadedArchive(QStringLiteral("one-piece"), 30)).verify() == std::nullopt);
    }
};

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT class is defined in
// this source file.
QTEST_MAIN(TstDownloadQueueServer)
#include "tst_download_queue_server.moc"
