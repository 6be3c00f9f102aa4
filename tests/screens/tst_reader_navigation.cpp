// The reader screen state against the reference service: chapter moves and their
// guards, page moves at the ends of a chapter, the chapter field, the settings dialog's
// "Appliquer", the restored position in the paged modes, the keyboard, double-page
// spreads (turns, counter, saved page), the vertical reader's width limit, leaving the
// screen and its release of resources. Time runs on a hand-driven clock.
#include "async_test.h"
#include "held_calls.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/image_cache.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/timer_clock.h"
#include "reference_server.h"
#include "screens/reader_screen_state.h"
#include "services/api_service.h"
#include "services/reading_history.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace kestrova;
using kestrova::test::ReferenceServer;

namespace {

// The service side of progress tracking: saves are recorded; the positions it holds
// are given by the test, and its answers to the restore can be held open.
class RecordingServices : public ProgressServices {
public:
    bool signedIn = false;
    QStringList saves; // "slug chapter page progress"
    QList<Json> items; // the service's positions
    test::HeldCalls heldRestores;
    bool isAuthenticated() const override { return signedIn; }
    QString token() const override { return QStringLiteral("jeton"); }
    QCoro::Task<QList<Json>> getReadingProgress(QString) override
    {
        co_await heldRestores.pass();
        co_return QList<Json>(items);
    }
    QCoro::Task<bool> saveReadingProgress(QString, QString slug, qint64 chapter, qint64 page, qint64, qint64 progress,
                                          qint64, qint64) override
    {
        saves << QStringLiteral("%1 %2 %3 %4").arg(slug).arg(chapter).arg(page).arg(progress);
        co_return true;
    }
    QCoro::Task<void> updatePresence(qint64, qint64, QString, qint64, QString) override { co_return; }
};

// A client whose HEAD requests for one chapter's page wait until the test lets them go
// (the next-chapter probe on the preload-script site).
class HeldProbeClient : public HttpClient {
public:
    HeldProbeClient(std::shared_ptr<HttpClient> inner, std::shared_ptr<test::HeldCalls> held, QString pathEnd)
        : m_inner(std::move(inner)), m_held(std::move(held)), m_pathEnd(std::move(pathEnd))
    {
    }
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        if (request.method == HttpMethod::Head && request.url.path().endsWith(m_pathEnd)) {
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

Json serviceItem(const QString& slug, int chapter, int page, int progress)
{
    return Json{{"mangaSlug", ss(slug)}, {"chapter", chapter}, {"currentPage", page}, {"progress", progress}};
}

} // namespace

class TstReaderNavigation : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<kestrova::test::IsolatedHome> m_home;
    std::unique_ptr<ReferenceServer> m_server;
    BuildConfig m_config;
    std::shared_ptr<HttpClient> m_http;
    std::unique_ptr<ApiService> m_api;
    std::unique_ptr<ImageCache> m_cache;

    struct Reader {
        std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
        std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
        ManualTimerClock clock;
        // The next-chapter probes of the opening chapter, held while holding is on.
        std::shared_ptr<test::HeldCalls> heldProbes = std::make_shared<test::HeldCalls>();
        std::unique_ptr<ReaderScreenState> state;
        std::unique_ptr<QSignalSpy> messages;
        std::unique_ptr<QSignalSpy> lastChapter;
        std::unique_ptr<QSignalSpy> nextDialog;
        std::unique_ptr<QSignalSpy> navigation;

        QStringList messageTexts() const
        {
            QStringList out;
            for (const QList<QVariant>& m : *messages)
                out << m.at(0).toString();
            return out;
        }
    };

    // The window is landscape (1280 x 800): single pages unless a test asks for spreads.
    std::unique_ptr<Reader> makeReader(const QString& slug, int chapter, const QString& direction = QString(),
                                       double width = 1280, const QString& doublePage = QStringLiteral("never"))
    {
        auto r = std::make_unique<Reader>();
        if (!direction.isEmpty())
            test::await(r->prefs->setString(QStringLiteral("readingDirection"), direction));
        if (!doublePage.isEmpty())
            test::await(r->prefs->setString(QStringLiteral("doublePage"), doublePage));
        ReaderScreenState::Dependencies d;
        if (r->heldProbes) {
            const auto base = ReaderScreenState::defaultClientFactory(m_config);
            const auto held = r->heldProbes;
            const QString pathEnd = QStringLiteral("/chapitre/%1").arg(chapter + 1);
            d.clientFactory = [base, held, pathEnd] {
                return std::make_shared<HeldProbeClient>(base(), held, pathEnd);
            };
        }
        d.api = m_api.get();
        d.imageCache = m_cache.get();
        d.preferences = r->prefs;
        d.progressServices = r->services;
        d.clock = &r->clock;
        d.config = m_config;
        r->state = std::make_unique<ReaderScreenState>(d);
        r->state->setWindowWidth(width);
        r->state->setWindowHeight(800);
        r->state->setMangaSlug(slug);
        r->state->setCurrentChapter(chapter);
        r->messages = std::make_unique<QSignalSpy>(r->state.get(), &ReaderScreenState::messageRequested);
        r->lastChapter =
            std::make_unique<QSignalSpy>(r->state.get(), &ReaderScreenState::lastChapterNotificationRequested);
        r->nextDialog = std::make_unique<QSignalSpy>(r->state.get(), &ReaderScreenState::nextChapterDialogRequested);
        r->navigation = std::make_unique<QSignalSpy>(r->state.get(), &ReaderScreenState::navigationRequested);
        return r;
    }

