// The library and settings pages in a real (offscreen) window against the reference
// service: a chapter read shows in "Historique" with its progress and is deleted there;
// favourites are added and cleared; the theme carousel changes the window's colours; the
// details route resumes a work; signing out lands on the login screen; a history card
// marks the chapters of its work that are downloaded.
// With KESTROVA_SCREENSHOT_DIR set, each stage is also saved there as a PNG, at a wide and a
// narrow window size.
#include "app/app_host.h"
#include "app/kestrova_app.h"
#include "app/startup.h"
#include "client_idle.h"
#include "async_test.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "reference_server.h"
#include "screens/settings_screen_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/bookmarks_service.h"
#include "services/download_queue.h"
#include "services/settings_service.h"
#include "services/storage_service.h"

#include <QAccessible>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>
#include <algorithm>
#include <cmath>

using namespace kestrova;
using namespace kestrova::test;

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
            window->resize(1400, 900);
            window->requestActivate();
            (void)QTest::qWaitForWindowActive(window); // offscreen: active at once
        }
    }
    ~AppRun()
    {
        engine.reset();
        kestrova::test::waitUntilClientIdle(startup.get());
        startup.reset();
    }

    // The first visible item of that name in the scene (the delegates of views and the
    // popups in the overlay included), else any object of that name.
    QObject* find(const QString& name) const
    {
        if (!window)
            return nullptr;
        QObject* best = nullptr;
        QList<QQuickItem*> pending{window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* i = pending.takeFirst();
            if (i->objectName() == name) {
                if (i->isVisible())
                    return i;
                if (!best)
                    best = i;
            }
            // Popups (dialogs, menus) are objects of the page that declares them.
            for (QObject* child : i->children())
                if (!qobject_cast<QQuickItem*>(child) && child->objectName() == name)
                    return child;
            pending.append(i->childItems());
        }
        if (best)
            return best;
        return window->findChild<QObject*>(name);
    }
    QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(find(name)); }
    QString text(const QString& name) const
    {
        QObject* o = find(name);
        return o ? o->property("text").toString() : QString();
    }
    ServiceRegistry* services() const { return startup->registry(); }
    AppRouter* router() const { return startup->app()->router(); }
    QString location() const { return startup->app() ? router()->location() : QString(); }
};

// A dialog or menu of that name is open (its opening transition done).
bool isOpen(AppRun& run, const QString& name)
{
    QObject* popup = run.find(name);
    return popup && popup->property("opened").toBool();
}

// Gone from the window (its closing transition done).
bool isClosed(AppRun& run, const QString& name)
{
    QObject* popup = run.find(name);
    return !popup || !popup->property("visible").toBool();
}

bool isShown(QQuickItem* item)
{
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() == 0)
            return false;
    return item != nullptr && item->window() != nullptr;
}

void click(AppRun& run, QQuickItem* item)
{
    QVERIFY2(item, "item to click");
    QTRY_VERIFY(isShown(item));
    const QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(run.window, Qt::LeftButton, Qt::NoModifier, center.toPoint());
}

void clickNamed(AppRun& run, const QString& name)
{
    QQuickItem* item = nullptr;
    QTRY_VERIFY2((item = run.item(name)) != nullptr && isShown(item), qPrintable(name));
    click(run, item);
}

void typeText(AppRun& run, QQuickItem* field, const QString& text)
{
    click(run, field);
    if (!field->hasActiveFocus())
        field->forceActiveFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(field->hasActiveFocus());
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(run.window, &press);
        QCoreApplication::sendEvent(run.window, &release);
    }
}

// Saves the window, wide then narrow, when screenshots are asked for.
void snap(AppRun& run, const QString& name, bool both = true)
{
    const QString dir = qEnvironmentVariable("KESTROVA_SCREENSHOT_DIR");
    if (dir.isEmpty() || !run.window)
        return;
    QDir().mkpath(dir);
    const QSize before = run.window->size();
    const QList<QSize> sizes = both ? QList<QSize>{{1400, 900}, {800, 900}} : QList<QSize>{before};
    for (const QSize& s : sizes) {
        run.window->resize(s);
        QTest::qWait(700); // layouts settle and covers decode at the new size
        const QString suffix = both ? (s.width() > 1000 ? "-wide" : "-narrow") : QString();
        run.window->grabWindow().save(dir + "/library-" + name + suffix + ".png");
    }
    run.window->resize(before);
    QTest::qWait(100);
}

} // namespace

class TstLibraryWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void historyShowsTheReadingAndDeletesIt();
    void historyKeepsItsPlaceThroughADeleteAndPullsToRefresh();
    void favouritesAreSearchedAndCleared();
    void favouritesKeepTheirPlaceWhileSearching();
    void themeCarouselChangesTheWindow();
    void autoLoginAsksForThePasswordAndSavesIt();
    void passwordFieldIsEmptiedWhenTheDialogCloses_data();
    void passwordFieldIsEmptiedWhenTheDialogCloses();
    void gridsWorkFromTheKeyboard_data();
    void gridsWorkFromTheKeyboard();
    void settingsWorkFromTheKeyboard();
    void detailsRouteResumesTheWork();
    void signOutLandsOnLogin();
    void historyCardMarksDownloadedChapters();

