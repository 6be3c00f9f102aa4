// The catalogue in the real (offscreen) window against the reference service: sign-in
// lands on the demo catalogue, a search narrows it, the recent filter shows the recent
// works, a card opens the details dialog whose read button reaches the reader, the card's
// and the dialog's favourite agree, the keyboard drives the grid, the connectivity
// notice comes and goes with the service, and a downloaded chapter marks its work's cards
// (catalogue and favourites) and shows under the "Téléchargés" filter. With KESTROVA_SCREENSHOT_DIR set, the stages are
// also saved there as PNGs (wide and narrow windows, two themes).
#include "async_test.h"
#include "catalogue/cover_image.h"
#include "catalogue/update_check.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/reachability.h"
#include "platform/secrets.h"
#include "reference_server.h"
#include "screens/home_content_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/bookmarks_service.h"
#include "services/connectivity_service.h"
#include "services/download_queue.h"
#include "window_driver.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QScopeGuard>
#include <QQmlContext>
#include <QQmlProperty>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

QAbstractItemModel* gridModel(AppRun& run)
{
    auto* grid = run.item("mangaGrid");
    return grid ? grid->property("model").value<QAbstractItemModel*>() : nullptr;
}

int gridCount(AppRun& run)
{
    QAbstractItemModel* model = gridModel(run);
    return model ? model->rowCount() : -1;
}

QStringList gridSlugs(AppRun& run)
{
    QStringList out;
    QAbstractItemModel* model = gridModel(run);
    if (!model)
        return out;
    const int slugRole = model->roleNames().key("slug");
    for (int i = 0; i < model->rowCount(); ++i)
        out << model->index(i, 0).data(slugRole).toString();
    return out;
}

int coverStatus(AppRun& run, const QString& slug)
{
    QObject* card = run.find("mangaCard_" + slug);
    auto* cover = card ? card->findChild<CoverImage*>("coverImage") : nullptr;
    return cover ? int(cover->status()) : -1;
}

// Nothing moves any more: the content has faded in and no cover is still loading.
bool settled(AppRun& run)
{
    QList<QObject*> covers;
    collectItems(run.window->contentItem(), QStringLiteral("coverImage"), covers);
    for (QObject* c : covers)
        if (isOnScreen(qobject_cast<QQuickItem*>(c))
            && qobject_cast<CoverImage*>(c)->status() == CoverImage::Status::Loading)
            return false;
    QQuickItem* grid = run.item("mangaGrid");
    for (QQuickItem* i = grid; i; i = i->parentItem())
        if (i->opacity() < 1)
            return false;
    return true;
}

// A screenshot once the window has settled.
void shot(AppRun& run, const QString& name)
{
    if (qEnvironmentVariableIsEmpty("KESTROVA_SCREENSHOT_DIR"))
        return;
    QTRY_VERIFY_WITH_TIMEOUT(settled(run), 10000);
    QTest::qWait(350); // the last transitions (message bar, dialogs) end
    snap(run, name);
}

QObject* dialogState(AppRun& run)
{
    QObject* dialog = run.find("mangaDetailsDialog");
    return dialog ? dialog->property("state").value<QObject*>() : nullptr;
}

bool dialogOpen(AppRun& run)
{
    QObject* dialog = run.find("mangaDetailsDialog");
    return dialog && dialog->property("opened").toBool();
}

// Closed and its exit transition over (it no longer takes clicks).
bool dialogGone(AppRun& run, const QString& name = QStringLiteral("mangaDetailsDialog"))
{
    QObject* dialog = run.find(name);
    return !dialog || !dialog->property("visible").toBool();
}

QQuickItem* gridCell(QQuickItem* grid, int index)
{
    QQuickItem* cell = nullptr;
    QMetaObject::invokeMethod(grid, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, cell), Q_ARG(int, index));
    return cell;
}

// The columns the grid view really lays out: the cells on the first row.
int realColumns(AppRun& run)
{
    QQuickItem* grid = run.item("mangaGrid");
    QQuickItem* first = grid ? gridCell(grid, 0) : nullptr;
    if (!first)
        return -1;
    int n = 1;
    for (QQuickItem* c = gridCell(grid, n); c && qAbs(c->y() - first->y()) < 0.5; c = gridCell(grid, ++n)) {}
    return n;
}

int requestsTo(ReferenceServer& server, const QString& path)
{
    return int(server.log().count(QStringLiteral(" GET ") + path + QLatin1Char(' ')));
}