    // Opens the reader as the screen does and waits for the chapter.
    void open(Reader& r)
    {
        r.state->start();
        QTRY_VERIFY_WITH_TIMEOUT(!r.state->isLoading() && r.state->hasProgressTimer(), 20000);
        QVERIFY2(!r.state->hasError(), qPrintable(r.state->errorMessage()));
    }

    int apiRequests(const QString& path) const
    {
        return int(m_server->log().count(QStringLiteral(" [api] GET ") + path + QLatin1Char(' ')));
    }
    int siteRequests(const QString& method, const QString& path) const
    {
        return int(m_server->log().count(QLatin1Char(' ') + method + QLatin1Char(' ') + path + QLatin1Char(' ')));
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
        ImageCache::Options cacheOptions;
        cacheOptions.diskFolder = m_home->path() + QStringLiteral("/images");
        cacheOptions.retries = 0;
        m_cache = std::make_unique<ImageCache>(m_http, cacheOptions);
    }

    void cleanup()
    {
        if (m_server)
            QVERIFY(m_server->clearFaults());
    }

    void cleanupTestCase()
    {
        m_cache.reset();
        m_api.reset();
        m_http.reset();
        m_server.reset();
    }

    // Chapter 23 of 23: "Chapitre suivant" is refused with its log line and the
    // last-chapter notification, without asking anyone.
    void lastChapterRefusedWithoutRequest()
    {
        const QString slug = QStringLiteral("petit-dragon-de-la-boulangerie");
        auto r = makeReader(slug, 23);
        open(*r);
        QVERIFY(!r->state->hasNextChapter());
        const int probes = siteRequests("HEAD", "/manga/" + slug + "/chapitre/24");
        LogCapture log;
        test::await(r->state->_goToNextChapter());
        QVERIFY(log.lines().contains(
            QStringLiteral("❌ Tentative de navigation vers le chapitre 24 mais le manga n'a que 23 chapitres")));
        QCOMPARE(r->lastChapter->count(), 1);
        QCOMPARE(r->lastChapter->first().at(0).toString(),
                 QStringLiteral("Vous avez atteint le dernier chapitre disponible de \"Le Petit Dragon de la Boulangerie\""));
        QCOMPARE(r->lastChapter->first().at(1).toString(),
                 QStringLiteral("Félicitations ! Vous avez terminé le chapitre 23 de \"Le Petit Dragon de la Boulangerie\"."));
        QCOMPARE(r->state->currentChapter(), 23);
        QCOMPARE(siteRequests("HEAD", "/manga/" + slug + "/chapitre/24"), probes);
    }

    // Two quick presses: the second is ignored while the first has the loading flag
    // set; the reader ends on the next chapter, not the one after.
    void twoQuickNextChapterPresses()
    {
        const QString slug = QStringLiteral("chroniques-de-vellmar");
        auto r = makeReader(slug, 4);
        open(*r);
        QVERIFY(r->state->hasNextChapter());
        QSignalSpy changed(r->state.get(), &ReaderScreenState::changed);
        QCoro::Task<void> first = r->state->_goToNextChapter();
        QVERIFY(r->state->isLoading()); // the loading view during the check
        test::await(r->state->_goToNextChapter());
        test::await(std::move(first));
        QTRY_VERIFY(!r->state->isLoading());
        QCOMPARE(r->state->currentChapter(), 5);
        QVERIFY(!r->state->isChangingChapter());
        QVERIFY(!r->state->hasError());
        QCOMPARE(siteRequests("GET", "/manga/" + slug + "/chapitre/6"), 0);
    }

    // A next chapter the service does not list: loading view during the check, then
    // back on the current chapter's pages with the next-chapter buttons disabled and
    // the last-chapter notification shown.
    void nextChapterTheServiceDoesNotList()
    {
        const QString slug = QStringLiteral("pluie-sur-neo-paris");
        auto r = makeReader(slug, 3);
        open(*r);
        QVERIFY(r->state->hasNextChapter());
        const QStringList pages = r->state->pageUrls();
        QVERIFY(m_server->addFault({.path = "/api/mangas/" + slug + "/chapters",
                                    .status = 200,
                                    .body = R"({"success":true,"chapters":[{"number":1},{"number":2},{"number":3}]})",
                                    .site = "api"}));
        QList<bool> loading;
        connect(r->state.get(), &ReaderScreenState::changed, this,
                [&] { loading << r->state->isLoading(); });
        test::await(r->state->_goToNextChapter());
        QVERIFY(loading.contains(true));
        QVERIFY(!r->state->isLoading());
        QVERIFY(!r->state->hasNextChapter());
        QCOMPARE(r->state->currentChapter(), 3);
        QCOMPARE(r->state->pageUrls(), pages);
        QCOMPARE(r->lastChapter->count(), 1);
        QCOMPARE(siteRequests("GET", "/manga/" + slug + "/chapitre/4"), 0);
    }