private:
    StartupPlatform platform();
    // A started application with the test user signed in, on `location`.
    std::unique_ptr<AppRun> signedIn(const QString& location, const QString& email = QString());
    // A started application with the test user signed in, on the shell's destination
    // `index` (1 "Favoris", 2 "Historique", 3 "Paramètres"), reached through the rail.
    std::unique_ptr<AppRun> signedInOn(int index);

    std::unique_ptr<ReferenceServer> m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    std::shared_ptr<MemorySecretStore> m_secrets = std::make_shared<MemorySecretStore>();
    QString m_prefsFile;
    QList<Manga> m_catalogue;
    const QString m_email = QStringLiteral("lina@exemple.test");
    const QString m_password = QStringLiteral("Kestrova1!");
    // A second account, whose reading history the other flows never see.
    const QString m_otherEmail = QStringLiteral("noe@exemple.test");
};

StartupPlatform TstLibraryWindow::platform()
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

void TstLibraryWindow::initTestCase()
{
    if (!ReferenceServer::isAvailable())
        QSKIP("the reference service is not built");
    m_server = std::make_unique<ReferenceServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    BuildConfig::setInstance(m_server->config());
    m_home = std::make_unique<QTemporaryDir>();
    m_prefsFile = m_home->filePath("preferences.json");
    prepareApplicationLook(":/assets/fonts");

    // The test user's account and the catalogue, straight from the service.
    ApiService api(std::shared_ptr<HttpClient>(QtHttpClient::createDefault()),
                   std::make_shared<MemoryPreferenceStore>(), m_server->config());
    await(api.registerUser("lina", m_email, m_password));
    await(api.registerUser("noe", m_otherEmail, m_password));
    m_catalogue = await(api.getAllManga());
    QVERIFY(m_catalogue.size() >= 3);
}

std::unique_ptr<AppRun> TstLibraryWindow::signedIn(const QString& location, const QString& email)
{
    auto run = std::make_unique<AppRun>(platform());
    run->startup->main();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(run->startup->phase(), QString("running"), 10000); }();
    await(run->services()->auth()->login(email.isEmpty() ? m_email : email, m_password, false));
    [&] { QTRY_VERIFY(!run->services()->auth()->isLoading()); }();
    // The home shell signs in again once on screen (its spinner replaces the page meanwhile,
    // and the page is then built anew): wait for that to end.
    QSignalSpy authChanges(run->services()->auth(), &AuthService::changed);
    run->router()->go(location);
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(authChanges.count() >= 2 && !run->services()->auth()->isLoading(), 10000);
    }();
    return run;
}

// The settings page's carousel is at rest and every theme it asked for has been applied.
bool carouselSettled(AppRun& run)
{
    auto* state = qobject_cast<SettingsScreenState*>(run.find("settingsState"));
    return state && !state->isCarouselAnimating() && !state->isApplyingTheme();
}

// Clicks the rail's destination `index` and waits for its page.
void openDestination(AppRun& run, int index)
{
    static const QStringList locations{"/home", "/bookmarks", "/history", "/settings"};
    clickNamed(run, QStringLiteral("railDestination%1").arg(index));
    QTRY_COMPARE(run.location(), locations.at(index));
    QTRY_COMPARE(run.find("homeScreenState")->property("selectedIndex").toInt(), index);
}

std::unique_ptr<AppRun> TstLibraryWindow::signedInOn(int index)
{
    auto run = signedIn("/home");
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("navigationRail")), 10000);
        openDestination(*run, index);
    }();
    return run;
}

