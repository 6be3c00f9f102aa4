// The home shell's state: the destinations and their highlight, the filter toggle, the
// app-bar search and random pick reaching the catalogue page only while it is shown, the
// wide/narrow breakpoint and the work done after the shell's first frame.
#include "../catalogue/catalogue_fixture.h"
#include "catalogue/grid_layout.h"
#include "platform/log.h"
#include "screens/home_content_state.h"
#include "screens/home_screen_state.h"
#include "services/progress_sync.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// A signed-in router on a shell page, the shell, and (when asked) a catalogue page.
struct Shell {
    CatalogueFixture f;
    RouteChangeObserver observer;
    AppRouter router{[] { return AppRouter::AuthState{false, true}; }, &observer};
    HomeScreenState shell;
    std::unique_ptr<HomeContentState> content;

    Shell()
    {
        shell.setRegistry(f.registry.get());
        shell.setRouter(&router);
        router.go("/home");
    }
    void showCatalogue()
    {
        content = std::make_unique<HomeContentState>();
        content->setRouteObserver(&observer);
        content->classBegin();
        content->setRegistry(f.registry.get());
        content->setShell(&shell);
        content->componentComplete();
    }
};

} // namespace

class TstHomeScreenState : public QObject {
    Q_OBJECT
private slots:
    void destinations();
    void itemTap_data();
    void itemTap();
    void filterToggle_data();
    void filterToggle();
    void searchAndRandomPickReachTheCatalogueOnly();
    void oneSearchTextForBothFields();
    void catalogueLivesUnderItsDetailsPage();
    void breakpoint_data();
    void breakpoint();
    void firstDisplayStartsChecksOnce();
    void offlineBannerAndItsRetry();
};

void TstHomeScreenState::destinations()
{
    HomeScreenState shell;
    QStringList labels, routes;
    for (const QVariant& d : shell.destinations()) {
        labels << d.toMap().value("label").toString();
        routes << d.toMap().value("route").toString();
    }
    QCOMPARE(labels, (QStringList{"Accueil", "Favoris", "Historique", "Paramètres", "Téléchargements"}));
    QCOMPARE(routes, (QStringList{"/home", "/bookmarks", "/history", "/settings", "/downloads"}));
}

void TstHomeScreenState::itemTap_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("location"); // "" = no navigation
    QTest::newRow("Accueil") << 0 << "/home";
    QTest::newRow("Favoris") << 1 << "/bookmarks";
    QTest::newRow("Historique") << 2 << "/history";
    QTest::newRow("Paramètres") << 3 << "/settings";
    QTest::newRow("Téléchargements") << 4 << "/downloads";
    QTest::newRow("outside the destinations: highlight only") << 5 << "";
}

void TstHomeScreenState::itemTap()
{
    QFETCH(int, index);
    QFETCH(QString, location);
    HomeScreenState shell;
    QSignalSpy nav(&shell, &HomeScreenState::navigationRequested);
    QCOMPARE(shell.selectedIndex(), 0);
    shell._onItemTapped(index);
    QCOMPARE(shell.selectedIndex(), index);
    QCOMPARE(nav.count(), location.isEmpty() ? 0 : 1);
    if (!location.isEmpty())
        QCOMPARE(nav.at(0).at(0).toString(), location);
}

// The toggle always flips the shell's flag; only a shown catalogue page takes it up.
void TstHomeScreenState::filterToggle_data()
{
    QTest::addColumn<QString>("where"); // "home", "settings", "no router"
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("catalogue shown") << "home" << "🔍 HomeContent trouvé, filtre mis à jour";
    QTest::newRow("another page") << "settings" << "⚠️ Impossible de trouver HomeContent dans l'arbre de widgets";
    QTest::newRow("no navigator") << "no router" << "⚠️ Contexte du navigateur indisponible";
}

