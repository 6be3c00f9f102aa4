// The reader in a real (offscreen) window against the reference service: a signed-in
// user opens a chapter, scrolls, finds the entry saved and the service synced, leaves
// and comes back to the same place, in the vertical and the paged reader; keyboard page
// turns; the settings dialog; a page whose image fails and its "Réessayer"; double-page
// spreads in both directions and the width-limited strip on a landscape window. The
// reader's timers run on a hand-driven clock. With KESTROVA_SCREENSHOT_DIR set, each
// stage is also saved there as a PNG (wide and narrow windows).
#include "app/app_host.h"
#include "app/kestrova_app.h"
#include "navigation/routes.h"
#include "app/startup.h"
#include "async_test.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "platform/timer_clock.h"
#include "reference_server.h"
#include "screens/reader_screen_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/service_registry.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

namespace {

struct AppRun {
    std::unique_ptr<AppStartup> startup;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;

    explicit AppRun(StartupPlatform platform)
    {
        startup = std::make_unique<AppStartup>(std::move(platform));
        engine = std::make_unique<QQmlApplicationEngine>();
        window = loadApplicationWindow(*engine, startup.get());
        if (window) {
            window->requestActivate();
            (void)QTest::qWaitForWindowActive(window);
        }
    }
    ~AppRun()
    {
        engine.reset();
        startup.reset();
    }

    // An item by name in the visual tree (delegates are not QObject children of their view).
    static QQuickItem* findItem(QQuickItem* root, const QString& name)
    {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = findItem(child, name))
                return found;
        return nullptr;
    }
    // All items whose name starts with `prefix`.
    static void collect(QQuickItem* root, const QString& prefix, QList<QQuickItem*>& out)
    {
        if (!root)
            return;
        if (root->objectName().startsWith(prefix))
            out.append(root);
        for (QQuickItem* child : root->childItems())
            collect(child, prefix, out);
    }

    // Looks in the page on top of the root stack first, then anywhere in the window.
    QObject* find(const QString& name) const
    {
        if (!window)
            return nullptr;
        if (auto* stack = window->findChild<QObject*>(QStringLiteral("rootStack"))) {
            if (auto* top = stack->property("currentItem").value<QObject*>()) {
                if (top->objectName() == name)
                    return top;
                if (auto* inTop = top->findChild<QObject*>(name))
                    return inTop;
            }
        }
        if (QObject* o = window->findChild<QObject*>(name))
            return o;
        return findItem(window->contentItem(), name);
    }
    QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(find(name)); }
    ReaderScreenState* reader() const { return qobject_cast<ReaderScreenState*>(find(QStringLiteral("readerState"))); }
    AppRouter* router() const { return startup->app() ? startup->app()->router() : nullptr; }
    QString location() const { return router() ? router()->location() : QString(); }
    PreferenceStore& prefs() const { return *startup->registry()->preferences(); }
};

// A dialog or sheet (a Popup) is open.
bool isOpen(AppRun& run, const QString& name)
{
    QObject* popup = run.find(name);
    return popup && popup->property("opened").toBool();
}

// A dialog or sheet is closed and its closing transition over (a modal one takes the
// clicks and keys until then).
bool isGone(AppRun& run, const QString& name)
{
    QObject* popup = run.find(name);
    return !popup || !popup->property("visible").toBool();
}

bool isShown(QQuickItem* item)
{
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() == 0)
            return false;
    return item != nullptr;
}

void click(AppRun& run, QQuickItem* item)
{
    QVERIFY2(item, "item to click");
    QTRY_VERIFY(isShown(item));
    const QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QVERIFY2(QRectF(QPointF(), run.window->size()).contains(center), "item outside the window");
    QTest::mouseClick(run.window, Qt::LeftButton, Qt::NoModifier, center.toPoint());
}

void clickNamed(AppRun& run, const QString& name)
{
    QQuickItem* item = nullptr;
    QTRY_VERIFY2((item = run.item(name)) != nullptr && isShown(item), qPrintable(name));
    click(run, item);
}

void key(AppRun& run, Qt::Key k, const QString& text = QString())
{
    QTest::keyClick(run.window, k, Qt::NoModifier);
    Q_UNUSED(text);
}