// The catalogue as the service sends it, one record's chapter count changed.
QByteArray catalogueBody(QList<Manga> works, const QString& slug, qint64 chapterCount)
{
    Json list = Json::array();
    for (Manga& m : works) {
        if (m.slug == slug)
            m.chapterCount = chapterCount;
        list.push_back(m.toJson());
    }
    return QByteArray::fromStdString(Json{{"success", true}, {"mangas", list}}.dump());
}

QString messageText(AppRun& run)
{
    QObject* text = run.find("messageBarText");
    return text ? text->property("text").toString() : QString();
}

} // namespace

class TstCatalogueWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void signInShowsCatalogueSearchAndRecentFilter();
    void cardOpensDetailsAndReadButtonReachesReader();
    void favouriteOnCardAndInDialogAgree();
    void keyboardDrivesGridAndDialog();
    void randomPickAndUpdateDialog();
    void narrowWindowAndThemes();
    void serviceDownKeepsGridUnderSlimNoticeAndRetryClearsIt();
    void gridColumnsFollowTheRuleOnTheRealView();
    void freshDataKeepsScrollAndCurrentCard();
    void signInBuildsOnePageAndDetailsReturnKeepsGrid();
    void bothSearchFieldsShowOneText();
    void downloadedChapterMarksCardsAndFilter();

private:
    StartupPlatform platform();
    void signIn(AppRun& run);

    std::unique_ptr<ReferenceServer> m_server;
    std::unique_ptr<QTemporaryDir> m_home;
    std::shared_ptr<MemorySecretStore> m_secrets = std::make_shared<MemorySecretStore>();
    QString m_prefsFile;
    QStringList m_allSlugs;
    QList<Manga> m_allWorks;
    QStringList m_recentSlugs;
    QList<QUrl> m_opened;
    const QString m_email = QStringLiteral("lina@exemple.test");
    const QString m_password = QStringLiteral("Catalogue1!");
};

StartupPlatform TstCatalogueWindow::platform()
{
    StartupPlatform p = fileBackedPlatform(m_prefsFile, m_secrets);
    // A wired link, whatever the test machine has.
    p.reachabilityMonitor = []() { return std::make_unique<ManualReachabilityMonitor>(); };
    return p;
}

void TstCatalogueWindow::initTestCase()
{
    if (!ReferenceServer::isAvailable())
        QSKIP("the reference service is not built");
    m_server = std::make_unique<ReferenceServer>();
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
    BuildConfig::setInstance(m_server->config());
    m_home = std::make_unique<QTemporaryDir>();
    m_prefsFile = m_home->filePath("preferences.json");
    prepareApplicationLook(":/assets/fonts");
    // "Télécharger" never starts a browser here.
    setUrlOpener([this](const QUrl& url) {
        m_opened << url;
        return true;
    });

    // The account, and what the service holds.
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    ApiService api(QtHttpClient::createDefault(), prefs);
    await(api.registerUser("lina", m_email, m_password));
    m_allWorks = await(api.getAllManga());
    for (const Manga& m : m_allWorks)
        m_allSlugs << m.slug;
    for (const Manga& m : await(api.getRecentUpdates()))
        m_recentSlugs << m.slug;
    QCOMPARE(m_allSlugs.size(), 30);
    QVERIFY(!m_recentSlugs.isEmpty() && m_recentSlugs.size() < 30);
}

void TstCatalogueWindow::init()
{
    QVERIFY(m_server->clearFaults());
    // Each test starts signed out, with no favourites, no cached list and no downloads.
    QFile::remove(m_prefsFile);
    QFile::remove(m_home->filePath("downloads.json"));
    QDir(m_home->filePath("downloads")).removeRecursively();
    m_opened.clear();
}

