// ConnectivityService with injected reachability reports and a scripted health
// check; the interface-watching monitor's mapping and change-only reports.
#include "api_fixture.h"
#include "services/connectivity_service.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

// Registers LinkReport with Qt's meta-type system so it can serve as a QTest data column and be
// read back from a QSignalSpy argument with value<LinkReport>().
Q_DECLARE_METATYPE(kestrova::LinkReport)

namespace {
// Builds a ConnectivityService over a manual monitor. `monitor` does not own anything: it points
// into the monitor that `service` owns, so it is valid only while `service` lives.
struct Fixture {
    ManualReachabilityMonitor* monitor = nullptr;
    std::unique_ptr<ConnectivityService> service;

    // The failure is set on the monitor before the service is built, so a failure given here
    // already affects the service's start-up read, as monitorFailureAtStartGivesOffline relies on.
    explicit Fixture(LinkReport initial = {LinkKind::wifi}, const QString& failure = QString())
    {
        auto m = std::make_unique<ManualReachabilityMonitor>(initial);
        m->setFailure(failure);
        // The raw pointer is taken before the move, because `m` no longer holds the monitor once
        // it is moved into the service.
        monitor = m.get();
        service = std::make_unique<ConnectivityService>(std::move(m));
    }
};
} // namespace

class TstConnectivityService : public QObject {
    Q_OBJECT

private slots:
    void reportWithoutService_data();
    void reportWithoutService();
    void healthCheckDecidesOnlineOrServerOffline_data();
    void healthCheckDecidesOnlineOrServerOffline();
    void noLinkMakesNoRequest();
    void monitorFailureAtStartGivesOffline();
    void checkConnectivityPassesMonitorErrors();
    void everyHandledReportNotifies();
    void ticksWhileOfflineDoNothing();
    void timerTicksCheckTheService();
    void setApiServiceTwiceLeavesOneTimer();
    void disposeStopsBothSources();
    void interfaceReport_data();
    void interfaceReport();
    void interfaceMonitorReportsOnlyChanges();
    void statusText();
    void defaultMonitorGivesAReport();
};

void TstConnectivityService::reportWithoutService_data()
{
    QTest::addColumn<LinkReport>("report");
    QTest::addColumn<ConnectionStatus>("expected");
    // Any kind other than none makes the status online. Empty and none-only reports are offline,
    // and a none entry beside wifi does not block online.
    QTest::newRow("ethernet") << LinkReport{LinkKind::ethernet} << ConnectionStatus::online;
    QTest::newRow("none only") << LinkReport{LinkKind::none} << ConnectionStatus::offline;
    QTest::newRow("empty") << LinkReport{} << ConnectionStatus::offline;
    QTest::newRow("none and wifi") << LinkReport{LinkKind::none, LinkKind::wifi} << ConnectionStatus::online;
    QTest::newRow("vpn") << LinkReport{LinkKind::vpn} << ConnectionStatus::online;
}

void TstConnectivityService::reportWithoutService()
{
    QFETCH(LinkReport, report);
    QFETCH(ConnectionStatus, expected);
    // At start-up.
    Fixture f(report);
    QCOMPARE(f.service->status(), expected);
    // And as a change report.
    Fixture g(report == LinkReport{LinkKind::none} ? LinkReport{LinkKind::wifi} : LinkReport{LinkKind::none});
    g.monitor->setReport(report);
    QCOMPARE(g.service->status(), expected);
}

void TstConnectivityService::healthCheckDecidesOnlineOrServerOffline_data()
{
    // 0 is not an HTTP status here: it selects the onError branch below, which makes the request
    // fail with a refused connection.
    QTest::addColumn<int>("status"); // 0: connection refused
    QTest::addColumn<ConnectionStatus>("expected");
    QTest::newRow("200") << 200 << ConnectionStatus::online;
    // Only 200 counts as online. A 204 is still a success code but gives serverOffline, like a 503
    // or a refused connection.
    QTest::newRow("204") << 204 << ConnectionStatus::serverOffline;
    QTest::newRow("503") << 503 << ConnectionStatus::serverOffline;
    QTest::newRow("refused") << 0 << ConnectionStatus::serverOffline;
}