void TstHomeScreenState::filterToggle()
{
    QFETCH(QString, where);
    QFETCH(QString, lastLine);
    Shell s;
    s.showCatalogue();
    if (where == "settings")
        s.router.go("/settings");
    if (where == "no router")
        s.shell.setRouter(nullptr);
    LogCapture log;
    s.shell._toggleRecentUpdatesFilter();
    QVERIFY(s.shell.showRecentUpdatesOnly());
    QCOMPARE(s.shell.filterTooltip(), QString("Afficher toute la bibliothèque"));
    const QStringList lines =
        log.lines().filter(QRegularExpression("^(🔍 Toggle|🔍 Nouvel|🔍 HomeContent|⚠️ Impossible|⚠️ Contexte)"));
    QCOMPARE(lines, (QStringList{"🔍 Toggle filtre récents: état actuel = false", "🔍 Nouvel état du filtre: true",
                                 lastLine}));
    QCOMPARE(s.content->showRecentUpdatesOnly(), where == "home");
    s.shell._toggleRecentUpdatesFilter();
    QCOMPARE(s.shell.filterTooltip(), QString("Afficher uniquement les mises à jour récentes"));
}

void TstHomeScreenState::searchAndRandomPickReachTheCatalogueOnly()
{
    Shell s;
    QSignalSpy messages(&s.shell, &HomeScreenState::messageRequested);
    // No catalogue page: the search does nothing, the random pick says so.
    s.shell.globalSearch("solo");
    s.shell.randomPick();
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QString("Impossible de trouver la fonction de scan aléatoire"));
    QCOMPARE(messages.at(0).at(2).toInt(), 2000);

    s.showCatalogue();
    QTRY_VERIFY(!s.content->isLoading()); // the sample catalogue, the service being scripted away
    QSignalSpy picked(s.content.get(), &HomeContentState::mangaDetailsRequested);
    s.shell.randomPick();
    QCOMPARE(picked.count(), 1);
    s.shell.globalSearch("solo");
    QVERIFY(s.content->isSearchPending());
    QTRY_COMPARE(s.content->searchQuery(), QString("solo"));

    // Once the page is gone (or another page is shown), nothing reaches it.
    s.router.go("/history");
    s.shell.globalSearch("one");
    QVERIFY(!s.content->isSearchPending());
    s.content.reset();
    QVERIFY(!s.shell.homeContent());
}

// The app-bar field and the page's field show the shell's one search state: one text,
// one pending call, which reaches the catalogue page; a new page clears it.
void TstHomeScreenState::oneSearchTextForBothFields()
{
    Shell s;
    s.showCatalogue();
    QTRY_VERIFY(!s.content->isLoading());
    SearchBoxState* search = s.shell.search();
    search->setDebounceMs(20);
    search->setText("solo");
    QVERIFY(search->isPending());
    QTRY_COMPARE(s.content->searchQuery(), QString("solo"));

    search->setText("piece");
    QVERIFY(search->isPending());
    s.content.reset();
    s.showCatalogue(); // a new page: no search, and the fields show none
    QCOMPARE(search->text(), QString());
    QVERIFY(!search->isPending());
    QCOMPARE(s.content->searchQuery(), QString());
}

// The catalogue page lives while it is shown and while the details page opened from it is
// shown; another page of the shell ends it.
void TstHomeScreenState::catalogueLivesUnderItsDetailsPage()
{
    Shell s;
    const auto at = [&](const QString& location) {
        s.router.go(location);
        return QStringList{s.shell.pageName(), s.shell.catalogueLive() ? "live" : "gone"};
    };
    QCOMPARE(at("/home"), (QStringList{"home", "live"}));
    QCOMPARE(at("/home/manga/one-piece"), (QStringList{"mangaDetails", "live"}));
    QCOMPARE(at("/home"), (QStringList{"home", "live"}));
    QCOMPARE(at("/bookmarks"), (QStringList{"bookmarks", "gone"}));
    QCOMPARE(at("/home/manga/one-piece"), (QStringList{"mangaDetails", "gone"}));
    QCOMPARE(at("/settings"), (QStringList{"settings", "gone"}));
    QCOMPARE(at("/home"), (QStringList{"home", "live"}));
    QCOMPARE(at("/downloads"), (QStringList{"downloads", "gone"}));
}

