// The location named on the command line: which arguments are taken, and the hand-off to
// the router once start-up has finished, through the sign-in guard, once.
#include "app/launch_location.h"
#include "navigation/routes.h"
#include "app/startup.h"
#include "async_test.h"
#include "fake_http_client.h"
#include "platform/build_config.h"
#include "platform/preferences.h"
#include "platform/reachability.h"
#include "platform/secrets.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {
const QString kApi = QStringLiteral("https://api.test/api");

// Start-up on fakes; `signedIn` stores a token the service accepts.
struct Platform {
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();

    explicit Platform(bool signedIn)
    {
        BuildConfig c = BuildConfig::defaults();
        c.apiBase = kApi;
        BuildConfig::setInstance(c);
        http->onJson(HttpMethod::Get, kApi + "/health", 200, R"({"status":"ok"})");
        if (signedIn) {
            await(secrets->write("auth_token", "a.b.c"));
            http->onJson(HttpMethod::Get, kApi + "/users/profile", 200,
                         R"({"user":{"id":"u1","username":"mina","email":"mina@test.fr"}})");
        }
    }
    StartupPlatform make()
    {
        StartupPlatform p;
        p.createIOClient = [this]() -> QCoro::Task<std::shared_ptr<HttpClient>> {
            co_return std::shared_ptr<HttpClient>(http);
        };
        p.preferenceStore = [this]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
            co_return std::shared_ptr<PreferenceStore>(prefs);
        };
        p.secretStore = [this]() { return secrets; };
        p.initializeDiscord = [] {};
        p.setPreferredOrientations = []() -> QCoro::Task<void> { co_return; };
        p.initializePresence = []() -> QCoro::Task<void> { co_return; };
        p.reachabilityMonitor = []() { return std::make_unique<ManualReachabilityMonitor>(); };
        return p;
    }
};
} // namespace

class TstLaunchLocation : public QObject {
    Q_OBJECT
private slots:
    void arguments_data();
    void arguments();
    void links_data();
    void links();
    void requestWhileRunning_data();
    void requestWhileRunning();
    void handOff_data();
    void handOff();
    void routerAlreadyStarted();
    void onlyTheFirstStart();
};

void TstLaunchLocation::arguments_data()
{
    QTest::addColumn<QStringList>("positional");
    QTest::addColumn<QString>("location"); // "" = none
    QTest::addColumn<bool>("error");
    QTest::newRow("none") << QStringList{} << "" << false;
    QTest::newRow("reader") << QStringList{"/reader/solo-leveling/3"} << "/reader/solo-leveling/3" << false;
    QTest::newRow("details, spaces around") << QStringList{"  /home/manga/solo-leveling "}
                                            << "/home/manga/solo-leveling" << false;
    QTest::newRow("unknown page is still a location") << QStringList{"/nulle-part"} << "/nulle-part" << false;
    QTest::newRow("no leading slash") << QStringList{"home"} << "" << true;
    QTest::newRow("a web address") << QStringList{"https://exemple.test/home"} << "" << true;
    QTest::newRow("two locations") << QStringList{"/home", "/history"} << "" << true;
    QTest::newRow("control character") << QStringList{QString("/home\n/x")} << "" << true;
    QTest::newRow("too long") << QStringList{"/" + QString(3000, 'a')} << "" << true;
    QTest::newRow("link") << QStringList{"kestrova://reader/solo-leveling/3"} << "/reader/solo-leveling/3" << false;
    QTest::newRow("refused link") << QStringList{"kestrova://nulle-part"} << "" << true;
}