// Every page image band on screen has been decoded (or failed).
bool bandsSettled(AppRun& run)
{
    if (auto* reader = qobject_cast<ReaderScreenState*>(run.find(QStringLiteral("readerState")))) {
        const double top = reader->scrollController()->offset();
        const double bottom = top + reader->scrollController()->viewportHeight();
        for (const PageItemRow& r : reader->display()->verticalItems()->rows())
            if (r.kind == PageItemRow::Kind::Loading && r.y < bottom && r.y + r.height > top)
                return false;
        if (reader->display()->pageStatus() == QLatin1String("loading"))
            return false;
    }
    QList<QQuickItem*> bands;
    AppRun::collect(run.window->contentItem(), QStringLiteral("pageBand_"), bands);
    for (QQuickItem* b : bands)
        if (isShown(b) && b->property("status").toInt() == 2) // Image.Loading
            return false;
    return true;
}

void snap(AppRun& run, const QString& name)
{
    const QString dir = qEnvironmentVariable("KESTROVA_SCREENSHOT_DIR");
    if (dir.isEmpty() || !run.window)
        return;
    QTRY_VERIFY_WITH_TIMEOUT(bandsSettled(run), 10000);
    if (qEnvironmentVariableIsSet("KESTROVA_DEBUG_ROWS")) {
        if (auto* flick = run.item(QStringLiteral("readerFlick"))) {
            auto* content = flick->property("contentItem").value<QQuickItem*>();
            if (auto* reader = qobject_cast<ReaderScreenState*>(run.find(QStringLiteral("readerState"))))
                qWarning() << "cpp model" << reader->display()->verticalItems() << reader->display()->verticalItems()->rowCount()
                           << reader->display()->verticalItems()->rows().value(0).key << reader;
            qWarning() << "flick" << flick->size() << flick->isVisible() << "content" << content->size() << content->childItems().size();
            for (QQuickItem* c : content->childItems()) {
                qWarning() << " child" << c->property("count") << c->property("model") << c->property("kind") << c->property("source").toString().left(50) << c->property("page") << c->position() << c->size();
                for (QQuickItem* g : c->childItems())
                    qWarning() << "   grand" << g << g->objectName() << g->size() << g->isVisible() << g->property("status") << g->property("source");
            }
        }
    }
    QDir().mkpath(dir);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QTest::qWait(150); // let the decoded bands and animations land
    run.window->grabWindow().save(dir + "/" + name + ".png");
}

// Leaves the reader (by `leave`, or through the router) and waits for the forced sync
// of the screen's removal, which uses the application's services: they must outlive it.
void leaveReader(AppRun& run, const std::function<void()>& leave = {})
{
    LogCapture log;
    if (leave)
        leave();
    else
        run.router()->go(QStringLiteral("/home"));
    QTRY_COMPARE(run.location(), QString("/home"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("synchronisée de force"))
                                 || log.contains(QStringLiteral("synchronisation forcée")),
                             15000);
}

Json currentEntry(AppRun& run)
{
    const std::optional<QString> text = run.prefs().getString(QStringLiteral("currentReadingProgress"));
    return text ? parseJson(*text) : Json();
}

} // namespace

class TstReaderWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void verticalReadingResumes();
    void pagedReadingResumes();
    void failedPageRetries();
    void viewsAndDialogs();
    void sheetsTakeTheKeyboard();
    void bigScreenReading();

private:
    StartupPlatform platform();
    // Starts the application (a new start: the earlier ones are hidden but kept until
    // the end, their services finishing what the reader left them), signs the user in
    // and opens `location`.
    void openReader(AppRun*& run, const QString& location);
    // The service's progress item for a work and chapter.
    Json serverProgress(const QString& slug, int chapter);
    void waitForChapter(AppRun& run);

    std::unique_ptr<ReferenceServer> m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    std::vector<std::unique_ptr<AppRun>> m_runs;
    std::shared_ptr<MemorySecretStore> m_secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<ApiService> m_api;
    QString m_prefsFile;
    QString m_token;
    ManualTimerClock m_clock;
    const QString m_email = QStringLiteral("lise@exemple.test");
    const QString m_password = QStringLiteral("Kestrova1!");
};