// The one breakpoint, as the shell, the catalogue page and the grid rule each see it.
void TstHomeScreenState::breakpoint_data()
{
    QTest::addColumn<qreal>("width");
    QTest::addColumn<bool>("wide");
    QTest::newRow("300: bottom bar") << qreal(300) << false;
    QTest::newRow("992: bottom bar") << qreal(992) << false;
    QTest::newRow("993: rail") << qreal(993) << true;
    QTest::newRow("1400: rail") << qreal(1400) << true;
}

void TstHomeScreenState::breakpoint()
{
    QFETCH(qreal, width);
    QFETCH(bool, wide);
    HomeScreenState shell;
    shell.setWindowWidth(width);
    QCOMPARE(shell.isWide(), wide);
    HomeContentState page;
    page.setWindowWidth(width);
    QCOMPARE(page.isNarrow(), !wide);
    QCOMPARE(grid::isWide(width), wide);
}

void TstHomeScreenState::firstDisplayStartsChecksOnce()
{
    Shell s;
    ConnectivityService* connectivity = s.f.registry->connectivityService();
    QVERIFY(!connectivity->isServerCheckRunning());
    QSignalSpy auth(&s.shell, &HomeScreenState::authChanged);
    LogCapture log;
    s.shell.firstDisplay();
    QVERIFY(connectivity->isServerCheckRunning());
    QVERIFY(log.contains("🔑 Aucun token trouvé, utilisateur non authentifié")); // init ran
    QVERIFY(auth.count() >= 2); // loading, then done
    QVERIFY(!s.shell.authLoading());
    log.clear();
    s.shell.firstDisplay();
    QVERIFY(!log.contains("🔑"));
}

// The offline session's banner: shown while the session lasts; its "Réessayer" asks the
// service about the kept token, says "Hors ligne" while it does not answer, and once the
// token is accepted the banner goes and the catalogue page loads the service's list.
void TstHomeScreenState::offlineBannerAndItsRetry()
{
    Shell s;
    int profileStatus = 0; // no answer
    s.f.http->on(HttpMethod::Get, kCatalogueApi + "/users/profile", [&profileStatus](const HttpRequest&) {
        if (profileStatus == 0)
            throw HttpError::connection("Network is unreachable");
        return FakeHttpClient::response(profileStatus, R"({"user":{"id":"u1","username":"mina","email":"mina@test.fr"}})");
    });
    QVERIFY(!s.shell.offline());
    await(s.f.secrets->write("auth_token", "kept.token.z"));
    await(s.f.prefs->setString(AuthService::kKeptProfileKey, R"({"username":"mina","email":"mina@test.fr"})"));
    QSignalSpy authChanged(&s.shell, &HomeScreenState::authChanged);
    await(s.f.auth().init());
    QVERIFY(s.shell.offline());
    QVERIFY(authChanged.count() >= 1);
    QCOMPARE(s.shell.property("offlineBannerText").toString(), QString("Mode hors ligne"));
    s.showCatalogue();
    QTRY_VERIFY(s.f.requestCount("/mangas") >= 1 && !s.content->isLoading());

    QSignalSpy messages(&s.shell, &HomeScreenState::messageRequested);
    s.shell.retryOnline();
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QString("Hors ligne"));
    QVERIFY(s.shell.offline());

    profileStatus = 200;
    const int loads = s.f.requestCount("/mangas");
    s.shell.retryOnline();
    QTRY_VERIFY(!s.shell.offline());
    QVERIFY(s.f.auth().isAuthenticated());
    QCOMPARE(messages.count(), 1);
    QTRY_VERIFY(s.f.requestCount("/mangas") > loads);
}

QTEST_MAIN(TstHomeScreenState)
#include "tst_home_screen_state.moc"