// kestrova:// links: each page of the route table, and the ways a link can be malformed
// or try to be more than a page.
void TstLaunchLocation::links_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("location"); // "" = refused
    QTest::newRow("reader") << "kestrova://reader/solo-leveling/3" << "/reader/solo-leveling/3";
    QTest::newRow("home") << "kestrova://home" << "/home";
    QTest::newRow("home, trailing slash") << "kestrova://home/" << "/home";
    QTest::newRow("details") << "kestrova://home/manga/solo-leveling" << "/home/manga/solo-leveling";
    QTest::newRow("history") << "kestrova://history" << "/history";
    QTest::newRow("bookmarks") << "kestrova://bookmarks" << "/bookmarks";
    QTest::newRow("settings") << "kestrova://settings" << "/settings";
    QTest::newRow("login") << "kestrova://login" << "/login";
    QTest::newRow("reset-password") << "kestrova://reset-password" << "/reset-password";
    QTest::newRow("scheme and host in capitals") << "KESTROVA://Reader/solo-leveling/3" << "/reader/solo-leveling/3";
    QTest::newRow("percent-encoded slug stays encoded") << "kestrova://home/manga/%C3%A9t%C3%A9"
                                                        << "/home/manga/%C3%A9t%C3%A9";
    QTest::newRow("sub-delimiters in a slug") << "kestrova://home/manga/a-b_c.d~e" << "/home/manga/a-b_c.d~e";

    QTest::newRow("other scheme") << "https://reader/solo-leveling/3" << "";
    QTest::newRow("no slashes") << "kestrova:reader/solo-leveling/3" << "";
    QTest::newRow("one slash") << "kestrova:/reader/solo-leveling/3" << "";
    QTest::newRow("empty host") << "kestrova:///reader/solo-leveling/3" << "";
    QTest::newRow("nothing after the scheme") << "kestrova://" << "";
    QTest::newRow("unknown page") << "kestrova://nulle-part" << "";
    QTest::newRow("unknown sub-page") << "kestrova://home/nulle-part" << "";
    QTest::newRow("user") << "kestrova://mina@reader/solo-leveling/3" << "";
    QTest::newRow("user and password") << "kestrova://mina:secret@home" << "";
    QTest::newRow("port") << "kestrova://home:8080" << "";
    QTest::newRow("query") << "kestrova://reader/solo-leveling/3?page=2" << "";
    QTest::newRow("fragment") << "kestrova://reader/solo-leveling/3#top" << "";
    QTest::newRow("empty segment") << "kestrova://reader//3" << "";
    QTest::newRow("two trailing slashes") << "kestrova://home//" << "";
    QTest::newRow("dot-dot segment") << "kestrova://home/manga/.." << "";
    QTest::newRow("encoded dot-dot") << "kestrova://home/manga/%2E%2E" << "";
    QTest::newRow("encoded slash") << "kestrova://home/manga/a%2Fb" << "";
    QTest::newRow("encoded backslash") << "kestrova://home/manga/a%5Cb" << "";
    QTest::newRow("encoded control character") << "kestrova://home/manga/a%0Ab" << "";
    QTest::newRow("encoded NUL") << "kestrova://home/manga/a%00b" << "";
    QTest::newRow("broken escape") << "kestrova://home/manga/a%zz" << "";
    QTest::newRow("cut escape") << "kestrova://home/manga/a%4" << "";
    QTest::newRow("escape that is not UTF-8") << "kestrova://home/manga/%FF%FE" << "";
    QTest::newRow("raw space") << "kestrova://home/manga/a b" << "";
    QTest::newRow("raw non-ASCII") << "kestrova://home/manga/été" << "";
    QTest::newRow("raw control character") << QString("kestrova://home\n/x") << "";
    QTest::newRow("chapter zero") << "kestrova://reader/solo-leveling/0" << "";
    QTest::newRow("chapter not a number") << "kestrova://reader/solo-leveling/trois" << "";
    QTest::newRow("chapter negative") << "kestrova://reader/solo-leveling/-3" << "";
    QTest::newRow("chapter too large") << "kestrova://reader/solo-leveling/99999999999" << "";
    QTest::newRow("reader without chapter") << "kestrova://reader/solo-leveling" << "";
    QTest::newRow("too long") << "kestrova://home/manga/" + QString(3000, 'a') << "";
}

void TstLaunchLocation::links()
{
    QFETCH(QString, link);
    QFETCH(QString, location);
    const LaunchArgument a = parseLaunchArguments({link});
    QCOMPARE(a.location.value_or(QString()), location);
    QCOMPARE(a.error.isEmpty(), !location.isEmpty());
    if (!location.isEmpty()) {
        // What the router will see: the page the link names.
        QVERIFY(routes::match(location).matched);
    }
}

