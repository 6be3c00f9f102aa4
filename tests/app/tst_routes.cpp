// Route table, sign-in guard and route-change observer.
#include "navigation/routes.h"
#include "platform/log.h"

#include <QtTest>

using namespace kestrova;

class TstRoutes : public QObject {
    Q_OBJECT

private slots:
    void matchTable_data();
    void matchTable();
    void redirectTable_data();
    void redirectTable();
    void routerAppliesGuard_data();
    void routerAppliesGuard();
    void routerAdmitsOfflineSession();
    void initialLocationIsLogin();
    void unknownLocationShowsErrorPage();
    void shellPagesSwitchInsideShell();

    void observerListenerList();
    void observerPushPopReplace();
    void observerDialogOverReader();
    void observerReaderToReader();
    void observerListenerChangingListIsContained();
};

void TstRoutes::matchTable_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("matched");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inShell");
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("chapter");

    QTest::newRow("login") << "/login" << true << "login" << false << "" << qint64(-1);
    QTest::newRow("register") << "/register" << true << "register" << false << "" << qint64(-1);
    QTest::newRow("reset with token query") << "/reset-password?token=abc" << true << "resetPassword" << false << "" << qint64(-1);
    QTest::newRow("home") << "/home" << true << "home" << true << "" << qint64(-1);
    QTest::newRow("details") << "/home/manga/solo-leveling" << true << "mangaDetails" << true << "solo-leveling" << qint64(-1);
    QTest::newRow("bookmarks") << "/bookmarks" << true << "bookmarks" << true << "" << qint64(-1);
    QTest::newRow("history") << "/history" << true << "history" << true << "" << qint64(-1);
    QTest::newRow("settings") << "/settings" << true << "settings" << true << "" << qint64(-1);
    QTest::newRow("downloads") << "/downloads" << true << "downloads" << true << "" << qint64(-1);
    QTest::newRow("downloads, trailing slash") << "/downloads/" << true << "downloads" << true << "" << qint64(-1);
    QTest::newRow("downloads below") << "/downloads/x" << false << "" << false << "" << qint64(-1);
    QTest::newRow("reader chapter 12") << "/reader/one-piece/12" << true << "reader" << false << "one-piece" << qint64(12);
    QTest::newRow("reader unreadable chapter") << "/reader/one-piece/abc" << true << "reader" << false << "one-piece" << qint64(1);
    QTest::newRow("reader empty-ish chapter") << "/reader/one-piece/1x" << true << "reader" << false << "one-piece" << qint64(1);
    QTest::newRow("reader missing chapter") << "/reader/one-piece" << false << "" << false << "" << qint64(-1);
    QTest::newRow("unknown") << "/nowhere" << false << "" << false << "" << qint64(-1);
    QTest::newRow("root") << "/" << false << "" << false << "" << qint64(-1);
    QTest::newRow("details without slug") << "/home/manga" << false << "" << false << "" << qint64(-1);
}

void TstRoutes::matchTable()
{
    QFETCH(QString, location);
    QFETCH(bool, matched);
    QFETCH(QString, name);
    QFETCH(bool, inShell);
    QFETCH(QString, id);
    QFETCH(qint64, chapter);

    const RouteMatch m = routes::match(location);
    QCOMPARE(m.matched, matched);
    if (!matched) {
        QVERIFY(!m.error.isEmpty());
        return;
    }
    QCOMPARE(m.name, name);
    QCOMPARE(m.inShell, inShell);
    if (!id.isEmpty())
        QCOMPARE(m.params.value("id").toString(), id);
    if (chapter >= 0)
        QCOMPARE(m.params.value("chapter").toLongLong(), chapter);
}

void TstRoutes::redirectTable_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<QString>("expected"); // "" = no redirect
    QTest::addColumn<bool>("offline");     // the offline session (kept token, not verified)

    QTest::newRow("signed out, history") << "/history" << false << false << "/login" << false;
    QTest::newRow("signed out, home") << "/home" << false << false << "/login" << false;
    QTest::newRow("signed out, reader") << "/reader/x/2" << false << false << "/login" << false;
    QTest::newRow("signed out, unknown") << "/nowhere" << false << false << "/login" << false;
    QTest::newRow("signed out, login") << "/login" << false << false << "" << false;
    QTest::newRow("signed out, register") << "/register" << false << false << "" << false;
    QTest::newRow("signed out, reset with query") << "/reset-password?token=t" << false << false << "" << false;
    QTest::newRow("signed out, reset with fragment") << "/reset-password#x" << false << false << "" << false;
    QTest::newRow("signed in, login") << "/login" << false << true << "/home" << false;
    QTest::newRow("signed in, register") << "/register" << false << true << "/home" << false;
    QTest::newRow("signed in, reset") << "/reset-password" << false << true << "/home" << false;
    QTest::newRow("signed in, history") << "/history" << false << true << "" << false;
    QTest::newRow("signed out, downloads") << "/downloads" << false << false << "/login" << false;
    QTest::newRow("signed in, downloads") << "/downloads" << false << true << "" << false;
    QTest::newRow("offline session, downloads") << "/downloads" << false << false << "" << true;
    QTest::newRow("signed in, reader") << "/reader/x/2" << false << true << "" << false;
    QTest::newRow("busy, signed out, history") << "/history" << true << false << "" << false;
    QTest::newRow("busy, signed in, login") << "/login" << true << true << "" << false;
    QTest::newRow("offline session, home") << "/home" << false << false << "" << true;
    QTest::newRow("offline session, reader") << "/reader/x/2" << false << false << "" << true;
    QTest::newRow("offline session, settings") << "/settings" << false << false << "" << true;
    QTest::newRow("offline session, login") << "/login" << false << false << "/home" << true;
    QTest::newRow("offline session, busy, login") << "/login" << true << false << "" << true;
}