StartupPlatform TstReaderWindow::platform()
{
    StartupPlatform p;
    p.createIOClient = []() -> QCoro::Task<std::shared_ptr<HttpClient>> {
        co_return std::shared_ptr<HttpClient>(QtHttpClient::createDefault());
    };
    const QString file = m_prefsFile;
    p.preferenceStore = [file]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        co_return std::shared_ptr<PreferenceStore>(std::make_shared<JsonFilePreferenceStore>(file));
    };
    auto secrets = m_secrets;
    p.secretStore = [secrets]() { return std::shared_ptr<SecretStore>(secrets); };
    p.initializeDiscord = []() {};
    p.setPreferredOrientations = []() -> QCoro::Task<void> { co_return; };
    p.initializePresence = []() -> QCoro::Task<void> { co_return; };
    return p;
}

void TstReaderWindow::initTestCase()
{
    if (!ReferenceServer::isAvailable())
        QSKIP("the reference service is not built");
    m_server = std::make_unique<ReferenceServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    BuildConfig::setInstance(m_server->config());
    m_home = std::make_unique<QTemporaryDir>();
    m_prefsFile = m_home->filePath("preferences.json");
    prepareApplicationLook(":/assets/fonts");
    TimerClock::setInstance(&m_clock);

    // One account for the whole run.
    HttpClientOptions options;
    options.extraCaFile = m_server->config().extraCaFile;
    m_api = std::make_unique<ApiService>(std::make_shared<QtHttpClient>(options),
                                         std::make_shared<MemoryPreferenceStore>(), m_server->config());
    await(m_api->registerUser(QStringLiteral("lise"), m_email, m_password));
    const Json login = await(m_api->login(m_email, m_password));
    m_token = qs(login.value("token", std::string()));
    QVERIFY(!m_token.isEmpty());
}

void TstReaderWindow::cleanupTestCase()
{
    m_runs.clear();
    TimerClock::setInstance(nullptr);
}

void TstReaderWindow::cleanup()
{
    if (m_server)
        QVERIFY(m_server->clearFaults());
}

void TstReaderWindow::openReader(AppRun*& run, const QString& location)
{
    for (const auto& earlier : m_runs)
        if (earlier->window)
            earlier->window->hide();
    m_runs.push_back(std::make_unique<AppRun>(platform()));
    run = m_runs.back().get();
    QVERIFY(run->window);
    run->startup->main();
    QTRY_COMPARE_WITH_TIMEOUT(run->startup->phase(), QString("running"), 15000);
    if (!run->startup->registry()->auth()->isAuthenticated())
        await(run->startup->registry()->auth()->login(m_email, m_password, false));
    run->router()->go(location);
    QTRY_VERIFY_WITH_TIMEOUT(run->reader() != nullptr, 10000);
}

void TstReaderWindow::waitForChapter(AppRun& run)
{
    QTRY_VERIFY_WITH_TIMEOUT(run.reader() && !run.reader()->isLoading() && run.reader()->hasProgressTimer(), 20000);
    QVERIFY2(!run.reader()->hasError(), qPrintable(run.reader()->errorMessage()));
}

Json TstReaderWindow::serverProgress(const QString& slug, int chapter)
{
    for (const Json& item : await(m_api->getReadingProgress(m_token)))
        if (item.value("mangaSlug", std::string()) == ss(slug) && item.value("chapter", 0) == chapter)
            return item;
    return Json::object(); // not on the service yet: no fields, so callers' value() reads the default
}