void TstLibraryWindow::historyShowsTheReadingAndDeletesIt()
{
    auto run = signedIn("/home");
    AuthService* auth = run->services()->auth();
    const auto found = std::find_if(m_catalogue.cbegin(), m_catalogue.cend(),
                                    [](const Manga& m) { return m.slug == QLatin1String("solo-leveling"); });
    QVERIFY(found != m_catalogue.cend());
    const Manga& work = *found;
    QCOMPARE(work.chapterCount, 200);
    // What the reader sends after reading into chapter 3: page 5 of 10.
    const qint64 chapterProgress = std::llround(3 * 100.0 / double(work.chapterCount));
    QVERIFY(await(run->services()->api()->saveReadingProgress(*auth->token(), work.slug, 3, 4, 10, 50,
                                                              work.chapterCount, chapterProgress)));

    openDestination(*run, 2);
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("historyCard0")), 15000);
    QCOMPARE(run->text("historyCountLine"), QString("1 manga dans votre historique"));
    QCOMPARE(run->text("historyTitle"), work.title);
    QCOMPARE(run->text("historyChapterLabel"), QString("CH. 3"));
    // Chapter 3 of 200: 1.5 %, rounded half away from zero.
    QCOMPARE(run->text("historyProgressText"), QString("2% (3/200)"));
    // The service dates the save in UTC; the card shows that date as it is.
    QCOMPARE(run->text("historyDate"),
             QLocale(QLocale::English, QLocale::UnitedStates)
                 .toString(QDateTime::currentDateTimeUtc().date(), "dd MMM yyyy"));
    snap(*run, "history");

    // F5 loads the page again.
    {
        LogCapture log;
        QTest::keyClick(run->window, Qt::Key_F5);
        QTRY_VERIFY(log.contains("📚 Chargement de l'historique depuis: "));
        QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("historyCard0")), 15000);
    }

    // A tap on the card opens the work's details dialog, ready to resume at chapter 3.
    clickNamed(*run, "historyTitle");
    QTRY_VERIFY_WITH_TIMEOUT(isOpen(*run, "mangaDetailsDialog"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(run->text("readButton"), QString("Reprendre au chapitre 3"), 10000);
    snap(*run, "history-details", false);
    clickNamed(*run, "dialogBackButton");
    QTRY_VERIFY(isClosed(*run, "mangaDetailsDialog"));

    clickNamed(*run, "historyDeleteButton");
    QTRY_VERIFY(isOpen(*run, "historyDeleteDialog"));
    QCOMPARE(run->text("historyDeleteSentence"), QStringLiteral("Voulez-vous vraiment supprimer ") + work.title
                                                     + QStringLiteral(" (chapitre 3) de votre historique ?"));
    snap(*run, "history-delete", false);
    clickNamed(*run, "historyDeleteConfirm");
    QTRY_COMPARE_WITH_TIMEOUT(run->text("messageBarText"), QString("Manga supprimé de l'historique"), 10000);
    QTRY_VERIFY(!run->item("historyCard0") || !isShown(run->item("historyCard0")));

    // Coming back: the service no longer has it, and the local copy went with it.
    openDestination(*run, 3);
    openDestination(*run, 2);
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("historyEmpty")), 15000);
    snap(*run, "history-empty");
    clickNamed(*run, "discoverButton");
    QTRY_COMPARE(run->location(), QString("/home"));
    // The page's own button moves the shell's page, not its highlight.
    QCOMPARE(run->find("homeScreenState")->property("selectedIndex").toInt(), 2);
}

// The number of columns a grid view really lays out: the cards on its first row.
int laidOutColumns(AppRun& run, const QString& cardPrefix)
{
    const auto top = [&](int i) {
        QQuickItem* card = run.item(cardPrefix + QString::number(i));
        return card ? qRound(card->mapToScene(QPointF(0, 0)).y()) : -1;
    };
    int n = 1;
    while (top(n) == top(0))
        ++n;
    return n;
}

// A card's control of that name (the delegates of a grid hold one of each per card).
QQuickItem* inCard(QQuickItem* card, const QString& name)
{
    QList<QQuickItem*> pending{card};
    while (!pending.isEmpty()) {
        QQuickItem* i = pending.takeFirst();
        if (i->objectName() == name)
            return i;
        pending.append(i->childItems());
    }
    return nullptr;
}

// Drags from `from` by `dy` pixels in small steps, as a finger or a mouse would.
void drag(AppRun& run, QPoint from, int dy)
{
    QTest::mousePress(run.window, Qt::LeftButton, Qt::NoModifier, from);
    const int steps = 20;
    for (int k = 1; k <= steps; ++k)
        QTest::mouseMove(run.window, from + QPoint(0, dy * k / steps), 16);
    QTest::mouseRelease(run.window, Qt::LeftButton, Qt::NoModifier, from + QPoint(0, dy), 16);
}