void TstCatalogueWindow::signIn(AppRun& run)
{
    run.startup->main();
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("loginScreen")), 10000);
    typeInto(run, "identifierField", m_email);
    typeInto(run, "passwordField", m_password);
    clickNamed(run, "loginButton");
    QTRY_COMPARE_WITH_TIMEOUT(run.location(), QString("/home"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("homeContent")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(gridCount(run), 30, 15000);
}

void TstCatalogueWindow::signInShowsCatalogueSearchAndRecentFilter()
{
    AppRun run(platform());
    signIn(run);
    QCOMPARE(gridSlugs(run), m_allSlugs);
    QCOMPARE(run.find("gridHeading")->property("text").toString(), QString("Bibliothèque complète"));
    // Wide window: the rail, the app-bar search and the random pick; no bottom bar.
    QVERIFY(isShown(run.item("navigationRail")));
    QVERIFY(isShown(run.item("appBarSearchBox")));
    QVERIFY(isShown(run.item("randomPickButton")));
    QVERIFY(!isShown(run.item("bottomBar")));
    QVERIFY(!isShown(run.item("pageSearchBox")));
    QTRY_COMPARE(run.find("serverStatusText")->property("text").toString(), QString("En ligne"));
    // Covers arrive through the image cache.
    QTRY_COMPARE_WITH_TIMEOUT(coverStatus(run, "solo-leveling"), int(CoverImage::Status::Ready), 10000);
    shot(run, "catalogue-01-grid-wide");

    // A search narrows the grid (the box's pause, then the page's).
    typeInto(run, "appBarSearchBox", "SOLO");
    QTRY_COMPARE_WITH_TIMEOUT(gridSlugs(run), QStringList{"solo-leveling"}, 5000);
    shot(run, "catalogue-02-search");
    // Nothing matches: the no-results text.
    sendText(run, "zzz");
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("noResultsText")), 5000);
    QCOMPARE(run.find("noResultsText")->property("text").toString(), QString("Aucun manga disponible"));
    // Escape empties the field: everything comes back.
    key(run, Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(gridCount(run), 30, 5000);

    // The rail's toggle: the recent works only.
    QCOMPARE(run.find("homeScreenState")->property("filterTooltip").toString(),
             QString("Afficher uniquement les mises à jour récentes"));
    clickNamed(run, "railFilterToggle");
    QTRY_COMPARE(gridSlugs(run), m_recentSlugs);
    QCOMPARE(run.find("gridHeading")->property("text").toString(), QString("Mises à jour récentes"));
    QCOMPARE(run.find("homeScreenState")->property("filterTooltip").toString(),
             QString("Afficher toute la bibliothèque"));
    shot(run, "catalogue-03-recent");
    clickNamed(run, "railFilterToggle");
    QTRY_COMPARE(gridCount(run), 30);
}

void TstCatalogueWindow::cardOpensDetailsAndReadButtonReachesReader()
{
    AppRun run(platform());
    signIn(run);
    QQuickItem* card = nullptr;
    QTRY_VERIFY((card = run.item("mangaCard_one-piece")) != nullptr);
    click(run, card);
    QTRY_VERIFY(dialogOpen(run));
    QObject* state = dialogState(run);
    QCOMPARE(state->property("title").toString(), QString("One Piece"));
    QTRY_VERIFY(state->property("lastReadKnown").toBool());
    QCOMPARE(state->property("readButtonText").toString(), QString("Commencer la lecture"));
    QCOMPARE(state->property("statusText").toString(), QString("En cours"));
    QTRY_VERIFY(isShown(run.item("chapterEntry1")));
    shot(run, "catalogue-04-details-wide");

    clickNamed(run, "readButton");
    QTRY_COMPARE(run.location(), QString("/reader/one-piece/1"));
    QTRY_VERIFY(dialogGone(run));
}

void TstCatalogueWindow::favouriteOnCardAndInDialogAgree()
{
    AppRun run(platform());
    signIn(run);
    QQuickItem* card = nullptr;
    QTRY_VERIFY((card = run.item("mangaCard_solo-leveling")) != nullptr);
    auto* cardState = card->property("state").value<QObject*>();
    QVERIFY(cardState);
    QVERIFY(!cardState->property("isBookmarked").toBool());

    // The card's toggle: the card and, once opened, the dialog show a favourite.
    QQuickItem* toggle = card->findChild<QQuickItem*>("cardFavouriteToggle");
    click(run, toggle);
    QTRY_VERIFY(cardState->property("isBookmarked").toBool());
    QVERIFY(!dialogOpen(run)); // the toggle does not open the details
    shot(run, "catalogue-05-card-favourite");
    click(run, card);
    QTRY_VERIFY(dialogOpen(run));
    QObject* state = dialogState(run);
    QTRY_VERIFY(state->property("isBookmarked").toBool());

    // The dialog's button: both go back, with the 1-second bar.
    clickNamed(run, "dialogFavouriteButton");
    QTRY_VERIFY(!state->property("isBookmarked").toBool());
    QTRY_VERIFY(!cardState->property("isBookmarked").toBool());
    QTRY_COMPARE(messageText(run), QString("Solo Leveling retiré des favoris"));
    QVERIFY(isShown(run.item("messageBar")));
    shot(run, "catalogue-06-dialog-favourite");
    key(run, Qt::Key_Escape);
    QTRY_VERIFY(dialogGone(run));
}