void TstConnectivityService::healthCheckDecidesOnlineOrServerOffline()
{
    QFETCH(int, status);
    QFETCH(ConnectionStatus, expected);
    ApiFixture api;
    if (status)
        api.onGet("/health", status, "{}");
    else
        api.onError(HttpMethod::Get, "/health", HttpError::connection("Connection refused"));
    // Starting with no link means construction makes no health request, so the ethernet report
    // below is what triggers the single check counted afterwards.
    Fixture f({LinkKind::none});
    f.service->setApiService(api.api.get());
    QSignalSpy spy(f.service.get(), &ConnectivityService::changed);
    f.monitor->setReport({LinkKind::ethernet});
    // QTRY is needed because the health check answers asynchronously. `changed` fires once, after
    // the server's answer has set the status.
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(f.service->status(), expected);
    QCOMPARE(api.requestsTo("/health").size(), 1);

    // checkConnectivity asks again at once.
    await(f.service->checkConnectivity());
    // checkConnectivity makes a second /health request instead of reusing the status it already
    // has.
    QCOMPARE(api.requestsTo("/health").size(), 2);
    QCOMPARE(f.service->status(), expected);
}

void TstConnectivityService::noLinkMakesNoRequest()
{
    ApiFixture api;
    api.onGet("/health", 200, "{}");
    Fixture f({LinkKind::wifi});
    f.service->setApiService(api.api.get());
    QSignalSpy spy(f.service.get(), &ConnectivityService::changed);
    f.monitor->setReport({LinkKind::none});
    // Losing the link notifies at once (plain QCOMPARE, no QTRY) and sets offline without asking
    // the server.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(f.service->status(), ConnectionStatus::offline);
    QVERIFY(api.requestsTo("/health").isEmpty());
}

void TstConnectivityService::monitorFailureAtStartGivesOffline()
{
    LogCapture log;
    // The failing monitor makes the start-up read throw. The service catches it, logs the French
    // message with the error text appended, and falls back to offline.
    Fixture f({LinkKind::wifi}, QStringLiteral("PlatformException(no monitor)"));
    QCOMPARE(f.service->status(), ConnectionStatus::offline);
    QVERIFY(log.contains(QStringLiteral("Erreur lors de la vérification de la connectivité: PlatformException(no monitor)")));
    // Change reports still work afterwards.
    f.monitor->setReport({LinkKind::ethernet});
    // A failed first read does not detach the service from the monitor: later change reports are
    // still handled.
    QCOMPARE(f.service->status(), ConnectionStatus::online);
}

void TstConnectivityService::checkConnectivityPassesMonitorErrors()
{
    Fixture f({LinkKind::wifi});
    f.monitor->setFailure(QStringLiteral("monitor gone"));
    // Unlike the start-up read, an explicit checkConnectivity lets the monitor error through as an
    // Error, and the status stays at its previous value.
    QVERIFY_THROWS_EXCEPTION(Error, await(f.service->checkConnectivity()));
    QCOMPARE(f.service->status(), ConnectionStatus::online); // unchanged
}

void TstConnectivityService::everyHandledReportNotifies()
{
    Fixture f({LinkKind::wifi});
    QSignalSpy spy(f.service.get(), &ConnectivityService::changed);
    // The service emits `changed` for every report it handles, even when the status stays online.
    f.monitor->setReport({LinkKind::ethernet}); // still online: notifies all the same
    f.monitor->setReport({LinkKind::ethernet}); // same report: the monitor delivers nothing
    // Only one signal so far, because the manual monitor dropped the repeated ethernet report.
    QCOMPARE(spy.count(), 1);
    await(f.service->checkConnectivity());
    // A checkConnectivity also notifies, even though the report and status are unchanged.
    QCOMPARE(spy.count(), 2);
    await(f.service->checkConnectivity()); // asking again reads the same report
    QCOMPARE(f.service->status(), ConnectionStatus::online);
}