void TstLibraryWindow::historyKeepsItsPlaceThroughADeleteAndPullsToRefresh()
{
    auto run = signedIn("/home", m_otherEmail);
    AuthService* auth = run->services()->auth();
    // Eleven works read, more than a window shows, and one fewer fills as many rows.
    const int works = 11;
    QVERIFY(m_catalogue.size() >= works);
    for (int i = 0; i < works; ++i)
        QVERIFY(await(run->services()->api()->saveReadingProgress(*auth->token(), m_catalogue.at(i).slug, i + 1, 0,
                                                                  10, 10)));
    run->window->resize(800, 600);
    QTRY_COMPARE(run->window->width(), 800);
    openDestination(*run, 2);
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("historyCard0")), 15000);
    QTRY_COMPARE(run->text("historyCountLine"), QString("11 mangas dans votre historique"));
    QCOMPARE(laidOutColumns(*run, "historyCard"), 4); // 800 / 192, rounded down

    // Scrolled down to the end, the user deletes a card of the rows in view.
    QQuickItem* grid = run->item("historyGrid");
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    QTRY_VERIFY(grid->property("contentY").toDouble() > grid->property("originY").toDouble() + 100);
    const double scrolled = grid->property("contentY").toDouble();
    // The last card whose delete button is in the grid's view.
    const QRectF view = grid->mapRectToScene(QRectF(0, 0, grid->width(), grid->height()));
    QQuickItem* target = nullptr;
    for (int i = works - 1; i >= 0 && !target; --i) {
        QQuickItem* card = run->item(QStringLiteral("historyCard%1").arg(i));
        QQuickItem* button = card && isShown(card) ? inCard(card, "historyDeleteButton") : nullptr;
        if (button && view.contains(button->mapRectToScene(QRectF(0, 0, button->width(), button->height()))))
            target = card;
    }
    QVERIFY(target);
    const QString goneTitle = inCard(target, "historyTitle")->property("text").toString();
    click(*run, inCard(target, "historyDeleteButton"));
    QTRY_VERIFY(isOpen(*run, "historyDeleteDialog"));
    clickNamed(*run, "historyDeleteConfirm");
    QTRY_COMPARE_WITH_TIMEOUT(run->text("messageBarText"), QString("Manga supprimé de l'historique"), 10000);
    QTRY_COMPARE(run->text("historyCountLine"), QString("10 mangas dans votre historique"));
    // The grid stays where it was: the card went, the others stayed in view.
    QCOMPARE(grid->property("contentY").toDouble(), scrolled);
    for (int i = 0; i < works - 1; ++i) {
        QQuickItem* card = run->item(QStringLiteral("historyCard%1").arg(i));
        if (card && isShown(card))
            QVERIFY(inCard(card, "historyTitle")->property("text").toString() != goneTitle);
    }
    snap(*run, "history-after-delete", false);

    // Pulled down from the top, the page loads again and the indicator turns until the
    // load has ended.
    QMetaObject::invokeMethod(grid, "positionViewAtBeginning");
    QTRY_COMPARE(grid->property("contentY").toDouble(), grid->property("originY").toDouble());
    QObject* indicator = run->find("historyPullIndicator");
    QVERIFY(indicator);
    QSignalSpy turning(indicator, SIGNAL(runningChanged()));
    LogCapture log;
    const QPoint top = grid->mapToScene(QPointF(grid->width() / 2, 40)).toPoint();
    drag(*run, top, 300);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("✅ Historique chargé: 10 éléments"), 10000);
    QTRY_COMPARE(turning.count(), 2); // on, then off once the list was there
    QVERIFY(!indicator->property("running").toBool());
    QTRY_VERIFY(isShown(run->item("historyCard0")));

    // Clean up the account's history.
    for (int i = 0; i < works; ++i)
        await(run->services()->api()->deleteReadingProgress(*auth->token(), m_catalogue.at(i).slug, i + 1));
}

void TstLibraryWindow::favouritesAreSearchedAndCleared()
{
    auto run = signedInOn(1);
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("bookmarksEmpty")), 10000);
    snap(*run, "bookmarks-empty", false);
    BookmarksService* favourites = run->services()->bookmarksService();
    for (int i = 0; i < 3; ++i)
        await(favourites->addBookmark(m_catalogue.at(i)));
    QTRY_COMPARE(run->text("bookmarksCount"), QString("Vos favoris (3)"));
    snap(*run, "bookmarks");

    // A search that matches nothing hides the count row and the menu.
    QQuickItem* search = run->item("bookmarksSearch")->property("field").value<QQuickItem*>();
    typeText(*run, search, "zzzz");
    QTRY_VERIFY(isShown(run->item("bookmarksNoMatch")));
    QVERIFY(!isShown(run->item("bookmarksCountRow")));
    QCOMPARE(run->text("bookmarksNoMatchText"), QString("Aucun résultat trouvé pour \"zzzz\""));
    snap(*run, "bookmarks-nomatch", false);
    clickNamed(*run, "searchClearButton");
    QTRY_COMPARE(run->text("bookmarksCount"), QString("Vos favoris (3)"));

    clickNamed(*run, "bookmarksMenuButton");
    clickNamed(*run, "clearBookmarksItem");
    QTRY_VERIFY(isOpen(*run, "clearBookmarksDialog"));
    snap(*run, "bookmarks-clear", false);
    clickNamed(*run, "clearBookmarksConfirm");
    QTRY_COMPARE(run->text("messageBarText"), QString("Tous les favoris ont été supprimés"));
    QTRY_VERIFY(isShown(run->item("bookmarksEmpty")));
    QVERIFY(favourites->bookmarkedMangas().isEmpty());
}