void TstCatalogueWindow::keyboardDrivesGridAndDialog()
{
    AppRun run(platform());
    signIn(run);
    QQuickItem* grid = run.item("mangaGrid");
    // Ctrl+F: the app-bar search field; Escape: back to the grid.
    key(run, Qt::Key_F, Qt::ControlModifier);
    QQuickItem* field = run.item("appBarSearchBox")->property("field").value<QQuickItem*>();
    QTRY_VERIFY(field->hasActiveFocus());
    // While the field has the focus, "/" is typed, not taken by the shortcut.
    for (const char c : {'a', '/', 'b'})
        QTest::keyClick(run.window, c); // real key codes, as shortcuts match on them
    QCOMPARE(field->property("text").toString(), QString("a/b"));
    key(run, Qt::Key_Escape);
    QTRY_VERIFY(grid->hasActiveFocus());
    QCOMPARE(field->property("text").toString(), QString());
    // "/" from the grid: the search field.
    key(run, Qt::Key_Slash);
    QTRY_VERIFY(field->hasActiveFocus());
    QCOMPARE(field->property("text").toString(), QString());
    key(run, Qt::Key_Escape);
    QTRY_VERIFY(grid->hasActiveFocus());

    // Arrows move the current card; Enter opens it.
    grid->setProperty("currentIndex", 0);
    key(run, Qt::Key_Right);
    key(run, Qt::Key_Right);
    key(run, Qt::Key_Down);
    const int columns = run.find("homeContentState")->property("columns").toInt();
    QCOMPARE(grid->property("currentIndex").toInt(), 2 + columns);
    const QString expected = m_allSlugs.at(2 + columns);
    QTRY_VERIFY(run.find("mangaCard_" + expected)->findChild<QQuickItem*>("cardFocusRing")->isVisible());
    shot(run, "catalogue-07-keyboard-focus");
    key(run, Qt::Key_Return);
    QTRY_VERIFY(dialogOpen(run));
    QCOMPARE(dialogState(run)->property("slug").toString(), expected);
    // Escape closes it; the grid keeps its current card and the focus.
    key(run, Qt::Key_Escape);
    QTRY_VERIFY(dialogGone(run));
    QTRY_VERIFY(grid->hasActiveFocus());
    QCOMPARE(grid->property("currentIndex").toInt(), 2 + columns);

    // Enter in the dialog starts reading.
    key(run, Qt::Key_Return);
    QTRY_VERIFY(dialogOpen(run));
    key(run, Qt::Key_Return);
    QTRY_COMPARE(run.location(), "/reader/" + expected + "/1");
}

void TstCatalogueWindow::randomPickAndUpdateDialog()
{
    // A newer client on the service: the update dialog comes up on the catalogue.
    QVERIFY(m_server->addFault({.path = "/api/settings/clientVersion",
                                .status = 200,
                                .body = R"({"success":true,"key":"clientVersion","value":"2.2.0"})"}));
    AppRun run(platform());
    signIn(run);
    QObject* update = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((update = run.find("updateDialog")) && update->property("opened").toBool(), 10000);
    QCOMPARE(run.find("latestVersionText")->property("text").toString(), QString("2.2.0"));
    shot(run, "catalogue-08-update-dialog");
    clickNamed(run, "downloadButton");
    QTRY_VERIFY(dialogGone(run, "updateDialog"));
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first(), QUrl(m_server->webRoot() + "#download"));

    clickNamed(run, "randomPickButton");
    QTRY_VERIFY(dialogOpen(run));
    const QString title = dialogState(run)->property("title").toString();
    QVERIFY(!title.isEmpty());
    QTRY_COMPARE(messageText(run), "Scan aléatoire sélectionné: " + title);
    key(run, Qt::Key_Escape);
    QTRY_VERIFY(dialogGone(run));

    // On another page of the shell the random pick has nothing to act on.
    clickNamed(run, "railDestination3");
    QTRY_COMPARE(run.location(), QString("/settings"));
    clickNamed(run, "randomPickButton");
    QTRY_COMPARE(messageText(run), QString("Impossible de trouver la fonction de scan aléatoire"));
    QCOMPARE(run.find("homeScreenState")->property("selectedIndex").toInt(), 3);
    // The rail's toggle there: flipped, with its log line, and /home then shows everything.
    LogCapture log;
    clickNamed(run, "railFilterToggle");
    QVERIFY(log.contains("⚠️ Impossible de trouver HomeContent dans l'arbre de widgets"));
    clickNamed(run, "railDestination0");
    QTRY_COMPARE_WITH_TIMEOUT(gridCount(run), 30, 10000);
    QCOMPARE(run.find("gridHeading")->property("text").toString(), QString("Bibliothèque complète"));
}