    // The next chapter's probe on the preload-script site fails: the error in a red bar,
    // the reader stays on its chapter.
    void failedNextChapterCheck()
    {
        const QString slug = QStringLiteral("renaissance-du-roi-dechu");
        auto r = makeReader(slug, 7);
        open(*r);
        QVERIFY(r->state->hasNextChapter());
        QVERIFY(m_server->addFault(
            {.method = "HEAD", .path = "/manga/" + slug + "/chapitre/8", .dropConnection = true, .site = "preload"}));
        LogCapture log;
        test::await(r->state->_goToNextChapter());
        QVERIFY(log.lines().contains(QStringLiteral("🔍 Vérification du chapitre suivant sur ")
                                     + BuildConfig::instance().preloadName + QStringLiteral(": ") + m_server->preloadBase() + "/manga/" + slug + "/chapitre/8"));
        QVERIFY(!r->state->isLoading());
        QCOMPARE(r->state->currentChapter(), 7);
        QCOMPARE(r->messages->count(), 1);
        QVERIFY(r->messages->first().at(0).toString().startsWith(
            QStringLiteral("Erreur lors de la vérification du chapitre suivant: ")));
        QCOMPARE(r->messages->first().at(1).toString(), QStringLiteral("error"));
        QVERIFY(log.contains(QStringLiteral("⚠️ Erreur lors de la vérification du chapitre suivant: ")));
    }

    void previousChapterMoves()
    {
        const QString slug = QStringLiteral("renaissance-du-roi-dechu");
        auto first = makeReader(slug, 1);
        open(*first);
        test::await(first->state->_goToPreviousChapter());
        QCOMPARE(first->messageTexts(), QStringList{QStringLiteral("Vous êtes déjà au premier chapitre")});

        // On the preload-script site the previous chapter is probed first.
        auto r = makeReader(slug, 5, QStringLiteral("ltr"));
        open(*r);
        QVERIFY(m_server->addFault({.method = "HEAD", .path = "/manga/" + slug + "/chapitre/4", .status = 404,
                                    .site = "preload"}));
        test::await(r->state->_goToPreviousChapter());
        QCOMPARE(r->messageTexts(), QStringList{QStringLiteral("Le chapitre précédent n'existe pas")});
        QCOMPARE(r->state->currentChapter(), 5);

        QVERIFY(m_server->clearFaults());
        r->state->_goToPage(2);
        test::await(r->state->_goToPreviousChapter());
        QTRY_VERIFY_WITH_TIMEOUT(!r->state->isLoading() && !r->state->isChangingChapter(), 20000);
        QCOMPARE(r->state->currentChapter(), 4);
        QCOMPARE(r->state->currentPage(), 0);
        QVERIFY(r->state->pageUrls().constFirst().contains("/uploads/" + slug + "/4/1.jpg"));
        // The chapter left was saved at the page shown before the move.
        const Json history = parseJson(*r->prefs->getString(ReadingHistory::kKey));
        QCOMPARE(history[0]["currentChapter"], Json(5));
        QCOMPARE(history[0]["currentPage"], Json(2));
    }

    // "Chapitre invalide"; the "Ch.#" field's message for 2 seconds; the current chapter
    // typed in reloads it.
    void chapterSelector()
    {
        const QString slug = QStringLiteral("chroniques-de-vellmar"); // 53 chapters
        auto r = makeReader(slug, 2);
        open(*r);
        QSignalSpy opened(r->state.get(), &ReaderScreenState::chapterSelectorRequested);
        QSignalSpy closed(r->state.get(), &ReaderScreenState::chapterSelectorCloseRequested);
        LogCapture log;
        r->state->_showChapterSelector();
        QCOMPARE(opened.count(), 1);
        QVERIFY(log.lines().contains(QStringLiteral("📚 Sélecteur de chapitres: Chroniques de Vellmar - Ch. 2/53")));

        r->state->_goToChapter(54);
        r->state->submitChapterField(QStringLiteral("0"));
        r->state->submitChapterField(QStringLiteral("abc"));
        QCOMPARE(r->messageTexts(), (QStringList{"Chapitre invalide",
                                                 "Veuillez entrer un numéro de chapitre entre 1 et 53",
                                                 "Veuillez entrer un numéro de chapitre entre 1 et 53"}));
        QCOMPARE(r->messages->at(1).at(2).toInt(), 2000);
        QCOMPARE(closed.count(), 0);

        // Tapping the current chapter's row does nothing; typing it reloads it.
        r->state->chapterRowTapped(2);
        QVERIFY(!r->state->isLoading());
        const int loads = siteRequests("GET", "/manga/" + slug + "/chapitre/2");
        r->state->submitChapterField(QStringLiteral("2"));
        QCOMPARE(closed.count(), 1);
        QVERIFY(r->state->isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!r->state->isLoading() && !r->state->isChangingChapter(), 20000);
        QTRY_COMPARE(siteRequests("GET", "/manga/" + slug + "/chapitre/2"), loads + 1);

        r->state->chapterRowTapped(7);
        QTRY_VERIFY_WITH_TIMEOUT(!r->state->isLoading() && r->state->currentChapter() == 7, 20000);
    }