void TstLibraryWindow::favouritesKeepTheirPlaceWhileSearching()
{
    auto run = signedInOn(1);
    run->window->resize(800, 600);
    BookmarksService* favourites = run->services()->bookmarksService();
    for (const Manga& m : m_catalogue)
        await(favourites->addBookmark(m));
    const QString all = QStringLiteral("Vos favoris (%1)").arg(m_catalogue.size());
    QTRY_COMPARE(run->text("bookmarksCount"), all);
    QCOMPARE(laidOutColumns(*run, "bookmarkCard"), 4); // 800 / 192, rounded down
    // A space is in every work's title: typing it leaves the list as it was.
    for (const Manga& m : m_catalogue)
        QVERIFY2(m.title.contains(' '), qPrintable(m.title));

    QQuickItem* grid = run->item("bookmarksGrid");
    QMetaObject::invokeMethod(grid, "positionViewAtEnd");
    QTRY_VERIFY(grid->property("contentY").toDouble() > grid->property("originY").toDouble() + 100);
    const double scrolled = grid->property("contentY").toDouble();
    QQuickItem* search = run->item("bookmarksSearch")->property("field").value<QQuickItem*>();
    typeText(*run, search, " ");
    QTRY_COMPARE(run->find("bookmarksState")->property("searchQuery").toString(), QString(" "));
    QCOMPARE(run->text("bookmarksCount"), all);
    QCOMPARE(grid->property("contentY").toDouble(), scrolled);

    // A favourite removed from elsewhere leaves the grid where it was too.
    await(favourites->removeBookmark(m_catalogue.first().slug));
    QTRY_COMPARE(run->text("bookmarksCount"), QStringLiteral("Vos favoris (%1)").arg(m_catalogue.size() - 1));
    QCOMPARE(grid->property("contentY").toDouble(), scrolled);
    await(favourites->clearBookmarks());
}

void TstLibraryWindow::themeCarouselChangesTheWindow()
{
    auto run = signedInOn(3);
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("themeCarousel")), 10000);
    QCOMPARE(run->window->color(), QColor(0xFF121212));
    QCOMPARE(run->text("profileName"), QString("lina"));
    snap(*run, "settings-sombre");

    // Each card in turn, and the window takes its colours at once.
    SettingsService* settings = run->services()->settingsService();
    const QList<QColor> backgrounds{QColor(0xFF404040), QColor(0xFF102027), QColor(0xFF1E1633)};
    const QStringList names{"gris", "bleu", "violet"};
    for (int i = 1; i <= 3; ++i) {
        clickNamed(*run, "nextThemeButton");
        QTRY_COMPARE(settings->themeIndex(), i);
        QTRY_COMPARE(run->window->color(), backgrounds[i - 1]);
        QTRY_VERIFY(carouselSettled(*run)); // the carousel comes to rest on the card
        snap(*run, "settings-" + names[i - 1], i == 3);
    }
    // A narrower window, and a wider one again, keep the card shown in its place (its
    // 8-pixel margin from the carousel's left edge).
    QQuickItem* carousel = run->item("themeCarousel");
    QQuickItem* violet = run->item("themeCard3");
    const auto cardLeft = [&] { return qRound(violet->mapToItem(carousel, QPointF(0, 0)).x()); };
    QTRY_COMPARE(cardLeft(), 8);
    for (const int width : {800, 1400}) {
        run->window->resize(width, 900);
        QTRY_COMPARE(run->window->width(), width);
        QTest::qWait(100); // the layouts follow the new size
        QTRY_COMPARE(cardLeft(), 8);
    }

    // The wheel turns the carousel back one card, and that card is applied.
    const QPoint at = carousel->mapToScene(QPointF(carousel->width() / 2, carousel->height() / 2)).toPoint();
    QWheelEvent wheel(at, run->window->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(run->window, &wheel);
    QTRY_COMPARE(settings->themeIndex(), 2);
    QTRY_COMPARE(run->window->color(), QColor(0xFF102027));
    // "Thème précédent" twice, then once more: from "Thème sombre" round to "Thème vert".
    clickNamed(*run, "previousThemeButton");
    QTRY_COMPARE(settings->themeIndex(), 1);
    clickNamed(*run, "previousThemeButton");
    QTRY_COMPARE(settings->themeIndex(), 0);
    QTRY_VERIFY(carouselSettled(*run));
    clickNamed(*run, "previousThemeButton");
    QTRY_COMPARE(settings->themeIndex(), 4);
    QTRY_COMPARE(run->window->color(), QColor(0xFF0B2B15));
    QTRY_VERIFY(carouselSettled(*run));
    QTRY_COMPARE(settings->themeIndex(), 4); // every card crossed on the way back was applied, ending on this one
    snap(*run, "settings-vert");
    clickNamed(*run, "nextThemeButton"); // and round again to "Thème sombre"
    QTRY_COMPARE(run->window->color(), QColor(0xFF121212));
    QTRY_VERIFY(carouselSettled(*run));
    QCOMPARE(settings->themeIndex(), 0);
    clickNamed(*run, "nextThemeButton");
    clickNamed(*run, "nextThemeButton");
    QTRY_COMPARE(settings->themeIndex(), 2);
    // The choice survives a new start.
    run.reset();
    auto second = signedInOn(3);
    QTRY_COMPARE_WITH_TIMEOUT(second->window->color(), QColor(0xFF102027), 10000);
    QTRY_VERIFY(isShown(second->item("themeCarousel")));
    QTRY_COMPARE(second->item("themeCarousel")->property("contentX").toDouble(),
                 2 * second->item("themeCarousel")->width());
    // Back to the dark theme for the other flows.
    await(second->services()->settingsService()->setThemeIndex(0));
}