void TstCatalogueWindow::narrowWindowAndThemes()
{
    AppRun run(platform(), QSize(800, 900));
    signIn(run);
    // 992 or less: the bottom bar and the page's own search and toggle.
    QTRY_VERIFY2(isShown(run.item("bottomBar")),
                 qPrintable(QString("window %1, page %2").arg(run.window->width())
                                .arg(run.find("homeContentState")->property("windowWidth").toDouble())));
    QVERIFY(!isShown(run.item("navigationRail")));
    QVERIFY(!isShown(run.item("appBarSearchBox")));
    QVERIFY(!isShown(run.item("randomPickButton")));
    QTRY_VERIFY(isShown(run.item("pageSearchBox"))); // once the content has faded in
    QVERIFY(isShown(run.item("pageFilterToggle")));
    QCOMPARE(run.find("homeContentState")->property("columns").toInt(), 4);
    shot(run, "catalogue-09-grid-narrow");

    typeInto(run, "pageSearchBox", "piece");
    QTRY_COMPARE_WITH_TIMEOUT(gridSlugs(run), QStringList{"one-piece"}, 5000);
    clickNamed(run, "pageFilterToggle");
    QTRY_COMPARE(run.find("gridHeading")->property("text").toString(), QString("Mises à jour récentes"));
    click(run, run.item("pageSearchBox")->findChild<QQuickItem*>("searchClearButton"));
    QTRY_COMPARE_WITH_TIMEOUT(gridSlugs(run), m_recentSlugs, 5000);

    // Another theme, and the details in the narrow window.
    run.startup->app()->themeLayer()->setSelectedTheme(3);
    QQuickItem* card = nullptr;
    QTRY_VERIFY((card = run.item("mangaCard_" + m_recentSlugs.first())) != nullptr);
    click(run, card);
    QTRY_VERIFY(dialogOpen(run));
    shot(run, "catalogue-10-details-narrow-violet");
    key(run, Qt::Key_Escape);
    QTRY_VERIFY(dialogGone(run));
    run.window->resize(560, 900);
    click(run, run.item("mangaCard_" + m_recentSlugs.first()));
    QTRY_VERIFY(dialogOpen(run));
    shot(run, "catalogue-11-details-compact-violet");
    key(run, Qt::Key_Escape);
    run.startup->app()->themeLayer()->setSelectedTheme(2);
    run.window->resize(1400, 900);
    QTRY_VERIFY(isShown(run.item("navigationRail")));
    shot(run, "catalogue-12-recent-wide-bleu");
}

void TstCatalogueWindow::serviceDownKeepsGridUnderSlimNoticeAndRetryClearsIt()
{
    AppRun run(platform());
    // Health checks every 200 ms in this run (set before the shell attaches the client).
    connect(run.startup.get(), &AppStartup::started, this, [&] {
        run.startup->registry()->connectivityService()->setServerCheckInterval(std::chrono::milliseconds(200));
    });
    signIn(run);
    QVERIFY(m_server->addFault({.path = "/api/health", .status = 503}));
    // The catalogue already on screen stays, under a slim notice (the full-page one is for
    // when nothing is kept).
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("slimConnectivityNotice")), 10000);
    QCOMPARE(run.find("slimNoticeTitle")->property("text").toString(), QString("Serveur inaccessible"));
    QVERIFY(isShown(run.item("mangaGrid")));
    QVERIFY(!isShown(run.item("connectivityNotice")));
    QTRY_COMPARE(run.find("serverStatusText")->property("text").toString(), QString("Serveur indisponible"));
    shot(run, "catalogue-13-server-unreachable");
    // From now on only "Réessayer" checks the service again (the next tick is 30 s away).
    ConnectivityService* connectivity = run.startup->registry()->connectivityService();
    connectivity->setServerCheckInterval(std::chrono::seconds(30));
    connectivity->setApiService(run.startup->registry()->api());

    // Still down: "Réessayer" asks again and keeps the notice.
    {
        QSignalSpy checked(connectivity, &ConnectivityService::changed);
        clickNamed(run, "slimRetryButton");
        QTRY_VERIFY_WITH_TIMEOUT(checked.count() >= 1, 15000);
        QVERIFY(connectivity->status() != ConnectionStatus::online);
        QVERIFY(isShown(run.item("slimConnectivityNotice")));
    }
    // Back up: "Réessayer" takes the notice away.
    QVERIFY(m_server->clearFaults());
    clickNamed(run, "slimRetryButton");
    QTRY_VERIFY_WITH_TIMEOUT(!isShown(run.item("slimConnectivityNotice")), 10000);
    QTRY_COMPARE(gridCount(run), 30);
    QVERIFY(!isShown(run.item("connectivityNotice")));
}