void TstRoutes::redirectTable()
{
    QFETCH(QString, location);
    QFETCH(bool, busy);
    QFETCH(bool, authenticated);
    QFETCH(QString, expected);
    QFETCH(bool, offline);
    const auto r = routes::redirect(location, busy, authenticated, offline);
    QCOMPARE(r.value_or(QString()), expected);
}

void TstRoutes::routerAppliesGuard_data()
{
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("landed");

    QTest::newRow("signed out asks history") << false << "/history" << "/login";
    QTest::newRow("signed out asks downloads") << false << "/downloads" << "/login";
    QTest::newRow("signed in asks downloads") << true << "/downloads" << "/downloads";
    QTest::newRow("signed out asks reset with query") << false << "/reset-password?token=1" << "/reset-password?token=1";
    QTest::newRow("signed in asks login") << true << "/login" << "/home";
    QTest::newRow("signed in asks register") << true << "/register" << "/home";
    QTest::newRow("signed in asks reader") << true << "/reader/abc/12" << "/reader/abc/12";
}

void TstRoutes::routerAdmitsOfflineSession()
{
    // A start in the offline session lands in the home shell, not on the sign-in screen;
    // when it ends with a refusal the next navigation goes to the sign-in screen.
    RouteChangeObserver observer;
    bool offline = true;
    AppRouter router([&] { return AppRouter::AuthState{false, false, offline}; }, &observer);
    router.start();
    QCOMPARE(router.location(), QStringLiteral("/home"));
    router.go("/reader/abc/3");
    QCOMPARE(router.location(), QStringLiteral("/reader/abc/3"));
    offline = false;
    router.go("/history");
    QCOMPARE(router.location(), QStringLiteral("/login"));
}

void TstRoutes::routerAppliesGuard()
{
    QFETCH(bool, authenticated);
    QFETCH(QString, asked);
    QFETCH(QString, landed);
    RouteChangeObserver observer;
    AppRouter router([&] { return AppRouter::AuthState{false, authenticated}; }, &observer);
    router.go(asked);
    QCOMPARE(router.location(), landed);
}

void TstRoutes::initialLocationIsLogin()
{
    QCOMPARE(routes::initialLocation("/"), QString("/login"));
    RouteChangeObserver observer;
    bool signedIn = false;
    AppRouter router([&] { return AppRouter::AuthState{false, signedIn}; }, &observer);
    router.start();
    QCOMPARE(router.location(), QString("/login"));
    QCOMPARE(router.currentPage().value("name").toString(), QString("login"));

    signedIn = true;
    AppRouter second([&] { return AppRouter::AuthState{false, signedIn}; }, &observer);
    second.start();
    QCOMPARE(second.location(), QString("/home"));
    QCOMPARE(second.currentPage().value("name").toString(), QString("shell"));
    QCOMPARE(second.shellPage().value("name").toString(), QString("home"));
}

void TstRoutes::unknownLocationShowsErrorPage()
{
    RouteChangeObserver observer;
    AppRouter router([] { return AppRouter::AuthState{false, true}; }, &observer);
    router.go("/nowhere/at/all");
    const QVariantMap page = router.currentPage();
    QCOMPARE(page.value("name").toString(), QString("error"));
    QVERIFY(page.value("error").toString().contains("/nowhere/at/all"));
    // Its button leads home.
    router.go("/home");
    QCOMPARE(router.location(), QString("/home"));
}

void TstRoutes::shellPagesSwitchInsideShell()
{
    RouteChangeObserver observer;
    AppRouter router([] { return AppRouter::AuthState{false, true}; }, &observer);
    router.go("/home");
    LogCapture log;
    router.go("/history");
    QCOMPARE(router.shellPage().value("name").toString(), QString("history"));
    QCOMPARE(router.depth(), 1);
    router.go("/downloads");
    QCOMPARE(router.shellPage().value("name").toString(), QString("downloads"));
    QCOMPARE(router.depth(), 1);
    // The shell navigator is not observed.
    QVERIFY(!log.contains("🧭 Navigation:"));
    router.go("/home/manga/solo");
    QCOMPARE(router.shellPage().value("params").toMap().value("id").toString(), QString("solo"));
}