// Vertical: scroll half-way, the page follows the offset; the 5-second tick saves the
// entry and syncs it; leaving and reopening puts the view back at the same place.
void TstReaderWindow::verticalReadingResumes()
{
    const QString slug = QStringLiteral("chroniques-de-vellmar");
    int savedPage = -1;
    {
        AppRun* run = nullptr;
        openReader(run, "/reader/" + slug + "/5");
        if (QTest::currentTestFailed())
            return;
        waitForChapter(*run);
        if (QTest::currentTestFailed())
            return;
        ReaderScreenState* reader = run->reader();
        QVERIFY(reader->isVertical());
        QQuickItem* flick = run->item("readerFlick");
        QVERIFY(flick);
        snap(*run, "reader-01-vertical-wide");

        // Page Down until the middle of the chapter (the pages load as they come).
        const int pages = reader->totalPages();
        for (int i = 0; i < 40 && reader->currentPage() < pages / 2; ++i) {
            key(*run, Qt::Key_PageDown);
            QTest::qWait(220);   // the glide
            m_clock.advance(300ms); // the scroll throttle
        }
        QVERIFY2(reader->currentPage() >= pages / 2, qPrintable(QString::number(reader->currentPage())));
        savedPage = reader->currentPage();
        const double offset = flick->property("contentY").toDouble();
        const double max = reader->scrollController()->maxScrollExtent();
        m_clock.advance(10s); // the periodic save, more than 2 s after any scroll save
        const Json entry = currentEntry(*run);
        QCOMPARE(entry["manga"]["slug"], Json(ss(slug)));
        QCOMPARE(entry["currentChapter"], Json(5));
        QCOMPARE(entry["currentPage"], Json(savedPage));
        QVERIFY(qAbs(entry["readingProgress"].get<double>() - offset / max * 100) <= 1);
        // The service holds it (the sync waits half a second before sending).
        QTRY_VERIFY_WITH_TIMEOUT(serverProgress(slug, 5).value("currentPage", -1) == savedPage, 10000);

        leaveReader(*run, [&] { clickNamed(*run, "readerBackButton"); });
    }
    // A new start: the reader restores the place from the service.
    AppRun* run = nullptr;
    openReader(run, "/reader/" + slug + "/5");
    if (QTest::currentTestFailed())
        return;
    waitForChapter(*run);
    if (QTest::currentTestFailed())
        return;
    m_clock.advance(500ms); // the delayed scroll restore
    m_clock.advance(300ms);
    QTRY_VERIFY(run->reader()->initialScrollApplied());
    QQuickItem* flick = run->item("readerFlick");
    QTRY_VERIFY(flick->property("contentY").toDouble() > 0);
    // The page the view shows again is the one left (within one, page heights being
    // estimated until they load).
    m_clock.advance(300ms);
    flick->setProperty("contentY", flick->property("contentY").toDouble() + 1); // one scroll event
    QTRY_VERIFY2(qAbs(run->reader()->currentPage() - savedPage) <= 1,
                 qPrintable(QStringLiteral("%1 vs %2").arg(run->reader()->currentPage()).arg(savedPage)));
    leaveReader(*run);
}

// Paged: the settings dialog switches to the paged reader; arrows turn pages; the
// counter follows; leaving with Escape and reopening resumes at the same page.
void TstReaderWindow::pagedReadingResumes()
{
    const QString slug = QStringLiteral("pluie-sur-neo-paris");
    {
        AppRun* run = nullptr;
        openReader(run, "/reader/" + slug + "/2");
        if (QTest::currentTestFailed())
            return;
        waitForChapter(*run);
        if (QTest::currentTestFailed())
            return;
        clickNamed(*run, "readerSettingsButton");
        QTRY_VERIFY(isOpen(*run, "readerSettingsDialog"));
        snap(*run, "reader-04-settings-wide");
        clickNamed(*run, "verticalSwitch");
        // One page at a time on this landscape window (spreads have their own flow).
        run->reader()->settingsDraft()->setDoublePage(QStringLiteral("never"));
        clickNamed(*run, "settingsApply");
        QTRY_VERIFY(!run->reader()->isVertical());
        QTRY_COMPARE(run->find("readerMessageText")->property("text").toString(), QString("Paramètres appliqués"));
        QTRY_COMPARE(run->prefs().getString("readingDirection"), std::optional<QString>("ltr"));
        QTRY_VERIFY(isShown(run->item("horizontalReader")));
        QTRY_VERIFY(isGone(*run, "readerSettingsDialog"));

        key(*run, Qt::Key_Right);
        key(*run, Qt::Key_Right);
        QTRY_COMPARE(run->reader()->currentPage(), 2);
        QCOMPARE(run->find("pageCounterText")->property("text").toString(),
                 QStringLiteral("3/%1").arg(run->reader()->totalPages()));
        QTRY_VERIFY_WITH_TIMEOUT(run->reader()->display()->pageStatus() == QLatin1String("ready"), 10000);
        snap(*run, "reader-02-paged-wide");
        QCOMPARE(currentEntry(*run)["currentPage"], Json(2));
        QTRY_VERIFY_WITH_TIMEOUT(serverProgress(slug, 2).value("currentPage", -1) == 2, 10000);

        // The page selector.
        clickNamed(*run, "pageCounter");
        QTRY_VERIFY(isOpen(*run, "pageSheet"));
        snap(*run, "reader-05-page-selector-wide");
        clickNamed(*run, "pageCell_1");
        QTRY_COMPARE(run->reader()->currentPage(), 1);
        QTRY_VERIFY(isGone(*run, "pageSheet"));
        key(*run, Qt::Key_Right);
        QTRY_COMPARE(run->reader()->currentPage(), 2);

        leaveReader(*run, [&] { key(*run, Qt::Key_Escape); });
    }
    AppRun* run = nullptr;
    openReader(run, "/reader/" + slug + "/2");
    if (QTest::currentTestFailed())
        return;
    waitForChapter(*run);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!run->reader()->isVertical());
    QCOMPARE(run->reader()->currentPage(), 2);
    QTRY_COMPARE(run->find("pageCounterText")->property("text").toString(),
                 QStringLiteral("3/%1").arg(run->reader()->totalPages()));
    // The paged reader on a narrow window.
    run->window->resize(480, 860);
    QTRY_COMPARE(run->reader()->windowWidth(), 480.0);
    QTRY_VERIFY_WITH_TIMEOUT(run->reader()->display()->pageStatus() == QLatin1String("ready"), 10000);
    snap(*run, "reader-03-paged-narrow");
    run->window->resize(1280, 800);

    // Back to the vertical reader, and its default double pages, for the tests that follow.
    await(run->prefs().setString("readingDirection", "vertical"));
    await(run->prefs().setString("doublePage", "auto"));
    leaveReader(*run);
}