void TstLibraryWindow::autoLoginAsksForThePasswordAndSavesIt()
{
    auto run = signedInOn(3);
    StorageService* storage = run->services()->storage();
    await(storage->clearSavedCredentials());
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("autoLoginSwitch")), 10000);
    QVERIFY(!run->item("autoLoginSwitch")->property("checked").toBool());

    clickNamed(*run, "autoLoginSwitch");
    QTRY_VERIFY(isOpen(*run, "saveCredentialsDialog"));
    QVERIFY(run->item("autoLoginSwitch")->property("checked").toBool());
    clickNamed(*run, "saveCredentialsConfirm"); // an empty field is refused
    QTRY_COMPARE(run->find("settingsState")->property("passwordError").toString(),
                 QString("Veuillez entrer votre mot de passe"));
    QVERIFY(isOpen(*run, "saveCredentialsDialog"));
    snap(*run, "settings-password", false);
    typeText(*run, run->item("savePasswordField")->property("field").value<QQuickItem*>(), m_password);
    clickNamed(*run, "saveCredentialsConfirm");
    QTRY_COMPARE(run->text("messageBarText"), QString("Auto-connexion activée"));
    QTRY_VERIFY(isClosed(*run, "saveCredentialsDialog"));
    const auto saved = await(storage->getSavedCredentials());
    QVERIFY(saved.has_value());
    QCOMPARE(saved->email, m_email);
    QVERIFY(storage->getAutoLogin());

    // Turning it off forgets them.
    clickNamed(*run, "autoLoginSwitch");
    QTRY_COMPARE(run->text("messageBarText"), QString("Identifiants de connexion supprimés"));
    QVERIFY(!run->item("autoLoginSwitch")->property("checked").toBool());
    QVERIFY(!await(storage->getSavedCredentials()));
}

void TstLibraryWindow::passwordFieldIsEmptiedWhenTheDialogCloses_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("saved");
    QTest::newRow("Confirmer") << "confirm" << true;
    QTest::newRow("Annuler") << "cancel" << false;
    QTest::newRow("a click outside") << "outside" << false;
    QTest::newRow("Escape") << "escape" << false;
}

void TstLibraryWindow::passwordFieldIsEmptiedWhenTheDialogCloses()
{
    QFETCH(QString, how);
    QFETCH(bool, saved);
    auto run = signedInOn(3);
    StorageService* storage = run->services()->storage();
    await(storage->clearSavedCredentials());
    await(storage->setAutoLogin(false));
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("autoLoginSwitch")), 10000);
    QTRY_VERIFY(!run->item("autoLoginSwitch")->property("checked").toBool());

    clickNamed(*run, "autoLoginSwitch");
    QTRY_VERIFY(isOpen(*run, "saveCredentialsDialog"));
    QQuickItem* field = run->item("savePasswordField");
    typeText(*run, field->property("field").value<QQuickItem*>(), m_password);
    QCOMPARE(field->property("text").toString(), m_password);
    if (how == "confirm") {
        clickNamed(*run, "saveCredentialsConfirm");
    } else if (how == "cancel") {
        clickNamed(*run, "saveCredentialsCancel");
    } else if (how == "outside") {
        QTest::mouseClick(run->window, Qt::LeftButton, Qt::NoModifier, QPoint(5, run->window->height() - 5));
    } else {
        QTest::keyClick(run->window, Qt::Key_Escape);
    }
    QTRY_VERIFY(isClosed(*run, "saveCredentialsDialog"));
    QCOMPARE(field->property("text").toString(), QString());
    QTRY_COMPARE(await(storage->getSavedCredentials()).has_value(), saved);
    await(storage->clearSavedCredentials());
    await(storage->setAutoLogin(false));
}

void TstLibraryWindow::gridsWorkFromTheKeyboard_data()
{
    QTest::addColumn<int>("destination");  // 1 favourites, 2 history
    QTest::addColumn<QString>("gridName");
    QTest::addColumn<QString>("cardPrefix");
    QTest::addColumn<QString>("ringName");
    QTest::newRow("favourites") << 1 << "bookmarksGrid" << "bookmarkCard" << "cardFocusRing";
    QTest::newRow("history") << 2 << "historyGrid" << "historyCard" << "historyFocusRing";
}