    // The paged reader at the end of a chapter: "Page suivante" is disabled; a swipe to
    // the next page opens "Fin du chapitre" when a next chapter exists, else the
    // last-chapter notification. A zero-velocity swipe counts as a swipe to the left.
    void endOfChapterInThePagedReader()
    {
        auto r = makeReader(QStringLiteral("chroniques-de-vellmar"), 52, QStringLiteral("ltr"));
        open(*r);
        const int last = r->state->totalPages() - 1;
        r->state->_goToPage(last);
        QVERIFY(!r->state->canGoToNextPage());
        r->state->horizontalDragEnded(0, true);
        QCOMPARE(r->nextDialog->count(), 1);
        QCOMPARE(r->nextDialog->first().at(0).toString(),
                 QStringLiteral("Vous avez terminé le chapitre 52 de Chroniques de Vellmar."));
        r->state->horizontalDragEnded(0, false); // no velocity: nothing
        QCOMPARE(r->nextDialog->count(), 1);

        r->state->setHasNextChapter(false);
        r->state->horizontalDragEnded(-500, true);
        QCOMPARE(r->nextDialog->count(), 1);
        QCOMPARE(r->lastChapter->count(), 1);

        // In "rtl" a swipe to the right is the next page.
        auto rtl = makeReader(QStringLiteral("chroniques-de-vellmar"), 52, QStringLiteral("rtl"));
        open(*rtl);
        rtl->state->horizontalDragEnded(900, true);
        QCOMPARE(rtl->state->currentPage(), 1);
        rtl->state->horizontalDragEnded(0, true);
        QCOMPARE(rtl->state->currentPage(), 0);
    }

    // The page selector opens only for chapters of more than one page.
    void pageSelectorNeedsPages()
    {
        auto r = makeReader(QStringLiteral("chroniques-de-vellmar"), 9, QStringLiteral("ltr"));
        open(*r);
        QSignalSpy selector(r->state.get(), &ReaderScreenState::pageSelectorRequested);
        r->state->_showPageSelector();
        QCOMPARE(selector.count(), 1);
        r->state->_goToPage(3);
        QCOMPARE(r->state->pageCounterText(), QStringLiteral("4/%1").arg(r->state->totalPages()));
    }

    // Keyboard: arrows turn pages (reversed in "rtl"), Home/End go to the ends, "]"
    // moves to the next chapter through the same guards, Escape goes back.
    void keyboard()
    {
        auto r = makeReader(QStringLiteral("chroniques-de-vellmar"), 9, QStringLiteral("ltr"));
        open(*r);
        QVERIFY(r->state->handleKey(Qt::Key_Right, Qt::NoModifier, QString()));
        QVERIFY(r->state->handleKey(Qt::Key_Right, Qt::NoModifier, QString()));
        QCOMPARE(r->state->currentPage(), 2);
        r->state->handleKey(Qt::Key_Left, Qt::NoModifier, QString());
        QCOMPARE(r->state->currentPage(), 1);
        r->state->handleKey(Qt::Key_End, Qt::NoModifier, QString());
        QCOMPARE(r->state->currentPage(), r->state->totalPages() - 1);
        r->state->handleKey(Qt::Key_Home, Qt::NoModifier, QString());
        QCOMPARE(r->state->currentPage(), 0);
        QVERIFY(!r->state->handleKey(Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));

        QVERIFY(r->state->handleKey(Qt::Key_BracketRight, Qt::NoModifier, QStringLiteral("]")));
        QVERIFY(r->state->isLoading());
        // While loading only leaving works.
        QVERIFY(!r->state->handleKey(Qt::Key_Right, Qt::NoModifier, QString()));
        QTRY_VERIFY_WITH_TIMEOUT(!r->state->isLoading() && r->state->currentChapter() == 10, 20000);

        QVERIFY(r->state->handleKey(Qt::Key_Escape, Qt::NoModifier, QString()));
        QCOMPARE(r->navigation->count(), 1);
        QCOMPARE(r->navigation->first().at(0).toString(), QStringLiteral("/home"));

        auto rtl = makeReader(QStringLiteral("chroniques-de-vellmar"), 9, QStringLiteral("rtl"));
        open(*rtl);
        rtl->state->handleKey(Qt::Key_Left, Qt::NoModifier, QString());
        QCOMPARE(rtl->state->currentPage(), 1);
    }

