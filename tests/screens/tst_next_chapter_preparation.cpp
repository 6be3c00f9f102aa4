// The next chapter made ready while the current one ends, against the reference
// service: when it starts (the read part of the chapter in both reading modes), when
// it does not (no next chapter, or the service says so), its use by "Chapitre
// suivant", its failures, and its end when the reader leaves or goes elsewhere. Time
// runs on a hand-driven clock.
#include "async_test.h"
#include "held_calls.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/image_cache.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/timer_clock.h"
#include "reader/next_chapter_preparation.h"
#include "reference_server.h"
#include "screens/reader_screen_state.h"
#include "services/api_service.h"

#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <memory>

using namespace kestrova;
using kestrova::test::ReferenceServer;
using Preparation = reader::NextChapterPreparation;

namespace {

// The service side of progress tracking; its answers to the restore can be held open.
class QuietServices : public ProgressServices {
public:
    bool signedIn = false;
    test::HeldCalls heldRestores;
    bool isAuthenticated() const override { return signedIn; }
    QString token() const override { return QStringLiteral("jeton"); }
    QCoro::Task<QList<Json>> getReadingProgress(QString) override
    {
        co_await heldRestores.pass();
        co_return QList<Json>{};
    }
    QCoro::Task<bool> saveReadingProgress(QString, QString, qint64, qint64, qint64, qint64, qint64, qint64) override
    {
        co_return true;
    }
    QCoro::Task<void> updatePresence(qint64, qint64, QString, qint64, QString) override { co_return; }
};

// A client whose GET requests for one chapter's page wait, while holding is on, until
// the test lets them go.
class HeldPageClient : public HttpClient {
public:
    HeldPageClient(std::shared_ptr<HttpClient> inner, std::shared_ptr<test::HeldCalls> held, QString pathEnd)
        : m_inner(std::move(inner)), m_held(std::move(held)), m_pathEnd(std::move(pathEnd))
    {
    }
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        if (request.method == HttpMethod::Get && request.url.path().endsWith(m_pathEnd)) {
            const std::shared_ptr<test::HeldCalls> held = m_held;
            co_await held->pass();
        }
        co_return co_await m_inner->send(std::move(request));
    }

private:
    std::shared_ptr<HttpClient> m_inner;
    std::shared_ptr<test::HeldCalls> m_held;
    QString m_pathEnd;
};

// Chapters kept on the device, as the download queue would tell: one chapter only, whose
// archive is never asked for here.
class OneDownloadedChapter : public reader::DownloadedChapters {
public:
    OneDownloadedChapter(QString slug, int chapter) : m_slug(std::move(slug)), m_chapter(chapter) {}
    bool isDownloaded(const QString& slug, int chapter) const override
    {
        return slug == m_slug && chapter == m_chapter;
    }
    QString archiveFor(const QString&, int) override { return {}; }
    void reportDamaged(const QString&, int, const QString&) override {}

private:
    QString m_slug;
    int m_chapter;
};

} // namespace