// A page whose image fails shows its error box; "Réessayer" loads it once the fault is
// lifted, and only that page.
void TstReaderWindow::failedPageRetries()
{
    const QString slug = QStringLiteral("chroniques-de-vellmar");
    const QString image = "/uploads/" + slug + "/7/2.jpg";
    QVERIFY(m_server->addFault({.path = image, .status = 404, .contentType = "text/plain", .site = "primary"}));
    AppRun* run = nullptr;
    openReader(run, "/reader/" + slug + "/7");
    if (QTest::currentTestFailed())
        return;
    waitForChapter(*run);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(
        run->reader()->display()->loader().state(1).status == PageLoadState::Status::Failed, 15000);
    QTRY_VERIFY2(isShown(run->item("pageErrorBox_1")),
                 qPrintable(run->reader()->display()->verticalItems()->rows().size() > 1
                                ? run->reader()->display()->verticalItems()->rows().at(1).key
                                : QString("no rows")));
    QVERIFY(run->reader()->display()->verticalItems()->rows().size() > 0);

    // Scroll the box into view, as the user would.
    QQuickItem* box = run->item("pageErrorBox_1");
    QQuickItem* flick = run->item("readerFlick");
    QVERIFY(box && flick);
    const double boxTop = box->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF()).y();
    flick->setProperty("contentY", boxTop - 200);
    snap(*run, "reader-06-page-error-wide");
    const auto requestsOf = [this](const QString& path) {
        return int(m_server->log().count(QStringLiteral(" GET ") + path + QLatin1Char(' ')));
    };
    const QString firstImage = "/uploads/" + slug + "/7/1.jpg";
    const int firstBefore = requestsOf(firstImage);
    QVERIFY(m_server->clearFaults());
    clickNamed(*run, "pageRetryButton_1");
    QTRY_VERIFY_WITH_TIMEOUT(run->reader()->display()->loader().state(1).status == PageLoadState::Status::Ready, 15000);
    QTRY_VERIFY(!run->item("pageErrorBox_1") || !isShown(run->item("pageErrorBox_1")));
    QVERIFY(isShown(run->item("pageBand_1")));
    QTRY_COMPARE(run->item("pageBand_1")->property("status").toInt(), 1); // Image.Ready
    // The other pages were left alone.
    QCOMPARE(requestsOf(firstImage), firstBefore);
    QCOMPARE(run->reader()->display()->loader().state(0).status, PageLoadState::Status::Ready);
    leaveReader(*run);
}