// The view's own column count (its cells on one row), not the rule's function, over
// widths where the view used to find one column fewer than the rule.
void TstCatalogueWindow::gridColumnsFollowTheRuleOnTheRealView()
{
    AppRun run(platform());
    signIn(run);
    QQuickItem* grid = run.item("mangaGrid");
    const QList<QPair<int, int>> table{{800, 4},   {992, 5},   {993, 5},    {1000, 5},   {1350, 7},
                                       {1357, 7},  {1441, 7},  {1442, 7},   {1920, 10},  {2496, 13}};
    for (const auto& [width, columns] : table) {
        run.window->resize(width, 900);
        QTRY_COMPARE(run.window->width(), width);
        QTRY_COMPARE(run.find("homeContentState")->property("columns").toInt(), columns);
        QTRY_COMPARE_WITH_TIMEOUT(realColumns(run), columns, 2000);
        // No empty strip: the columns fill the view's width.
        const double used = columns * grid->property("cellWidth").toDouble();
        QVERIFY2(used <= grid->width() && grid->width() - used < 0.5,
                 qPrintable(QString("width %1: %2 of %3").arg(width).arg(used).arg(grid->width())));
        if (width == 1357)
            shot(run, "catalogue-14-grid-1357");
    }
}

// Fresh data with one changed record: the rows are edited in place, so the grid keeps
// its scroll position and its current card.
void TstCatalogueWindow::freshDataKeepsScrollAndCurrentCard()
{
    AppRun run(platform());
    signIn(run);
    QQuickItem* grid = run.item("mangaGrid");
    QTRY_VERIFY(grid->property("contentHeight").toDouble() > grid->height() + 300);
    grid->setProperty("currentIndex", 12);
    grid->setProperty("contentY", 300.0);
    const double y = grid->property("contentY").toDouble();
    QVERIFY(y > 0);

    const QString slug = m_allSlugs.at(12);
    QVERIFY(m_server->addFault({.path = "/api/mangas", .status = 200,
                                .body = catalogueBody(m_allWorks, slug, 4321)}));
    QObject* state = run.find("homeContentState");
    QVERIFY(QMetaObject::invokeMethod(state, "retry"));
    QAbstractItemModel* model = gridModel(run);
    const int countRole = model->roleNames().key("chapterCount");
    QTRY_COMPARE_WITH_TIMEOUT(model->index(12, 0).data(countRole).toLongLong(), 4321LL, 10000);
    QCOMPARE(gridSlugs(run), m_allSlugs);
    QCOMPARE(grid->property("contentY").toDouble(), y);
    QCOMPARE(grid->property("currentIndex").toInt(), 12);
}