void TstRoutes::observerListenerList()
{
    RouteChangeObserver observer;
    QList<int> calls;
    auto a = RouteChangeObserver::makeListener([&](bool) { calls << 1; });
    auto b = RouteChangeObserver::makeListener([&](bool) { calls << 2; });
    observer.addListener(a);
    observer.addListener(a); // equal listener: not added twice
    observer.addListener(b);
    QCOMPARE(observer.listenerCount(), 2);
    observer.didPush(RouteInfo{QString("reader")}, RouteInfo{std::nullopt});
    QCOMPARE(calls, (QList<int>{1, 2})); // registration order
    observer.removeListener(a);
    observer.removeListener(a);
    QCOMPARE(observer.listenerCount(), 1);
}

void TstRoutes::observerPushPopReplace()
{
    RouteChangeObserver observer;
    QList<bool> got;
    observer.addListener(RouteChangeObserver::makeListener([&](bool v) { got << v; }));
    AppRouter router([] { return AppRouter::AuthState{false, true}; }, &observer);

    LogCapture log;
    router.go("/home"); // nothing -> shell
    QVERIFY(got.isEmpty());

    router.push("/reader/abc/1");
    QCOMPARE(got, QList<bool>{true});
    QVERIFY(log.contains("🧭 Navigation: didPush: reader"));
    QVERIFY(log.contains("🧭 Route change: null -> reader"));
    QVERIFY(log.contains("🧭 isEnteringReader: true, isLeavingReader: false"));

    router.pop();
    QCOMPARE(got, (QList<bool>{true, false}));
    QVERIFY(log.contains("🧭 Navigation: didPop: reader"));
    QVERIFY(log.contains("🧭 Route change: reader -> null"));

    router.go("/reader/abc/2");  // replace shell by reader
    QCOMPARE(got, (QList<bool>{true, false, true}));
    QVERIFY(log.contains("🧭 Navigation: didReplace: reader"));
    router.go("/home");          // leaving the reader always goes home
    QCOMPARE(got, (QList<bool>{true, false, true, false}));

    // Moves that do not touch the reader send nothing.
    got.clear();
    router.push("/register"); // signed in: redirected to /home, pushed
    router.pop();
    QVERIFY(got.isEmpty());
}

void TstRoutes::observerDialogOverReader()
{
    RouteChangeObserver observer;
    QList<bool> got;
    observer.addListener(RouteChangeObserver::makeListener([&](bool v) { got << v; }));
    AppRouter router([] { return AppRouter::AuthState{false, true}; }, &observer);
    router.go("/reader/abc/3");
    got.clear();

    LogCapture log;
    const int dialog = router.openOverlay();
    QCOMPARE(got, QList<bool>{false}); // the reader leaves view
    QVERIFY(log.contains("🧭 Navigation: didPush: null"));
    QVERIFY(log.contains("🧭 Route change: reader -> null"));
    QCOMPARE(router.location(), QString("/reader/abc/3")); // the page itself stays

    router.closeOverlay(dialog);
    QCOMPARE(got, (QList<bool>{false, true})); // revealed route is the reader
    QVERIFY(log.contains("🧭 Navigation: didPop: null"));
    QVERIFY(log.contains("🧭 Route change: null -> reader"));

    // A second close of the same dialog is harmless.
    router.closeOverlay(dialog);
    QCOMPARE(got.size(), 2);
}

void TstRoutes::observerReaderToReader()
{
    RouteChangeObserver observer;
    QList<bool> got;
    observer.addListener(RouteChangeObserver::makeListener([&](bool v) { got << v; }));
    AppRouter router([] { return AppRouter::AuthState{false, true}; }, &observer);
    router.go("/reader/abc/3");
    got.clear();

    LogCapture log;
    router.go("/reader/abc/4"); // replaced
    QCOMPARE(got, QList<bool>{true});
    QVERIFY(log.contains("🧭 isEnteringReader: true, isLeavingReader: true"));
    router.push("/reader/abc/5"); // pushed
    QCOMPARE(got, (QList<bool>{true, true}));
}

void TstRoutes::observerListenerChangingListIsContained()
{
    RouteChangeObserver observer;
    QList<QString> calls;
    RouteChangeObserver::Listener second = RouteChangeObserver::makeListener([&](bool) { calls << "second"; });
    RouteChangeObserver::Listener first;
    first = RouteChangeObserver::makeListener([&](bool) {
        calls << "first";
        observer.removeListener(first);
    });
    observer.addListener(first);
    observer.addListener(second);
    LogCapture log;
    observer.didPush(RouteInfo{QString("reader")}, std::nullopt); // must not throw
    QCOMPARE(calls, QStringList{"first"}); // the walk ended
    QVERIFY(log.contains("🧭 Erreur lors de la notification de changement de route: "));

    // A throwing listener is contained too.
    RouteChangeObserver other;
    other.addListener(RouteChangeObserver::makeListener([](bool) { throw std::runtime_error("boom"); }));
    LogCapture log2;
    other.didPop(RouteInfo{std::nullopt}, RouteInfo{QString("reader")});
    QVERIFY(log2.contains("🧭 Erreur lors de la notification de changement de route: boom"));
}

QTEST_GUILESS_MAIN(TstRoutes)
#include "tst_routes.moc"