void TstLibraryWindow::gridsWorkFromTheKeyboard()
{
    QFETCH(int, destination);
    QFETCH(QString, gridName);
    QFETCH(QString, cardPrefix);
    QFETCH(QString, ringName);
    auto run = signedIn("/home", m_otherEmail);
    AuthService* auth = run->services()->auth();
    const int works = 3;
    for (int i = 0; i < works; ++i) {
        if (destination == 1)
            await(run->services()->bookmarksService()->addBookmark(m_catalogue.at(i)));
        else
            QVERIFY(await(run->services()->api()->saveReadingProgress(*auth->token(), m_catalogue.at(i).slug, 3, 0,
                                                                      10, 10)));
    }
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("navigationRail")), 10000);
        openDestination(*run, destination);
    }();
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item(cardPrefix + "0")), 15000);
    QQuickItem* grid = run->item(gridName);

    // Tab reaches the grid.
    for (int k = 0; k < 40 && !grid->hasActiveFocus(); ++k)
        QTest::keyClick(run->window, Qt::Key_Tab);
    QVERIFY2(grid->hasActiveFocus(), "Tab never reached the grid");
    QTest::keyClick(run->window, Qt::Key_Right);
    QCOMPARE(grid->property("currentIndex").toInt(), 1);
    QTest::keyClick(run->window, Qt::Key_End);
    QCOMPARE(grid->property("currentIndex").toInt(), works - 1);
    QTest::keyClick(run->window, Qt::Key_Home);
    QCOMPARE(grid->property("currentIndex").toInt(), 0);
    // The current card shows the ring, and only it.
    QQuickItem* first = run->item(cardPrefix + "0");
    QTRY_VERIFY(isShown(inCard(first, ringName)));
    QVERIFY(!inCard(run->item(cardPrefix + "1"), ringName)->isVisible());

    // Screen readers hear what a history card shows (the favourites' cards are the
    // catalogue's own).
    if (destination == 2) {
        QAccessibleInterface* card = QAccessible::queryAccessibleInterface(first);
        QVERIFY(card);
        const QString name = card->text(QAccessible::Name);
        QCOMPARE(card->role(), QAccessible::ListItem);
        QVERIFY2(name.contains(", chapitre 3, "), qPrintable(name));
        QAccessibleInterface* del = QAccessible::queryAccessibleInterface(inCard(first, "historyDeleteButton"));
        QVERIFY(del);
        QCOMPARE(del->role(), QAccessible::Button);
        QVERIFY2(del->text(QAccessible::Name).startsWith("Supprimer "), qPrintable(del->text(QAccessible::Name)));
    }
    snap(*run, "keyboard-" + gridName, false);

    // Enter opens the current card's details; Escape closes them.
    QTest::keyClick(run->window, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(isOpen(*run, "mangaDetailsDialog"), 10000);
    QTest::keyClick(run->window, Qt::Key_Escape);
    QTRY_VERIFY(isClosed(*run, "mangaDetailsDialog"));

    if (destination == 2) {
        // Delete asks to delete the current card.
        grid->forceActiveFocus();
        QTest::keyClick(run->window, Qt::Key_Delete);
        QTRY_VERIFY(isOpen(*run, "historyDeleteDialog"));
        QTest::keyClick(run->window, Qt::Key_Escape);
        QTRY_VERIFY(isClosed(*run, "historyDeleteDialog"));
        for (int i = 0; i < works; ++i)
            await(run->services()->api()->deleteReadingProgress(*auth->token(), m_catalogue.at(i).slug, 3));
    } else {
        await(run->services()->bookmarksService()->clearBookmarks());
    }
}