// Sign-in: one catalogue page for the shell, kept through the authentication start-up,
// and one set of requests. The details page opened from the grid hands back the same
// page, scrolled where it was, without a new load.
void TstCatalogueWindow::signInBuildsOnePageAndDetailsReturnKeepsGrid()
{
    const QString mangas = QStringLiteral("/api/mangas");
    const QString recent = QStringLiteral("/api/mangas/recently-updated"); // logged without its query
    const QString version = QStringLiteral("/api/settings/clientVersion");
    const int mangasBefore = requestsTo(*m_server, mangas);
    const int recentBefore = requestsTo(*m_server, recent);
    const int versionBefore = requestsTo(*m_server, version);
    AppRun run(platform());
    // The catalogue page shown when the shell's authentication start-up begins.
    QList<QPointer<QObject>> pagesAtAuthStart;
    connect(run.startup.get(), &AppStartup::started, this, [&] {
        AuthService* auth = run.startup->registry()->auth();
        connect(auth, &AuthService::changed, this, [&, auth] {
            if (QObject* shown = auth->isLoading() ? run.find("homeContentState") : nullptr)
                pagesAtAuthStart << shown;
        });
    });
    LogCapture log;
    signIn(run);
    QObject* shell = run.find("homeScreenState");
    // The shell's start-up (the authentication service's init, after the one of the
    // application's start) has run and ended.
    QTRY_VERIFY_WITH_TIMEOUT(shell->property("authLoading").toBool() == false
                                 && log.lines().filter("🔑 Aucun token trouvé").size() == 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("✅ Aucune mise à jour disponible"), 10000);
    QTRY_COMPARE(gridCount(run), 30);
    QCOMPARE(pagesAtAuthStart.size(), 1);
    QPointer<QObject> page = pagesAtAuthStart.first();
    QVERIFY2(page, "the page was torn down during the start-up");
    QCOMPARE(run.find("homeContentState"), page.data());
    QCOMPARE(requestsTo(*m_server, mangas) - mangasBefore, 1);
    QCOMPARE(requestsTo(*m_server, recent) - recentBefore, 1);
    QCOMPARE(requestsTo(*m_server, version) - versionBefore, 1);
    QCOMPARE(log.lines().filter("📚 Catalogue chargé: ").size(), 1);

    // Scrolled down, a current card; then the details page and back.
    QQuickItem* grid = run.item("mangaGrid");
    QTRY_VERIFY(grid->property("contentHeight").toDouble() > grid->height() + 300);
    grid->setProperty("currentIndex", 9);
    grid->setProperty("contentY", 250.0);
    const double y = grid->property("contentY").toDouble();
    run.startup->app()->router()->go("/home/manga/" + m_allSlugs.at(9));
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("mangaDetailsScreen")), 10000);
    QVERIFY(!isShown(grid));
    clickNamed(run, "detailsBackButton");
    QTRY_COMPARE(run.location(), QString("/home"));
    QTRY_VERIFY(isShown(grid));
    QVERIFY(page);
    QCOMPARE(run.find("homeContentState"), page.data());
    QCOMPARE(grid->property("contentY").toDouble(), y);
    QCOMPARE(grid->property("currentIndex").toInt(), 9);
    QTRY_VERIFY(grid->hasActiveFocus());
    QCOMPARE(requestsTo(*m_server, mangas) - mangasBefore, 1);
    QCOMPARE(log.lines().filter("📚 Catalogue chargé: ").size(), 1);

    // Another page of the shell ends it: coming back builds and loads a new one.
    clickNamed(run, "railDestination1");
    QTRY_COMPARE(run.location(), QString("/bookmarks"));
    QTRY_VERIFY(!page);
    clickNamed(run, "railDestination0");
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(*m_server, mangas) - mangasBefore, 2, 10000);
}

// The app-bar field and the page's field show one text: typed on a wide window, it is in
// the page's field after the window narrows, and it applies once.
void TstCatalogueWindow::bothSearchFieldsShowOneText()
{
    AppRun run(platform());
    signIn(run);
    LogCapture log;
    typeInto(run, "appBarSearchBox", "piece");
    run.window->resize(800, 900); // before the field's pause ends
    QTRY_VERIFY(isShown(run.item("pageSearchBox")));
    QCOMPARE(run.item("pageSearchBox")->property("field").value<QQuickItem*>()->property("text").toString(),
             QString("piece"));
    QTRY_COMPARE_WITH_TIMEOUT(gridSlugs(run), QStringList{"one-piece"}, 5000);
    QTRY_COMPARE(log.lines().filter("🔍 Recherche: ").size(), 1);
    QCOMPARE(log.lines().filter("🔍 Recherche: "), QStringList{"🔍 Recherche: \"piece\""});

    // Emptied in the page's field: the app bar's shows nothing once wide again.
    click(run, run.item("pageSearchBox")->findChild<QQuickItem*>("searchClearButton"));
    QTRY_COMPARE_WITH_TIMEOUT(gridCount(run), 30, 5000);
    run.window->resize(1400, 900);
    QTRY_VERIFY(isShown(run.item("appBarSearchBox")));
    QCOMPARE(run.item("appBarSearchBox")->property("field").value<QQuickItem*>()->property("text").toString(),
             QString());
}

namespace {
QString accessibleName(QObject* item)
{
    return QQmlProperty(item, "Accessible.name", qmlContext(item)).read().toString();
}
} // namespace