void TstConnectivityService::ticksWhileOfflineDoNothing()
{
    ApiFixture api;
    api.onGet("/health", 200, "{}");
    Fixture f({LinkKind::none});
    f.service->setApiService(api.api.get());
    QSignalSpy spy(f.service.get(), &ConnectivityService::changed);
    // While offline, a server-check tick sends no /health request and emits nothing.
    await(f.service->_onServerCheckTick());
    await(f.service->_onServerCheckTick());
    QVERIFY(api.requestsTo("/health").isEmpty());
    QCOMPARE(spy.count(), 0);

    // A new link report starts a check at once.
    f.monitor->setReport({LinkKind::wifi});
    QTRY_COMPARE(f.service->status(), ConnectionStatus::online);
    QCOMPARE(api.requestsTo("/health").size(), 1);
}

void TstConnectivityService::timerTicksCheckTheService()
{
    ApiFixture api;
    int status = 200;
    // The handler reads `status` by reference at each request, so the test can change the server's
    // answer between timer ticks.
    api.http->on(HttpMethod::Get, kApi + "/health",
                 [&](const HttpRequest&) { return FakeHttpClient::response(status, "{}"); });
    Fixture f({LinkKind::wifi});
    QCOMPARE(f.service->status(), ConnectionStatus::online); // no service attached yet: no request
    QVERIFY(api.requestsTo("/health").isEmpty());
    // The interval is set before the API service is attached, so the timer that setApiService
    // starts runs every 15 ms.
    f.service->setServerCheckInterval(15ms);
    f.service->setApiService(api.api.get());
    // Attaching starts the periodic timer but does not check the server right away.
    QVERIFY(api.requestsTo("/health").isEmpty()); // no immediate check
    QVERIFY(f.service->isServerCheckRunning());

    status = 500;
    QSignalSpy spy(f.service.get(), &ConnectivityService::changed);
    // Waits for the first tick-driven check, which now sees 500.
    QVERIFY(spy.wait());
    QTRY_COMPARE(f.service->status(), ConnectionStatus::serverOffline);
    // At least one request rather than exactly one, because the 15 ms timer may already have fired
    // several times.
    QVERIFY(api.requestsTo("/health").size() >= 1);

    status = 200;
    // The next tick that gets 200 brings the status back to online.
    QTRY_COMPARE(f.service->status(), ConnectionStatus::online);
}

void TstConnectivityService::setApiServiceTwiceLeavesOneTimer()
{
    ApiFixture api;
    Fixture f({LinkKind::wifi});
    // The default period is 30 s.
    QCOMPARE(ConnectivityService::kServerCheckInterval, std::chrono::milliseconds(30000));
    f.service->setApiService(api.api.get());
    f.service->setApiService(api.api.get());
    // findChildren counts the QTimer objects parented to the service. A second setApiService must
    // not add another timer.
    const auto timers = f.service->findChildren<QTimer*>();
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.first()->interval(), 30000);
    QVERIFY(timers.first()->isActive());
}

void TstConnectivityService::disposeStopsBothSources()
{
    ApiFixture api;
    api.onGet("/health", 200, "{}");
    Fixture f({LinkKind::wifi});
    f.service->setApiService(api.api.get());
    // dispose stops both the server-check timer and the handling of monitor reports.
    f.service->dispose();
    QVERIFY(!f.service->isServerCheckRunning());
    QSignalSpy spy(f.service.get(), &ConnectivityService::changed);
    f.monitor->setReport({LinkKind::none});
    QCOMPARE(spy.count(), 0);
    // The none report after dispose was ignored, so the status keeps its earlier online value.
    QCOMPARE(f.service->status(), ConnectionStatus::online);
}

void TstConnectivityService::interfaceReport_data()
{
    using I = InterfaceMonitor::Interface;
    using F = QNetworkInterface::InterfaceFlag;
    // An interface counts only when it is both up and running.
    const QNetworkInterface::InterfaceFlags upRunning = F::IsUp | F::IsRunning;
    QTest::addColumn<QList<I>>("interfaces");
    QTest::addColumn<LinkReport>("expected");
    // An empty interface list still yields a none report, never an empty one.
    QTest::newRow("nothing") << QList<I>{} << LinkReport{LinkKind::none};
    // Loopback interfaces are skipped even when up and running.
    QTest::newRow("loopback only") << QList<I>{{upRunning | F::IsLoopBack, QNetworkInterface::Loopback}}
                                   << LinkReport{LinkKind::none};
    QTest::newRow("ethernet up but not running") << QList<I>{{F::IsUp, QNetworkInterface::Ethernet}}
                                                 << LinkReport{LinkKind::none};
    QTest::newRow("ethernet down") << QList<I>{{{}, QNetworkInterface::Ethernet}} << LinkReport{LinkKind::none};
    QTest::newRow("ethernet") << QList<I>{{upRunning, QNetworkInterface::Ethernet}}
                              << LinkReport{LinkKind::ethernet};
    QTest::newRow("wifi and loopback")
        << QList<I>{{upRunning | F::IsLoopBack, QNetworkInterface::Loopback}, {upRunning, QNetworkInterface::Wifi}}
        << LinkReport{LinkKind::wifi};
    // Each usable interface adds its kind: Ethernet gives ethernet and Virtual gives vpn, so this
    // row's report holds both.
    QTest::newRow("ethernet and tunnel")
        << QList<I>{{upRunning, QNetworkInterface::Ethernet}, {upRunning, QNetworkInterface::Virtual}}
        << LinkReport{LinkKind::ethernet, LinkKind::vpn};
}