// The loading and error views, the chapter selector, the last-chapter notification, and
// a narrow window (for the screenshots; the states are checked as well).
void TstReaderWindow::viewsAndDialogs()
{
    const QString slug = QStringLiteral("petit-dragon-de-la-boulangerie");
    QVERIFY(m_server->addFault({.path = "/manga/" + slug + "/chapitre/23", .delayMs = 2500, .site = "preload"}));
    AppRun* run = nullptr;
    openReader(run, "/reader/" + slug + "/23");
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(isShown(run->item("readerLoadingView")));
    QTRY_COMPARE(run->find("readerLoadingText")->property("text").toString(), QString("Chargement du chapitre 23..."));
    QVERIFY(!isShown(run->item("readerNavBar")));
    QVERIFY(!isShown(run->item("readerSettingsButton")));
    snap(*run, "reader-07-loading-wide");
    waitForChapter(*run);
    if (QTest::currentTestFailed())
        return;

    // The last chapter: "]" shows the orange bar and the dialog together.
    key(*run, Qt::Key_BracketRight);
    QTRY_VERIFY(isOpen(*run, "lastChapterDialog"));
    QCOMPARE(run->find("readerMessageText")->property("text").toString(),
             QString("Vous avez atteint le dernier chapitre disponible de \"Le Petit Dragon de la Boulangerie\""));
    snap(*run, "reader-08-last-chapter-wide");
    clickNamed(*run, "stayHereButton");
    QTRY_VERIFY(isGone(*run, "lastChapterDialog"));
    // The bar's "OK" hides it.
    clickNamed(*run, "readerMessageOk");
    QTRY_VERIFY(isGone(*run, "readerMessageBar"));

    // The chapter selector, newest first.
    clickNamed(*run, "chapterChip");
    QTRY_VERIFY(isOpen(*run, "chapterSheet"));
    QTRY_VERIFY(run->find("chapterRow_23") != nullptr);
    snap(*run, "reader-09-chapter-selector-wide");
    clickNamed(*run, "chapterSheetClose");
    QTRY_VERIFY(isGone(*run, "chapterSheet"));

    // A narrow window: the smaller scrollbar, the settings dialog's fourth row.
    run->window->resize(480, 860);
    QTRY_COMPARE(run->reader()->windowWidth(), 480.0);
    QCOMPARE(run->reader()->scrollbarThickness(), 8);
    snap(*run, "reader-10-vertical-narrow");
    clickNamed(*run, "readerSettingsButton");
    QTRY_VERIFY(isShown(run->item("fitMode_mobile-fit")));
    snap(*run, "reader-11-settings-narrow");
    clickNamed(*run, "settingsCancel");
    QTRY_VERIFY(isGone(*run, "readerSettingsDialog"));

    // The error view, with "Réessayer".
    QVERIFY(m_server->addFault({.path = "/manga/" + slug + "/chapitre/22", .status = 404, .contentType = "text/html",
                                .site = "preload"}));
    run->router()->go("/reader/" + slug + "/22");
    QTRY_VERIFY_WITH_TIMEOUT(run->reader() && run->reader()->currentChapter() == 22 && run->reader()->hasError(),
                             15000);
    QTRY_VERIFY(isShown(run->item("readerErrorView")));
    QCOMPARE(run->find("readerErrorText")->property("text").toString(),
             QString("Erreur: Exception: Impossible de charger le chapitre (404)"));
    snap(*run, "reader-12-error-narrow");
    run->window->resize(1280, 800);
    QTRY_COMPARE(run->reader()->windowWidth(), 1280.0);
    snap(*run, "reader-13-error-wide");
    run->window->resize(480, 860);
    QTRY_COMPARE(run->reader()->windowWidth(), 480.0);

    // "Réessayer" loads the chapter again, through the loading view.
    QVERIFY(m_server->clearFaults());
    QVERIFY(m_server->addFault({.path = "/manga/" + slug + "/chapitre/22", .delayMs = 1500, .site = "preload"}));
    LogCapture loadLog;
    clickNamed(*run, "readerRetryButton");
    QTRY_VERIFY(isShown(run->item("readerLoadingView")));
    QCOMPARE(run->find("readerLoadingText")->property("text").toString(), QString("Chargement du chapitre 22..."));
    QVERIFY(!isShown(run->item("readerErrorView")));
    snap(*run, "reader-14-loading-narrow");
    QTRY_VERIFY_WITH_TIMEOUT(!run->reader()->isLoading() && !run->reader()->hasError(), 15000);
    QVERIFY(isShown(run->item("readerNavBar")));
    run->window->resize(1280, 800);
    // The place restored (nothing is saved before), the next chapter checked: the
    // leaving saves and forces a sync.
    QTRY_VERIFY_WITH_TIMEOUT(loadLog.contains(QStringLiteral("📚 Chapitre chargé avec succès")), 15000);
    leaveReader(*run);
}