void TstCatalogueWindow::downloadedChapterMarksCardsAndFilter()
{
    // A screen reader's view of the window (set before the window is built).
    QAccessible::setActive(true);
    const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
    AppRun run(platform());
    signIn(run);
    DownloadQueue* queue = run.startup->registry()->downloads();
    QVERIFY(queue);
    const auto found = std::find_if(m_allWorks.begin(), m_allWorks.end(),
                                    [](const Manga& m) { return m.slug == "one-piece"; });
    QVERIFY(found != m_allWorks.end());
    const Manga onePiece = *found;

    QQuickItem* card = nullptr;
    QTRY_VERIFY((card = run.item("mangaCard_one-piece")) != nullptr);
    auto* mark = card->findChild<QQuickItem*>("cardDownloadMark");
    QVERIFY(mark);
    QVERIFY(!isShown(mark));
    const QString plainName = accessibleName(card);
    QVERIFY2(plainName.startsWith("One Piece, chapitre ") && !plainName.contains("téléchargé"), qPrintable(plainName));

    // One chapter downloaded from the service's site: the card's mark and name say so.
    QCOMPARE(queue->enqueue(DownloadRequest::fromManga(onePiece, 1)), DownloadQueue::EnqueueResult::Queued);
    QTRY_VERIFY_WITH_TIMEOUT(queue->isDownloaded(onePiece.slug, 1), 30000);
    QTRY_VERIFY(isShown(mark));
    QCOMPARE(mark->findChild<QObject*>("downloadMarkCount")->property("text").toString(), QString("1"));
    QCOMPARE(accessibleName(card), plainName + ", 1 chapitre téléchargé");
    QVERIFY(!isShown(run.item("mangaCard_solo-leveling")->findChild<QQuickItem*>("cardDownloadMark")));
    shot(run, "catalogue-20-download-mark");

    // "Téléchargés" is reached with Tab, switched with Space, and tells its state.
    QQuickItem* toggle = run.item("downloadedFilterToggle");
    QVERIFY(toggle && isShown(toggle));
    QCOMPARE(accessibleName(toggle), QString("Téléchargés"));
    bool reached = false;
    for (int i = 0; i < 30 && !reached; ++i) {
        key(run, Qt::Key_Tab);
        reached = toggle->hasActiveFocus();
    }
    QVERIFY2(reached, "Tab reaches \"Téléchargés\"");
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(toggle);
    QVERIFY(a11y);
    QVERIFY(a11y->state().checkable);
    QVERIFY(!a11y->state().checked);
    key(run, Qt::Key_Space);
    QTRY_COMPARE(gridSlugs(run), QStringList{"one-piece"});
    QVERIFY(toggle->property("checked").toBool());
    QVERIFY(a11y->state().checked);
    QCOMPARE(run.find("gridHeading")->property("text").toString(), QString("Mangas téléchargés"));
    shot(run, "catalogue-21-downloaded-filter");

    // The favourites page marks the same work.
    await(run.startup->registry()->bookmarksService()->addBookmark(onePiece));
    run.startup->app()->router()->go(QStringLiteral("/bookmarks"));
    QQuickItem* favourite = nullptr;
    QTRY_VERIFY((favourite = run.item("bookmarkCard0")) != nullptr && isShown(favourite));
    QTRY_VERIFY(isShown(favourite->findChild<QQuickItem*>("cardDownloadMark")));
    const QString favouriteName = accessibleName(favourite);
    QVERIFY2(favouriteName.startsWith("One Piece, ") && favouriteName.endsWith(", 1 chapitre téléchargé"),
             qPrintable(favouriteName));

    // Back on the catalogue, filter on: removing the download empties the grid.
    run.startup->app()->router()->go(QStringLiteral("/home"));
    QTRY_VERIFY_WITH_TIMEOUT(isShown(run.item("homeContent")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(gridCount(run), 30, 15000); // a new page: the filter starts off
    clickNamed(run, "downloadedFilterToggle");
    QTRY_COMPARE(gridSlugs(run), QStringList{"one-piece"});
    QVERIFY(queue->remove(onePiece.slug, 1));
    QTRY_VERIFY(isShown(run.item("noResultsText")));
    QCOMPARE(run.find("noResultsText")->property("text").toString(), QString("Aucun manga téléchargé"));
    clickNamed(run, "downloadedFilterToggle");
    QTRY_COMPARE(gridCount(run), 30);
    QTRY_VERIFY((card = run.item("mangaCard_one-piece")) != nullptr);
    QVERIFY(!isShown(card->findChild<QQuickItem*>("cardDownloadMark")));
}

QTEST_MAIN(TstCatalogueWindow)
#include "catalogue_flows.moc"