void TstConnectivityService::interfaceReport()
{
    QFETCH(QList<InterfaceMonitor::Interface>, interfaces);
    QFETCH(LinkReport, expected);
    QCOMPARE(InterfaceMonitor::reportFor(interfaces), expected);
}

void TstConnectivityService::interfaceMonitorReportsOnlyChanges()
{
    using F = QNetworkInterface::InterfaceFlag;
    QList<InterfaceMonitor::Interface> current{{F::IsUp | F::IsRunning, QNetworkInterface::Ethernet}};
    // The getter captures `current` by reference, so poll() sees whatever the test last assigned.
    // The one-hour period keeps the timer from firing, so only the explicit polls count.
    InterfaceMonitor monitor([&] { return current; }, std::chrono::hours(1));
    QSignalSpy spy(&monitor, &ReachabilityMonitor::reportChanged);
    monitor.poll();
    // The first poll returns the same interfaces as the reading taken at construction, so it
    // reports nothing.
    QCOMPARE(spy.count(), 0); // the state at start is the reference
    current = {};
    monitor.poll();
    monitor.poll();
    // One signal for the drop to no interfaces. The second poll sees the same state again and
    // stays silent.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<LinkReport>(), LinkReport{LinkKind::none});
    // checkConnectivity answers with the current report instead of the last change.
    QCOMPARE(await(monitor.checkConnectivity()), LinkReport{LinkKind::none});

    // With the service on top: going back up is seen as online.
    ConnectivityService service(std::make_unique<InterfaceMonitor>([&] { return current; }, 10ms));
    QCOMPARE(service.status(), ConnectionStatus::offline);
    current = {{F::IsUp | F::IsRunning, QNetworkInterface::Wifi}};
    QTRY_COMPARE(service.status(), ConnectionStatus::online);
}

void TstConnectivityService::statusText()
{
    // connectionStatusText gives the enum-qualified form, while statusName gives the bare value
    // name and is also readable as a Qt property.
    QCOMPARE(connectionStatusText(ConnectionStatus::serverOffline), QStringLiteral("ConnectionStatus.serverOffline"));
    Fixture f({LinkKind::none});
    QCOMPARE(f.service->statusName(), QStringLiteral("offline"));
    QCOMPARE(f.service->property("statusName").toString(), QStringLiteral("offline"));
}

void TstConnectivityService::defaultMonitorGivesAReport()
{
    // Whatever this machine has (a network manager or only interfaces), the default
    // monitor answers with a non-empty report and the service leaves its start state
    // only through it.
    std::unique_ptr<ReachabilityMonitor> monitor = createReachabilityMonitor();
    QVERIFY(monitor);
    const LinkReport report = await(monitor->checkConnectivity());
    QVERIFY(!report.isEmpty());
    ConnectivityService service(std::move(monitor));
    // The expected status is derived from the monitor's own first report, since the test machine's
    // links are unknown: a none-only report gives offline, anything else gives online.
    QTRY_COMPARE(service.status(), report == LinkReport{LinkKind::none} ? ConnectionStatus::offline
                                                                        : ConnectionStatus::online);
}

// A core application without GUI provides the event loop that QTRY_* and QSignalSpy::wait need.
QTEST_GUILESS_MAIN(TstConnectivityService)
#include "tst_connectivity_service.moc"