    // "Appliquer" puts the pending values in force at once, saves the five keys and
    // says "Paramètres appliqués" for 1 second; a dialog closed without it changes nothing.
    void settingsDialog()
    {
        auto r = makeReader(QStringLiteral("chroniques-de-vellmar"), 9);
        open(*r);
        QCOMPARE(r->state->readingDirection(), QStringLiteral("vertical"));
        QCOMPARE(r->state->pageSize(), QStringLiteral("fit-width"));
        QVERIFY(!r->state->showPageNumbers());

        QSignalSpy dialog(r->state.get(), &ReaderScreenState::settingsDialogRequested);
        r->state->_showSettingsDialog();
        QCOMPARE(dialog.count(), 1);
        ReaderSettingsDraft* draft = r->state->settingsDraft();
        draft->setVerticalMode(false);
        draft->setPageSize(QStringLiteral("full"));
        draft->setShowPageNumbers(true);
        draft->setSmoothScrolling(false);
        // "Annuler": nothing applied, nothing stored.
        QCOMPARE(r->state->readingDirection(), QStringLiteral("vertical"));
        QVERIFY(!r->prefs->containsKey(QStringLiteral("pageSize")));

        r->state->_showSettingsDialog();
        QVERIFY(draft->verticalMode());
        draft->setVerticalMode(false);
        draft->setPageSize(QStringLiteral("full"));
        LogCapture log;
        r->state->applySettings();
        QCOMPARE(r->state->readingDirection(), QStringLiteral("ltr"));
        QCOMPARE(r->state->pageSize(), QStringLiteral("full"));
        QVERIFY(!r->state->isVertical());
        QCOMPARE(r->state->zoomMinimum(), 0.8);
        QTRY_VERIFY(log.lines().contains(QStringLiteral("📚 Préférences sauvegardées")));
        QCOMPARE(r->prefs->getString(QStringLiteral("readingDirection")), QStringLiteral("ltr"));
        QCOMPARE(r->prefs->getString(QStringLiteral("pageSize")), QStringLiteral("full"));
        QCOMPARE(r->prefs->getDouble(QStringLiteral("zoomLevel")), 1.0);
        QCOMPARE(r->prefs->getBool(QStringLiteral("showPageNumbers")), false);
        QCOMPARE(r->prefs->getBool(QStringLiteral("smoothScrolling")), true);
        QCOMPARE(r->messages->last().at(0).toString(), QStringLiteral("Paramètres appliqués"));
        QCOMPARE(r->messages->last().at(2).toInt(), 1000);
    }

    // The page saved locally (the last save of the current key).
    static int savedPage(Reader& r)
    {
        const std::optional<QString> text = r.prefs->getString(ProgressTracker::kCurrentKey);
        if (!text)
            return -1;
        const Json entry = Json::parse(text->toStdString(), nullptr, false);
        return entry.is_object() && entry.contains("currentPage") ? entry["currentPage"].get<int>() : -1;
    }

    // Spreads on a landscape window (page sizes unknown here: every page pairs): the
    // cover alone, then turns by two pages, "P.2-3/n" on the counter, the saved page
    // the last of the spread; back by a spread; the page selector lands on the spread
    // holding the page; "O" shifts the pairs; at the end a turn opens "Fin du chapitre".
    void spreadTurns_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<int>("forwardKey");
        QTest::addColumn<int>("backKey");
        QTest::newRow("ltr") << "ltr" << int(Qt::Key_Right) << int(Qt::Key_Left);
        QTest::newRow("rtl") << "rtl" << int(Qt::Key_Left) << int(Qt::Key_Right);
    }
    void spreadTurns()
    {
        QFETCH(QString, direction);
        QFETCH(int, forwardKey);
        QFETCH(int, backKey);
        auto r = makeReader(QStringLiteral("heritiere-du-nord"), 3, direction, 1280, QStringLiteral("auto"));
        open(*r);
        const int total = r->state->totalPages();
        QCOMPARE(total, 14);
        QCOMPARE(r->state->doublePage(), QStringLiteral("auto"));
        QCOMPARE(r->state->pageCounterText(), QStringLiteral("1/%1").arg(total));
        QVERIFY(!r->state->canGoToPreviousPage());

        QVERIFY(r->state->handleKey(forwardKey, Qt::NoModifier, QString()));
        QCOMPARE(r->state->pageCounterText(), QStringLiteral("P.2-3/%1").arg(total));
        QTRY_COMPARE(savedPage(*r), 2);
        QVERIFY(r->state->handleKey(forwardKey, Qt::NoModifier, QString()));
        QCOMPARE(r->state->pageCounterText(), QStringLiteral("P.4-5/%1").arg(total));
        QTRY_COMPARE(savedPage(*r), 4);
        r->state->horizontalDragEnded(0, true); // a swipe turns a spread too (zero velocity: forward in ltr)
        QCOMPARE(r->state->pageCounterText(), direction == QLatin1String("ltr")
                                                  ? QStringLiteral("P.6-7/%1").arg(total)
                                                  : QStringLiteral("P.2-3/%1").arg(total));
        r->state->_goToPage(3);
        QCOMPARE(r->state->pageCounterText(), QStringLiteral("P.4-5/%1").arg(total));
        QTRY_COMPARE(savedPage(*r), 4);
        QVERIFY(r->state->handleKey(backKey, Qt::NoModifier, QString()));
        QCOMPARE(r->state->pageCounterText(), QStringLiteral("P.2-3/%1").arg(total));
        QTRY_COMPARE(savedPage(*r), 2);

        // "O": the pairs move by one page, and back.
        QVERIFY(r->state->handleKey(Qt::Key_O, Qt::NoModifier, QStringLiteral("o")));
        QCOMPARE(r->state->pageCounterText(), QStringLiteral("P.3-4/%1").arg(total));
        QVERIFY(r->state->handleKey(Qt::Key_O, Qt::NoModifier, QStringLiteral("o")));
        QCOMPARE(r->state->pageCounterText(), QStringLiteral("P.2-3/%1").arg(total));

        // The last spread: no next page; a turn asks about the next chapter.
        QVERIFY(r->state->handleKey(Qt::Key_End, Qt::NoModifier, QString()));
        QVERIFY(!r->state->canGoToNextPage());
        QTRY_COMPARE(savedPage(*r), total - 1);
        QVERIFY(r->state->handleKey(forwardKey, Qt::NoModifier, QString()));
        QCOMPARE(r->nextDialog->count(), 1);
    }