void TstLibraryWindow::settingsWorkFromTheKeyboard()
{
    auto run = signedInOn(3);
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("logoutButton")), 10000);
    const auto focused = [&]() -> QString {
        QQuickItem* i = run->window->activeFocusItem();
        return i ? i->objectName() : QString();
    };
    // Tab reaches the page's controls in reading order.
    for (int k = 0; k < 40 && focused() != "logoutButton"; ++k)
        QTest::keyClick(run->window, Qt::Key_Tab);
    QCOMPARE(focused(), QString("logoutButton"));
    QStringList order;
    for (int k = 0; k < 4; ++k) {
        QTest::keyClick(run->window, Qt::Key_Tab);
        order << focused();
    }
    QCOMPARE(order, (QStringList{"autoLoginSwitch", "previousThemeButton", "themeCarousel", "nextThemeButton"}));
    QTest::keyClick(run->window, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focused(), QString("themeCarousel"));

    // Names and roles a screen reader gives them.
    const struct {
        const char* object;
        QAccessible::Role role;
        const char* name;
    } controls[] = {
        {"logoutButton", QAccessible::Button, "Se déconnecter"},
        {"autoLoginSwitch", QAccessible::CheckBox, "Auto-connexion"},
        {"previousThemeButton", QAccessible::Button, "Thème précédent"},
        {"themeCarousel", QAccessible::Slider, "Thème de l'interface"},
        {"nextThemeButton", QAccessible::Button, "Thème suivant"},
    };
    for (const auto& c : controls) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(run->item(c.object));
        QVERIFY2(a, c.object);
        QCOMPARE(a->text(QAccessible::Name), QString::fromUtf8(c.name));
        QVERIFY2(a->role() == c.role || (c.role == QAccessible::CheckBox && a->role() == QAccessible::Button),
                 c.object);
    }

    // Space on "Thème suivant" applies the next theme.
    SettingsService* settings = run->services()->settingsService();
    QCOMPARE(settings->themeIndex(), 0);
    QTest::keyClick(run->window, Qt::Key_Tab);
    QCOMPARE(focused(), QString("nextThemeButton"));
    QTest::keyClick(run->window, Qt::Key_Space);
    QTRY_COMPARE(settings->themeIndex(), 1);
    QTRY_VERIFY(carouselSettled(*run));
    await(settings->setThemeIndex(0));
}

void TstLibraryWindow::detailsRouteResumesTheWork()
{
    const Manga& work = m_catalogue.at(1);
    auto run = signedIn("/home");
    AuthService* auth = run->services()->auth();
    QVERIFY(await(run->services()->api()->saveReadingProgress(*auth->token(), work.slug, 2, 0, 10, 0)));
    run->router()->go("/home/manga/" + work.slug);
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("detailsReadButton")), 15000);
    QCOMPARE(run->text("detailsTitle"), work.title);
    QTRY_COMPARE_WITH_TIMEOUT(run->text("detailsReadButtonText"), QString("Reprendre Chapitre 2"), 15000);
    snap(*run, "details");
    clickNamed(*run, "detailsReadButton");
    QTRY_COMPARE(run->location(), QStringLiteral("/reader/") + work.slug + QStringLiteral("/2"));
}

void TstLibraryWindow::signOutLandsOnLogin()
{
    auto run = signedInOn(3);
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("logoutButton")), 10000);
    clickNamed(*run, "logoutButton");
    QTRY_COMPARE_WITH_TIMEOUT(run->location(), QString("/login"), 10000);
    QTRY_VERIFY(isShown(run->item("loginScreen")));
    QVERIFY(!run->services()->auth()->isAuthenticated());
}

// A work in the history whose chapter is then downloaded: its card gains the mark and
// says it to a screen reader, without the page loading again; removing the download
// takes the mark away.
void TstLibraryWindow::historyCardMarksDownloadedChapters()
{
    auto run = signedIn("/home");
    AuthService* auth = run->services()->auth();
    DownloadQueue* queue = run->services()->downloads();
    QVERIFY(queue);
    const auto found = std::find_if(m_catalogue.cbegin(), m_catalogue.cend(),
                                    [](const Manga& m) { return m.slug == QLatin1String("one-piece"); });
    QVERIFY(found != m_catalogue.cend());
    const Manga& work = *found;
    QVERIFY(await(run->services()->api()->saveReadingProgress(*auth->token(), work.slug, 2, 0, 10, 0,
                                                              work.chapterCount, 1)));

    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(isShown(run->item("navigationRail")), 10000);
        openDestination(*run, 2);
    }();
    QQuickItem* card = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((card = run->item("historyCard0")) != nullptr && isShown(card), 15000);
    auto* mark = card->findChild<QQuickItem*>("historyDownloadMark");
    QVERIFY(mark);
    QVERIFY(!isShown(mark));
    const QString name = QQmlProperty(card, "Accessible.name", qmlContext(card)).read().toString();
    QVERIFY2(!name.contains("téléchargé"), qPrintable(name));

    QCOMPARE(queue->enqueue(DownloadRequest::fromManga(work, 2)), DownloadQueue::EnqueueResult::Queued);
    QTRY_VERIFY_WITH_TIMEOUT(queue->isDownloaded(work.slug, 2), 30000);
    QTRY_VERIFY(isShown(mark));
    QCOMPARE(mark->findChild<QObject*>("downloadMarkCount")->property("text").toString(), QString("1"));
    QCOMPARE(QQmlProperty(card, "Accessible.name", qmlContext(card)).read().toString(),
             name + QStringLiteral(", 1 chapitre téléchargé"));
    QCOMPARE(run->item("historyCard0"), card); // the same card: marked in place
    snap(*run, "history-download-mark", false);

    QVERIFY(queue->remove(work.slug, 2));
    QTRY_VERIFY(!isShown(mark));
    QVERIFY(await(run->services()->api()->deleteReadingProgress(*auth->token(), work.slug, 2)));
}

QTEST_MAIN(TstLibraryWindow)
#include "library_flows.moc"