// A sheet or dialog open over the reader has the keyboard: the reader's keys ("]",
// Space, the arrows) do nothing behind it, Escape closes it and stays in the reader;
// with nothing open the keys reach the reader again.
void TstReaderWindow::sheetsTakeTheKeyboard()
{
    const QString slug = QStringLiteral("chroniques-de-vellmar");
    AppRun* run = nullptr;
    openReader(run, "/reader/" + slug + "/3");
    if (QTest::currentTestFailed())
        return;
    waitForChapter(*run);
    if (QTest::currentTestFailed())
        return;
    ReaderScreenState* reader = run->reader();
    QVERIFY(reader->hasNextChapter());
    const QString location = run->location();
    const double offset = reader->scrollController()->offset();

    // The chapter selector.
    clickNamed(*run, "chapterChip");
    QTRY_VERIFY(isOpen(*run, "chapterSheet"));
    snap(*run, "reader-15-chapter-sheet-open-wide");
    for (const Qt::Key k : {Qt::Key_BracketRight, Qt::Key_Space, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_BracketLeft})
        QTest::keyClick(run->window, k);
    QVERIFY(!reader->isLoading());
    QCOMPARE(reader->currentChapter(), 3);
    QCOMPARE(reader->scrollController()->offset(), offset);
    QTest::keyClick(run->window, Qt::Key_Escape);
    QTRY_VERIFY(isGone(*run, "chapterSheet"));
    QCOMPARE(run->location(), location);

    // The settings dialog.
    clickNamed(*run, "readerSettingsButton");
    QTRY_VERIFY(isOpen(*run, "readerSettingsDialog"));
    QTest::keyClick(run->window, Qt::Key_BracketRight);
    QVERIFY(!reader->isLoading());
    QTest::keyClick(run->window, Qt::Key_Escape);
    QTRY_VERIFY(isGone(*run, "readerSettingsDialog"));
    QCOMPARE(run->location(), location);
    QCOMPARE(reader->currentChapter(), 3);

    // Nothing open: the keys are the reader's again.
    QTest::keyClick(run->window, Qt::Key_BracketRight);
    QTRY_VERIFY_WITH_TIMEOUT(reader->currentChapter() == 4 && !reader->isLoading() && !reader->isChangingChapter(),
                             20000);
    leaveReader(*run, [&] { QTest::keyClick(run->window, Qt::Key_Escape); });
}