// A location handed over while the application already runs (a later start of the program)
// goes through the same sign-in guard.
void TstLaunchLocation::requestWhileRunning_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("landed");
    QTest::newRow("signed in") << true << "/reader/solo-leveling/3" << "/reader/solo-leveling/3";
    QTest::newRow("signed out: the guard") << false << "/reader/solo-leveling/3" << "/login";
    QTest::newRow("login while signed in: the guard") << true << "/login" << "/home";
}

void TstLaunchLocation::requestWhileRunning()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, asked);
    QFETCH(QString, landed);
    Platform p(signedIn);
    RouteChangeObserver observer;
    AppStartup startup(p.make());
    startup.setRouteObserver(&observer);
    LaunchLocation launch(&startup);
    await(startup.mainTask());
    AppRouter* router = startup.app()->router();
    router->start();
    QVERIFY(launch.isDone()); // nothing asked: nothing waiting
    launch.request("/history");
    QCOMPARE(router->location(), signedIn ? QString("/history") : QString("/login"));
    launch.request(asked);
    QVERIFY(launch.isDone());
    QCOMPARE(router->location(), landed);
}

void TstLaunchLocation::arguments()
{
    QFETCH(QStringList, positional);
    QFETCH(QString, location);
    QFETCH(bool, error);
    const LaunchArgument a = parseLaunchArguments(positional);
    QCOMPARE(a.location.value_or(QString()), location);
    QCOMPARE(!a.error.isEmpty(), error);
}

void TstLaunchLocation::handOff_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("landed");
    QTest::addColumn<QString>("page");
    QTest::newRow("reader, signed in") << true << "/reader/solo-leveling/3" << "/reader/solo-leveling/3" << "reader";
    QTest::newRow("details, signed in") << true << "/home/manga/solo-leveling" << "/home/manga/solo-leveling"
                                        << "shell";
    QTest::newRow("reader, signed out: the guard") << false << "/reader/solo-leveling/3" << "/login" << "login";
    QTest::newRow("login while signed in: the guard") << true << "/login" << "/home" << "shell";
    QTest::newRow("unknown page") << true << "/nulle-part" << "/nulle-part" << "error";
}

void TstLaunchLocation::handOff()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, asked);
    QFETCH(QString, landed);
    QFETCH(QString, page);
    Platform p(signedIn);
    RouteChangeObserver observer;
    AppStartup startup(p.make());
    startup.setRouteObserver(&observer);
    LaunchLocation launch(&startup, asked);
    await(startup.mainTask());
    QVERIFY(launch.isDone());
    AppRouter* router = startup.app()->router();
    QCOMPARE(router->location(), landed);
    QCOMPARE(router->currentPage().value("name").toString(), page);
    QCOMPARE(router->depth(), 1);
    // The window's own first navigation, which comes later, changes nothing.
    router->start();
    QCOMPARE(router->location(), landed);
}

// However the window's first navigation is ordered, the location wins.
void TstLaunchLocation::routerAlreadyStarted()
{
    Platform p(true);
    RouteChangeObserver observer;
    AppStartup startup(p.make());
    startup.setRouteObserver(&observer);
    connect(&startup, &AppStartup::started, this, [&] { startup.app()->router()->start(); });
    LaunchLocation launch(&startup, "/history");
    await(startup.mainTask());
    QCOMPARE(startup.app()->router()->location(), QString("/history"));
}

// "Réessayer" after a failed start, and any later start, do not open it again.
void TstLaunchLocation::onlyTheFirstStart()
{
    Platform p(true);
    RouteChangeObserver observer;
    AppStartup startup(p.make());
    startup.setRouteObserver(&observer);
    LaunchLocation launch(&startup, "/history");
    await(startup.mainTask());
    QCOMPARE(startup.app()->router()->location(), QString("/history"));
    await(startup.mainTask());
    startup.app()->router()->start();
    QCOMPARE(startup.app()->router()->location(), QString("/home"));
}

QTEST_MAIN(TstLaunchLocation)
#include "tst_launch_location.moc"