    // "Jamais", or a portrait window under "Automatique": one page at a time, and "O"
    // is not the reader's key.
    void singlePagesWithoutSpreads()
    {
        auto never = makeReader(QStringLiteral("chroniques-de-vellmar"), 9, QStringLiteral("ltr"));
        open(*never);
        never->state->_goToNextPage();
        QCOMPARE(never->state->pageCounterText(), QStringLiteral("2/%1").arg(never->state->totalPages()));
        QVERIFY(!never->state->handleKey(Qt::Key_O, Qt::NoModifier, QStringLiteral("o")));

        auto portrait = makeReader(QStringLiteral("chroniques-de-vellmar"), 9, QStringLiteral("ltr"), 900,
                                   QStringLiteral("auto"));
        open(*portrait); // 900 x 800: not wider than 1.2 times its height
        portrait->state->_goToNextPage();
        portrait->state->_goToNextPage();
        QCOMPARE(portrait->state->currentPage(), 2);
        QTRY_COMPARE(savedPage(*portrait), 2);
    }

    // The width limit of the vertical reader: 1,000 by default on a window wider than
    // 1,200; Ctrl + "+"/"-" and Ctrl + wheel step it while reading, keep it at once and
    // say so; the strip follows. Not a key of the paged reader.
    void widthLimitWhileReading()
    {
        auto r = makeReader(QStringLiteral("chroniques-de-vellmar"), 9, QString(), 1600);
        open(*r);
        QCOMPARE(r->state->verticalMaxWidth(), 1000);
        QCOMPARE(r->state->display()->stripWidth(), 1000.0);

        QVERIFY(r->state->handleKey(Qt::Key_Plus, Qt::ControlModifier, QStringLiteral("+")));
        QCOMPARE(r->state->verticalMaxWidth(), 1100);
        QCOMPARE(r->state->display()->stripX(), 250.0);
        QTRY_COMPARE(r->prefs->getInt(QStringLiteral("verticalMaxWidth")), std::optional<qint64>(1100));
        QCOMPARE(r->messages->last().at(0).toString(), QStringLiteral("Largeur maximale: 1100 px"));

        // Two notches towards the user narrow it by two steps; half a notch does nothing yet.
        QVERIFY(r->state->handleWheel(-240, 0, Qt::ControlModifier, 10, 10));
        QCOMPARE(r->state->verticalMaxWidth(), 900);
        QVERIFY(r->state->handleWheel(60, 0, Qt::ControlModifier, 10, 10));
        QCOMPARE(r->state->verticalMaxWidth(), 900);
        QVERIFY(r->state->handleWheel(60, 0, Qt::ControlModifier, 10, 10));
        QCOMPARE(r->state->verticalMaxWidth(), 1000);
        QVERIFY(r->state->handleKey(Qt::Key_Minus, Qt::ControlModifier, QStringLiteral("-")));
        QTRY_COMPARE(r->prefs->getInt(QStringLiteral("verticalMaxWidth")), std::optional<qint64>(900));
        // Widening past the window's width lifts the limit.
        for (int i = 0; i < 8; ++i)
            r->state->handleKey(Qt::Key_Plus, Qt::ControlModifier, QStringLiteral("+"));
        QCOMPARE(r->state->verticalMaxWidth(), 0);
        QCOMPARE(r->state->display()->stripWidth(), 1600.0);

        // In the paged reader Ctrl + "+" zooms and leaves the limit alone.
        auto paged = makeReader(QStringLiteral("chroniques-de-vellmar"), 9, QStringLiteral("ltr"), 1600);
        open(*paged);
        QVERIFY(paged->state->handleKey(Qt::Key_Plus, Qt::ControlModifier, QStringLiteral("+")));
        QCOMPARE(paged->state->verticalMaxWidth(), 1000);
    }

    // The settings dialog edits double pages, the cover and the width limit as pending
    // values: "Annuler" leaves them; "Appliquer" puts them in force and stores them.
    void settingsDialogForBigScreens()
    {
        auto r = makeReader(QStringLiteral("chroniques-de-vellmar"), 9, QStringLiteral("ltr"), 1600,
                            QStringLiteral("auto"));
        open(*r);
        ReaderSettingsDraft* draft = r->state->settingsDraft();
        r->state->_showSettingsDialog();
        draft->setDoublePage(QStringLiteral("never"));
        draft->setCoverAlone(false);
        draft->setMaxWidthIndex(0);
        QCOMPARE(r->state->doublePage(), QStringLiteral("auto"));
        QVERIFY(r->state->coverAlone());
        QCOMPARE(r->state->verticalMaxWidth(), 1000);
        QVERIFY(r->state->display()->spreadsOn());

        r->state->_showSettingsDialog(); // "Annuler" then the button again: the reader's values
        QCOMPARE(draft->doublePage(), QStringLiteral("auto"));
        QCOMPARE(draft->maxWidthIndex(), 5);
        draft->setCoverAlone(false);
        draft->setMaxWidthIndex(0);
        r->state->applySettings();
        QVERIFY(!r->state->coverAlone());
        QCOMPARE(r->state->verticalMaxWidth(), 0);
        // Without the cover alone, the first two pages make the first spread.
        QCOMPARE(r->state->pageCounterText(), QStringLiteral("P.1-2/%1").arg(r->state->totalPages()));
        QTRY_COMPARE(r->prefs->getBool(QStringLiteral("coverAlone")), std::optional<bool>(false));
        QCOMPARE(r->prefs->getInt(QStringLiteral("verticalMaxWidth")), std::optional<qint64>(0));
        QCOMPARE(r->prefs->getString(QStringLiteral("doublePage")), std::optional<QString>(QStringLiteral("auto")));
    }