// A landscape window: the vertical strip is limited to 1,000 pixels by default, centred,
// and Ctrl + "-" / Ctrl + "+" change and keep the limit; the paged reader then shows two
// pages side by side ("P.2-3/n" on the counter), the first read on the left in "ltr"
// and on the right in "rtl", and "O" shifts the pairs.
void TstReaderWindow::bigScreenReading()
{
    const QString slug = QStringLiteral("chroniques-de-vellmar");
    {
        AppRun* run = nullptr;
        openReader(run, "/reader/" + slug + "/9");
        if (QTest::currentTestFailed())
            return;
        waitForChapter(*run);
        if (QTest::currentTestFailed())
            return;
        ReaderScreenState* reader = run->reader();
        QVERIFY(reader->isVertical());
        QCOMPARE(reader->verticalMaxWidth(), 1000);
        QTRY_VERIFY(!reader->display()->verticalItems()->rows().isEmpty());
        for (const PageItemRow& r : reader->display()->verticalItems()->rows()) {
            QCOMPARE(r.x, 140.0); // (1280 - 1000) / 2
            QCOMPARE(r.width, 1000.0);
        }
        snap(*run, "reader-16-width-limit-wide");

        QTest::keyClick(run->window, Qt::Key_Minus, Qt::ControlModifier);
        QTRY_COMPARE(reader->verticalMaxWidth(), 900);
        QTRY_COMPARE(run->find("readerMessageText")->property("text").toString(), QString("Largeur maximale: 900 px"));
        QTRY_COMPARE(run->prefs().getInt("verticalMaxWidth"), std::optional<qint64>(900));
        QTRY_COMPARE(reader->display()->verticalItems()->rows().first().x, 190.0);
        QTest::keyClick(run->window, Qt::Key_Plus, Qt::ControlModifier);
        QTRY_COMPARE(reader->verticalMaxWidth(), 1000);

        // The paged reader, spreads under "Automatique" on this 1280 x 800 window.
        clickNamed(*run, "readerSettingsButton");
        QTRY_VERIFY(isOpen(*run, "readerSettingsDialog"));
        QCOMPARE(reader->settingsDraft()->doublePage(), QStringLiteral("auto"));
        // The dialog shows the reader's values: "Automatique" picked, 1000 px of the choices.
        QTRY_VERIFY(run->item("fitMode_auto") && run->item("fitMode_auto")->property("checked").toBool());
        QVERIFY(!run->item("fitMode_never")->property("checked").toBool());
        QVERIFY(run->item("coverAloneSwitch")->property("checked").toBool());
        QQuickItem* widthBox = run->item("maxWidthBox");
        QVERIFY(widthBox);
        QCOMPARE(widthBox->property("count").toInt(), 12);
        QCOMPARE(widthBox->property("currentText").toString(), QStringLiteral("1000 px"));
        clickNamed(*run, "verticalSwitch");
        clickNamed(*run, "fitMode_fit-height"); // the whole spread in the window
        clickNamed(*run, "settingsApply");
        QTRY_VERIFY(!reader->isVertical());
        QTRY_VERIFY(isGone(*run, "readerSettingsDialog"));
        QTRY_VERIFY(reader->display()->spreadsOn());
        key(*run, Qt::Key_Right);
        QTRY_COMPARE(reader->currentPage(), 1);
        QTRY_COMPARE(run->find("pageCounterText")->property("text").toString(),
                     QStringLiteral("P.2-3/%1").arg(reader->totalPages()));
        QTRY_VERIFY_WITH_TIMEOUT(reader->display()->pageStatus() == QLatin1String("ready"), 10000);
        QTRY_COMPARE(reader->display()->spreadAt(1), (reader::Spread{1, 2}));
        QVERIFY(isShown(run->item("pageBand_1")) && isShown(run->item("pageBand_2")));
        QVERIFY(run->item("pageBand_1")->mapToScene(QPointF()).x() < run->item("pageBand_2")->mapToScene(QPointF()).x());
        // Two pages 0.85 of the window tall, side by side, the spread centred.
        QCOMPARE(reader->display()->pageHeight(), 680.0);
        QCOMPARE(reader->display()->pageX(), (1280 - reader->display()->pageWidth()) / 2);
        QTRY_VERIFY_WITH_TIMEOUT(isGone(*run, "readerMessageBar"), 5000); // "Paramètres appliqués"
        snap(*run, "reader-17-spread-ltr-wide");
        QTRY_COMPARE(currentEntry(*run)["currentPage"], Json(2)); // the spread's last page

        QTest::keyClick(run->window, Qt::Key_O);
        QTRY_COMPARE(run->find("pageCounterText")->property("text").toString(),
                     QStringLiteral("2/%1").arg(reader->totalPages()));
        QTest::keyClick(run->window, Qt::Key_O);

        // "rtl" (kept in the preferences; the dialog only offers "ltr").
        await(run->prefs().setString("readingDirection", "rtl"));
        leaveReader(*run, [&] { key(*run, Qt::Key_Escape); });
    }
    AppRun* run = nullptr;
    openReader(run, "/reader/" + slug + "/9");
    if (QTest::currentTestFailed())
        return;
    waitForChapter(*run);
    if (QTest::currentTestFailed())
        return;
    ReaderScreenState* reader = run->reader();
    QCOMPARE(reader->readingDirection(), QStringLiteral("rtl"));
    QCOMPARE(reader->currentPage(), 2); // restored: the last page of the spread left
    QTRY_VERIFY_WITH_TIMEOUT(reader->display()->pageStatus() == QLatin1String("ready"), 10000);
    QTRY_COMPARE(run->find("pageCounterText")->property("text").toString(),
                 QStringLiteral("P.2-3/%1").arg(reader->totalPages()));
    QTRY_VERIFY(isShown(run->item("pageBand_1")) && isShown(run->item("pageBand_2")));
    // Read from the right: page 2 on the right, page 3 on its left.
    QVERIFY(run->item("pageBand_1")->mapToScene(QPointF()).x() > run->item("pageBand_2")->mapToScene(QPointF()).x());
    snap(*run, "reader-18-spread-rtl-wide");
    key(*run, Qt::Key_Left); // forward in "rtl"
    QTRY_COMPARE(run->find("pageCounterText")->property("text").toString(),
                 QStringLiteral("P.4-5/%1").arg(reader->totalPages()));

    // Back to the vertical reader for the tests that follow.
    await(run->prefs().setString("readingDirection", "vertical"));
    await(run->prefs().setString("pageSize", "fit-width"));
    leaveReader(*run);
}

QTEST_MAIN(TstReaderWindow)
#include "reader_flows.moc"