class TstNextChapterPreparation : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<kestrova::test::IsolatedHome> m_home;
    std::unique_ptr<ReferenceServer> m_server;
    BuildConfig m_config;
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<ApiService> m_api;
    std::unique_ptr<QTemporaryDir> m_imageDir;
    std::unique_ptr<ImageCache> m_cache;

    struct Reader {
        std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
        std::shared_ptr<QuietServices> services = std::make_shared<QuietServices>();
        ManualTimerClock clock;
        // The GET requests of the next chapter's page, held while holding is on.
        std::shared_ptr<test::HeldCalls> heldPages = std::make_shared<test::HeldCalls>();
        std::unique_ptr<ReaderScreenState> state;

        Preparation& preparation() const { return *state->nextChapterPreparation(); }
    };

    std::unique_ptr<Reader> makeReader(const QString& slug, int chapter, const QString& direction)
    {
        auto r = std::make_unique<Reader>();
        test::await(r->prefs->setString(QStringLiteral("readingDirection"), direction));
        ReaderScreenState::Dependencies d;
        const auto base = ReaderScreenState::defaultClientFactory(m_config);
        const auto held = r->heldPages;
        const QString pathEnd = QStringLiteral("/chapitre/%1").arg(chapter + 1);
        d.clientFactory = [base, held, pathEnd] { return std::make_shared<HeldPageClient>(base(), held, pathEnd); };
        d.api = m_api.get();
        d.imageCache = m_cache.get();
        d.preferences = r->prefs;
        d.progressServices = r->services;
        d.clock = &r->clock;
        d.config = m_config;
        r->state = std::make_unique<ReaderScreenState>(d);
        r->state->setWindowWidth(1280);
        r->state->setWindowHeight(800);
        r->state->setMangaSlug(slug);
        r->state->setCurrentChapter(chapter);
        return r;
    }

    void open(Reader& r)
    {
        r.state->start();
        QTRY_VERIFY_WITH_TIMEOUT(!r.state->isLoading() && r.state->hasProgressTimer(), 20000);
        QVERIFY2(!r.state->hasError(), qPrintable(r.state->errorMessage()));
        if (r.state->isVertical()) {
            // The vertical list on screen, laid out by the page display.
            ScrollController* scroll = r.state->scrollController();
            scroll->attach();
            scroll->report(0, 1000);
            QVERIFY(scroll->maxScrollExtent() > 0);
        }
    }

    // Moves the reader to `fraction` of its chapter: that part of the scrollable height
    // in the vertical mode, the first page reaching it in the paged modes.
    static void readTo(Reader& r, double fraction)
    {
        if (r.state->isVertical()) {
            ScrollController* scroll = r.state->scrollController();
            scroll->report(fraction * scroll->maxScrollExtent(), scroll->viewportHeight());
            return;
        }
        const int total = r.state->totalPages();
        r.state->_goToPage(std::clamp(int(std::ceil(fraction * total - 1e-9)) - 1, 0, total - 1));
    }
    // The furthest the reader can go while short of 80 %: 79 % of the scroll, the last
    // page before the page reaching 80 %.
    static void readJustShortOfTheThreshold(Reader& r)
    {
        if (r.state->isVertical()) {
            readTo(r, 0.79);
            return;
        }
        const int total = r.state->totalPages();
        r.state->_goToPage(int(std::ceil(0.8 * total - 1e-9)) - 2);
        QVERIFY(double(r.state->currentPage() + 1) / total < 0.8);
    }

    // Counted from the service's log, which it writes once the answer is sent: a count
    // expected to grow is waited for.
    int serverRequests(const QString& method, const QString& path) const
    {
        return int(m_server->log().count(QLatin1Char(' ') + method + QLatin1Char(' ') + path + QLatin1Char(' ')));
    }
    int chapterPageRequests(const QString& slug, int chapter) const
    {
        return serverRequests(QStringLiteral("GET"), QStringLiteral("/manga/%1/chapitre/%2").arg(slug).arg(chapter));
    }
    int chapterListRequests(const QString& slug) const
    {
        return serverRequests(QStringLiteral("GET"), QStringLiteral("/api/mangas/%1/chapters").arg(slug));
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
        BuildConfig::setInstance(m_config);
        HttpClientOptions options;
        options.extraCaFile = m_config.extraCaFile;
        m_http = std::make_shared<QtHttpClient>(options);
        m_api = std::make_unique<ApiService>(m_http, std::make_shared<MemoryPreferenceStore>(), m_config);
    }

    // Each case starts with an empty image cache: what is prefetched is this case's.
    void init()
    {
        m_imageDir = std::make_unique<QTemporaryDir>();
        ImageCache::Options cacheOptions;
        cacheOptions.diskFolder = m_imageDir->path();
        cacheOptions.retries = 0;
        m_cache = std::make_unique<ImageCache>(m_http, cacheOptions);
    }

    void cleanup()
    {
        m_cache.reset();
        m_imageDir.reset();
        if (m_server)
            QVERIFY(m_server->clearFaults());
    }

    void cleanupTestCase()
    {
        m_api.reset();
        m_http.reset();
        m_server.reset();
    }

    // The part of a chapter read: scroll offset over the scrollable height, pages
    // reached over the page count; nothing known while nothing scrolls.
    void readFraction_data()
    {
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("total");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("extent");
        QTest::addColumn<double>("fraction");
        QTest::newRow("scroll 79 %") << true << 0 << 10 << 7900.0 << 10000.0 << 0.79;
        QTest::newRow("scroll 80 %") << true << 0 << 10 << 8000.0 << 10000.0 << 0.8;
        QTest::newRow("scroll past the end while springing back") << true << 0 << 10 << 10300.0 << 10000.0 << 1.0;
        QTest::newRow("scroll above the top") << true << 0 << 10 << -40.0 << 10000.0 << 0.0;
        QTest::newRow("nothing to scroll yet") << true << 9 << 10 << 0.0 << 0.0 << 0.0;
        QTest::newRow("page 79 of 100") << false << 78 << 100 << 0.0 << 0.0 << 0.79;
        QTest::newRow("page 80 of 100") << false << 79 << 100 << 0.0 << 0.0 << 0.8;
        QTest::newRow("first of one page") << false << 0 << 1 << 0.0 << 0.0 << 1.0;
        QTest::newRow("no pages") << false << 0 << 0 << 0.0 << 0.0 << 0.0;
    }
    void readFraction()
    {
        QFETCH(bool, vertical);
        QFETCH(int, page);
        QFETCH(int, total);
        QFETCH(double, offset);
        QFETCH(double, extent);
        QFETCH(double, fraction);
        QCOMPARE(reader::readFraction(vertical, page, total, offset, extent), fraction);
    }

    // Nothing is fetched before 80 % of the chapter is read; past it the next chapter's
    // page is fetched once and its first three pages land in the image cache, however
    // often the reader moves afterwards.
    void preparedOncePastTheThreshold_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::newRow("vertical") << QStringLiteral("vertical");
        QTest::newRow("paged") << QStringLiteral("ltr");
    }
    void preparedOncePastTheThreshold()
    {
        QFETCH(QString, direction);
        const QString slug = QStringLiteral("chroniques-de-vellmar");
        auto r = makeReader(slug, 11, direction);
        open(*r);
        QVERIFY(r->state->hasNextChapter());
        const int before = chapterPageRequests(slug, 12);
        const auto imageRequests = [&](int page) {
            return serverRequests(QStringLiteral("GET"), QStringLiteral("/uploads/%1/12/%2.jpg").arg(slug).arg(page));
        };
        QList<int> imagesBefore;
        for (int page = 1; page <= 4; ++page)
            imagesBefore << imageRequests(page);

        readTo(*r, 0.5);
        readJustShortOfTheThreshold(*r);
        QCOMPARE(r->preparation().state(), Preparation::State::Idle);

        QSignalSpy prefetched(&r->preparation(), &Preparation::pagesPrefetched);
        readTo(*r, 0.8005);
        QCOMPARE(r->preparation().state(), Preparation::State::Preparing);
        QVERIFY(prefetched.wait(20000));
        QCOMPARE(r->preparation().state(), Preparation::State::Ready);
        QCOMPARE(prefetched.first().first().toInt(), 12);

        // Back and forth, to the end: nothing more.
        readTo(*r, 0.3);
        readTo(*r, 0.95);
        readTo(*r, 1.0);
        QCOMPARE(r->preparation().state(), Preparation::State::Ready);
        QTRY_COMPARE_WITH_TIMEOUT(chapterPageRequests(slug, 12), before + 1, 5000);

        // The first three pages of chapter 12, and only they, were downloaded.
        for (int page = 1; page <= 4; ++page) {
            const int expected = page <= Preparation::kPreparedPages ? 1 : 0;
            QCOMPARE(imageRequests(page) - imagesBefore.at(page - 1), expected);
        }
    }

    // No next chapter, as the chapter count or the service tells, or one kept on the
    // device (opened from its archive anyway): nothing is fetched however far the reader
    // goes.
    void nothingToFetch_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<int>("chapter");
        QTest::addColumn<QByteArray>("chapterList"); // the service's list; empty: its own
        QTest::addColumn<bool>("nextDownloaded");
        QTest::newRow("last of the count")
            << QStringLiteral("petit-dragon-de-la-boulangerie") << 23 << QByteArray() << false;
        QTest::newRow("not listed by the service")
            << QStringLiteral("pluie-sur-neo-paris") << 3
            << QByteArray(R"({"success":true,"chapters":[{"number":1},{"number":2},{"number":3}]})") << false;
        QTest::newRow("next chapter downloaded") << QStringLiteral("pluie-sur-neo-paris") << 5 << QByteArray() << true;
    }
    void nothingToFetch()
    {
        QFETCH(QString, slug);
        QFETCH(int, chapter);
        QFETCH(QByteArray, chapterList);
        QFETCH(bool, nextDownloaded);
        if (!chapterList.isEmpty())
            QVERIFY(m_server->addFault({.path = "/api/mangas/" + slug + "/chapters",
                                        .status = 200,
                                        .body = chapterList,
                                        .site = "api"}));
        auto r = makeReader(slug, chapter, QStringLiteral("vertical"));
        if (nextDownloaded)
            r->state->setDownloadedChapters(std::make_shared<OneDownloadedChapter>(slug, chapter + 1));
        open(*r);
        QCOMPARE(r->state->hasNextChapter(), nextDownloaded);
        const int lists = chapterListRequests(slug);
        QSignalSpy states(&r->preparation(), &Preparation::stateChanged);
        readTo(*r, 0.9);
        readTo(*r, 1.0);
        QCOMPARE(states.count(), 0);
        QCOMPARE(r->preparation().state(), Preparation::State::Idle);
        QCOMPARE(chapterListRequests(slug), lists);
        QCOMPARE(chapterPageRequests(slug, chapter + 1), 0);
    }

    // "Chapitre suivant" after the preparation: the prepared list is shown at once,
    // without asking the service, probing the site or fetching the page again; the
    // pages are on screen while the position restore still waits.
    void nextChapterUsesThePreparedList()
    {
        const QString slug = QStringLiteral("renaissance-du-roi-dechu"); // probed with HEAD on its site
        auto r = makeReader(slug, 5, QStringLiteral("ltr"));
        r->services->signedIn = true;
        open(*r);
        QVERIFY(r->state->hasNextChapter());
        QSignalSpy prefetched(&r->preparation(), &Preparation::pagesPrefetched);
        readTo(*r, 1.0);
        QVERIFY(prefetched.wait(20000));

        const int pageGets = chapterPageRequests(slug, 6);
        const int probes = serverRequests(QStringLiteral("HEAD"), QStringLiteral("/manga/%1/chapitre/6").arg(slug));
        const int lists = chapterListRequests(slug);
        QCOMPARE(pageGets, 1);
        const QStringList firstPages{QStringLiteral("/uploads/%1/6/1.jpg").arg(slug),
                                     QStringLiteral("/uploads/%1/6/2.jpg").arg(slug),
                                     QStringLiteral("/uploads/%1/6/3.jpg").arg(slug)};

        r->services->heldRestores.hold();
        LogCapture log;
        r->state->goToNextChapter();
        QTRY_VERIFY_WITH_TIMEOUT(r->state->currentChapter() == 6 && !r->state->isLoading()
                                     && r->state->totalPages() > 0,
                                 20000);
        QCOMPARE(r->services->heldRestores.waiting(), 1); // the restore has not answered yet
        QVERIFY(!r->state->hasError());
        QVERIFY(r->state->pageUrls().constFirst().contains(firstPages.first()));
        for (int i = 0; i < firstPages.size(); ++i)
            QTRY_VERIFY(m_cache->isOnDisk(QUrl(r->state->pageUrls().at(i))));
        QCOMPARE(chapterPageRequests(slug, 6), pageGets);
        QCOMPARE(serverRequests(QStringLiteral("HEAD"), QStringLiteral("/manga/%1/chapitre/6").arg(slug)), probes);
        QCOMPARE(chapterListRequests(slug), lists);
        QVERIFY(log.contains(QStringLiteral("⚡ Chapitre 6 déjà préparé")));

        r->services->heldRestores.releaseAll();
        QTRY_VERIFY_WITH_TIMEOUT(!r->state->isChangingChapter(), 20000);
        // The prepared list is used once: chapter 6 gets its own preparation in turn.
        QCOMPARE(r->preparation().state(), Preparation::State::Idle);
        QVERIFY(!r->preparation().isReady(slug, 6));
    }

    // A preparation that failed is not used: "Chapitre suivant" loads the chapter as
    // usual and shows it.
    void failedPreparationIsIgnored_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << false << QByteArray("panne");
        QTest::newRow("connection cut") << 0 << true << QByteArray();
        QTest::newRow("page without images") << 200 << false << QByteArray("<html><body><p>Rien</p></body></html>");
    }
    void failedPreparationIsIgnored()
    {
        QFETCH(int, status);
        QFETCH(bool, drop);
        QFETCH(QByteArray, body);
        const QString slug = QStringLiteral("chroniques-de-vellmar");
        auto r = makeReader(slug, 20, QStringLiteral("vertical"));
        open(*r);
        QVERIFY(r->state->hasNextChapter());
        QVERIFY(m_server->addFault({.method = "GET",
                                    .path = "/manga/" + slug + "/chapitre/21",
                                    .status = status,
                                    .body = body,
                                    .contentType = QStringLiteral("text/html; charset=utf-8"),
                                    .dropConnection = drop}));
        const int before = chapterPageRequests(slug, 21);
        readTo(*r, 0.85);
        QTRY_COMPARE_WITH_TIMEOUT(r->preparation().state(), Preparation::State::Failed, 20000);
        QVERIFY(!r->preparation().isReady(slug, 21));
        QVERIFY(!r->state->hasError()); // the chapter read is not touched
        QVERIFY(m_server->clearFaults());
        const int failed = chapterPageRequests(slug, 21); // a cut connection is tried again
        QVERIFY(failed > before);

        r->state->goToNextChapter();
        QTRY_VERIFY_WITH_TIMEOUT(r->state->currentChapter() == 21 && !r->state->isLoading()
                                     && !r->state->isChangingChapter(),
                                 20000);
        QVERIFY2(!r->state->hasError(), qPrintable(r->state->errorMessage()));
        QVERIFY(r->state->totalPages() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(chapterPageRequests(slug, 21), failed + 1, 5000);
    }

    // Leaving, or moving elsewhere, while the next chapter's page is fetched: the
    // preparation ends without effect (no page prefetched, no list kept) and does not
    // start again for that chapter.
    void cancelledWhenTheReaderGoesAway_data()
    {
        QTest::addColumn<QString>("move");
        QTest::newRow("back to the home screen") << QStringLiteral("back");
        QTest::newRow("the screen is removed") << QStringLiteral("dispose");
        QTest::newRow("previous chapter") << QStringLiteral("previous");
    }
    void cancelledWhenTheReaderGoesAway()
    {
        QFETCH(QString, move);
        const QString slug = QStringLiteral("chroniques-de-vellmar");
        auto r = makeReader(slug, 30, QStringLiteral("vertical"));
        open(*r);
        QVERIFY(r->state->hasNextChapter());
        const int before = chapterPageRequests(slug, 31);
        r->heldPages->hold();
        readTo(*r, 0.9);
        QCOMPARE(r->preparation().state(), Preparation::State::Preparing);
        QTRY_COMPARE_WITH_TIMEOUT(r->heldPages->waiting(), 1, 20000);
        r->heldPages->stopHolding();

        if (move == QLatin1String("back")) {
            r->state->_navigateBack();
            QCOMPARE(r->preparation().state(), Preparation::State::Dropped);
        } else if (move == QLatin1String("dispose")) {
            r->state->setMounted(false);
            r->state->dispose();
            QCOMPARE(r->preparation().state(), Preparation::State::Dropped);
        } else {
            readTo(*r, 0); // the new chapter's list starts at its top
            test::await(r->state->_goToPreviousChapter());
            QTRY_VERIFY_WITH_TIMEOUT(r->state->currentChapter() == 29 && !r->state->isLoading()
                                         && !r->state->isChangingChapter(),
                                     20000);
            QCOMPARE(r->preparation().state(), Preparation::State::Idle);
        }

        QSignalSpy states(&r->preparation(), &Preparation::stateChanged);
        QSignalSpy abandoned(&r->preparation(), &Preparation::abandoned);
        r->heldPages->releaseAll();
        QVERIFY(abandoned.count() == 1 || abandoned.wait(20000));
        QCOMPARE(abandoned.first().first().toInt(), 31);
        QTRY_COMPARE_WITH_TIMEOUT(chapterPageRequests(slug, 31), before + 1, 5000);
        QVERIFY(states.isEmpty());
        QVERIFY(!r->preparation().isReady(slug, 31));
        QCOMPARE(serverRequests(QStringLiteral("GET"), QStringLiteral("/uploads/%1/31/1.jpg").arg(slug)), 0);
        if (move != QLatin1String("previous")) {
            // Moving on the page left behind starts nothing again.
            readTo(*r, 1.0);
            QCOMPARE(r->preparation().state(), Preparation::State::Dropped);
        }
    }
};

QTEST_GUILESS_MAIN(TstNextChapterPreparation)
#include "tst_next_chapter_preparation.moc"