    // The restored position in the paged modes stays when the load ends (kept within
    // the chapter's pages); the vertical mode starts at index 0 and follows the offset.
    void restoredPositionSurvivesTheLoad_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<int>("saved");
        QTest::addColumn<int>("expected"); // -1: the last page
        QTest::newRow("ltr page 4") << "ltr" << 4 << 4;
        QTest::newRow("rtl page 3") << "rtl" << 3 << 3;
        QTest::newRow("ltr beyond the pages") << "ltr" << 99 << -1;
        QTest::newRow("vertical") << "vertical" << 4 << 0;
    }
    void restoredPositionSurvivesTheLoad()
    {
        QFETCH(QString, direction);
        QFETCH(int, saved);
        QFETCH(int, expected);
        const QString slug = QStringLiteral("chroniques-de-vellmar");
        auto r = makeReader(slug, 11, direction);
        test::await(r->prefs->setString(
            ProgressTracker::kCurrentKey,
            QStringLiteral(R"({"manga":{"slug":"%1"},"currentChapter":11,"currentPage":%2,"readingProgress":40})")
                .arg(slug)
                .arg(saved)));
        LogCapture log;
        open(*r);
        QCOMPARE(r->state->currentPage(), expected < 0 ? r->state->totalPages() - 1 : expected);
        QVERIFY(log.contains(QStringLiteral("📖 Progression locale trouvée: page %1").arg(saved + 1)));
        if (direction != QLatin1String("vertical"))
            QCOMPARE(r->state->display()->shownPage(), r->state->currentPage());
    }

    // A chapter move while the first load still restores the place and checks the next
    // chapter (the pages already shown): the move waits for the load, so the chapter
    // left is saved at its restored page (never at the page the reader starts at, which
    // would then be restored in place of the real one), a next chapter is known to
    // exist, and the pages, their count and the chapter number end up together.
    void chapterMoveDuringTheFirstLoad_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<int>("expected");
        QTest::newRow("chapter selector") << "selector" << 7;
        QTest::newRow("] key") << "next" << 6;
        QTest::newRow("previous-chapter button") << "previous" << 4;
    }
    void chapterMoveDuringTheFirstLoad()
    {
        QFETCH(QString, move);
        QFETCH(int, expected);
        const QString slug = QStringLiteral("renaissance-du-roi-dechu"); // on the preload-script site
        auto r = makeReader(slug, 5, QStringLiteral("ltr"));
        r->services->signedIn = true;
        r->services->items = {serviceItem(slug, 5, 2, 40)};
        r->services->heldRestores.hold();
        r->heldProbes->hold();

        r->state->start();
        QTRY_VERIFY_WITH_TIMEOUT(r->services->heldRestores.waiting() == 1, 20000);
        QVERIFY(!r->state->isLoading()); // the pages are shown
        QVERIFY(r->state->totalPages() > 2);
        LogCapture log;
        if (move == QLatin1String("selector"))
            r->state->chapterRowTapped(7);
        else if (move == QLatin1String("next"))
            QVERIFY(r->state->handleKey(Qt::Key_BracketRight, Qt::NoModifier, QStringLiteral("]")));
        else
            r->state->goToPreviousChapter();
        // The move is either under way (after its own probe) or waiting for the load.
        QTRY_VERIFY_WITH_TIMEOUT(r->state->isChangingChapter() || r->lastChapter->count() > 0
                                     || log.contains(QStringLiteral("🧭 Changement de chapitre après la fin du chargement")),
                                 20000);

        // The restore ends, then the next-chapter probe.
        r->services->heldRestores.stopHolding();
        r->services->heldRestores.releaseAll();
        QTRY_VERIFY_WITH_TIMEOUT(r->heldProbes->waiting() == 1, 20000);
        r->heldProbes->stopHolding();
        r->heldProbes->releaseAll();

        QTRY_VERIFY_WITH_TIMEOUT(r->state->currentChapter() == expected && !r->state->isLoading()
                                     && !r->state->isChangingChapter() && r->state->hasProgressTimer(),
                                 20000);
        QVERIFY2(!r->state->hasError(), qPrintable(r->state->errorMessage()));
        QCOMPARE(r->lastChapter->count(), 0);
        const QStringList urls = r->state->pageUrls();
        QCOMPARE(r->state->totalPages(), urls.size());
        for (const QString& url : urls)
            QVERIFY2(url.contains(QStringLiteral("/uploads/%1/%2/").arg(slug).arg(expected)), qPrintable(url));

        // Chapter 5 went to the service at its restored page only.
        QTRY_VERIFY(!r->services->saves.isEmpty());
        for (const QString& save : r->services->saves)
            QVERIFY2(!save.startsWith(slug + QStringLiteral(" 5 ")) || save.startsWith(slug + QStringLiteral(" 5 2 ")),
                     qPrintable(r->services->saves.join(QLatin1Char('|'))));
        QVERIFY(r->services->saves.first().startsWith(slug + QStringLiteral(" 5 2 ")));
        // The service would give the reader its place in chapter 5 back.
        QCOMPARE(r->services->saves.filter(slug + QStringLiteral(" 5 ")).size(), 1);
    }

    // The delayed scroll jump of a restored chapter belongs to that chapter: a chapter
    // change cancels it, so it cannot jump the next chapter's list while it loads and
    // leave that chapter without its own restore.
    void scrollRestoreEndsWithItsChapter()
    {
        const QString slug = QStringLiteral("chroniques-de-vellmar");
        auto r = makeReader(slug, 9);
        r->services->signedIn = true;
        r->services->items = {serviceItem(slug, 9, 3, 40), serviceItem(slug, 10, 5, 70)};
        ScrollController* scroll = r->state->scrollController();
        scroll->attach();
        scroll->setContentHeight(11000);
        scroll->report(0, 1000);
        QSignalSpy jumps(scroll, &ScrollController::jumpRequested);
        open(*r);
        QCOMPARE(jumps.count(), 0); // chapter 9's jump is due in 500 ms

        r->state->_goToChapter(10);
        QVERIFY(r->state->isLoading());
        r->clock.advance(std::chrono::milliseconds(500)); // while chapter 10 loads
        QCOMPARE(jumps.count(), 0);
        QVERIFY(!r->state->initialScrollApplied());

        QTRY_VERIFY_WITH_TIMEOUT(!r->state->isLoading() && !r->state->isChangingChapter(), 20000);
        QCOMPARE(r->state->currentChapter(), 10);
        scroll->setContentHeight(11000); // the new chapter's list on screen
        scroll->report(0, 1000);
        r->clock.advance(std::chrono::milliseconds(500));
        QCOMPARE(jumps.count(), 1);
        QCOMPARE(jumps.first().first().toDouble(), 0.7 * scroll->maxScrollExtent());
        QVERIFY(r->state->initialScrollApplied());
    }

    // Leaving: the position is saved, the router goes to "/home" and the resources are
    // released right after; the screen's removal saves once more, forces a sync and
    // leaves a memory cache of 20 entries after the next frame.
    void leavingAndDisposal()
    {
        auto r = makeReader(QStringLiteral("chroniques-de-vellmar"), 9, QStringLiteral("ltr"));
        r->services->signedIn = true;
        open(*r);
        const int saves = r->services->saves.size();
        r->state->_goToPage(2);
        const int total = r->state->totalPages();
        LogCapture log;
        r->state->_navigateBack();
        QCOMPARE(r->navigation->count(), 1);
        QCOMPARE(r->navigation->first().at(0).toString(), QStringLiteral("/home"));
        QVERIFY(r->state->hasProgressTimer()); // released after the current work
        QTRY_VERIFY(!r->state->hasProgressTimer());
        QVERIFY(r->state->pages().isEmpty());

        r->state->dispose();
        QVERIFY(log.lines().contains(QStringLiteral("📖 Sauvegarde finale de la progression avant de quitter")));
        QVERIFY(log.lines().contains(QStringLiteral("🧹 Ressources du lecteur libérées")));
        QTRY_VERIFY(log.lines().contains(QStringLiteral("🧹 Nettoyage de la mémoire effectué avec priorité élevée")));
        QCOMPARE(m_cache->memoryMaxEntries(), 20);
        // The move to page 2 is synced; the save of _navigateBack is not (same page and
        // percentage); the final save of the closed screen starts no sync of its own; the
        // forced sync goes.
        QTRY_COMPARE(r->services->saves.size(), saves + 2);
        QVERIFY(log.lines().contains(
            QStringLiteral("📖 Progression synchronisée de force avec le serveur (quitter l'écran)")));
        QCOMPARE(r->services->saves.last(),
                 QStringLiteral("chroniques-de-vellmar 9 2 %1").arg(std::lround(200.0 / total)));
    }

    // Back while a chapter loads: no save, resources released, "/home"; disposal skips
    // its final save too.
    void leavingWhileLoading()
    {
        const QString slug = QStringLiteral("heritiere-du-nord");
        QVERIFY(m_server->addFault({.path = "/manga/" + slug + "/chapitre/3", .delayMs = 1500, .site = "primary"}));
        auto r = makeReader(slug, 3);
        r->services->signedIn = true;
        r->state->start();
        QVERIFY(r->state->isLoading());
        LogCapture log;
        r->state->_navigateBack();
        r->state->dispose();
        QCOMPARE(r->navigation->count(), 1);
        QVERIFY(!log.contains(QStringLiteral("📖 Progression sauvegardée localement")));
        QVERIFY(!log.contains(QStringLiteral("📖 Sauvegarde finale")));
        QVERIFY(log.lines().contains(QStringLiteral("🧹 Ressources du lecteur libérées")));
        // The load ends on a closed screen without touching it or starting tracking.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("🔄 Client HTTP fermé")), 20000);
        QVERIFY(!r->state->hasProgressTimer());
        QVERIFY(r->services->saves.isEmpty());
    }
};

QTEST_MAIN(TstReaderNavigation)
#include "tst_reader_navigation.moc"
