// The search box's timing (a pause after typing, Enter and the clear button at once, the
// clear button following the text, nothing after the box is gone) and the server status
// indicator's dot and word.
#include "catalogue/server_status.h"
#include "catalogue_fixture.h"
#include "screens/search_box_state.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

class TstSmallControls : public QObject {
    Q_OBJECT
private slots:
    void typingBurstCallsOnceAfterThePause();
    void enterCallsAtOnceAndAgainAfterThePause();
    void clearButtonFollowsTextAndCallsAtOnce();
    void selectionChangeRestartsThePause();
    void noCallAfterTheBoxIsGone();
    void statusIndicator_data();
    void statusIndicator();
};

void TstSmallControls::typingBurstCallsOnceAfterThePause()
{
    SearchBoxState box;
    QSignalSpy calls(&box, &SearchBoxState::search);
    QElapsedTimer clock;
    clock.start();
    box.setText("o");
    box.setText("on");
    box.setText("one");
    QCOMPARE(calls.count(), 0);
    QVERIFY(calls.wait(2000));
    QVERIFY(clock.elapsed() >= 450);
    QCOMPARE(calls.count(), 1);
    QCOMPARE(calls.at(0).at(0).toString(), QString("one"));
    QVERIFY(!calls.wait(700)); // and only once
}

void TstSmallControls::enterCallsAtOnceAndAgainAfterThePause()
{
    SearchBoxState box;
    QSignalSpy calls(&box, &SearchBoxState::search);
    box.setText("solo");
    box.submit();
    QCOMPARE(calls.count(), 1);
    QCOMPARE(calls.at(0).at(0).toString(), QString("solo"));
    QTRY_COMPARE_WITH_TIMEOUT(calls.count(), 2, 2000);
    QCOMPARE(calls.at(1).at(0).toString(), QString("solo"));
}

void TstSmallControls::clearButtonFollowsTextAndCallsAtOnce()
{
    SearchBoxState box;
    QSignalSpy calls(&box, &SearchBoxState::search);
    QVERIFY(!box.showClear());
    box.setText("a");
    QVERIFY(box.showClear());
    box.setText("");
    QVERIFY(!box.showClear());
    box.setText("abc");
    calls.clear();
    box.clear();
    QCOMPARE(box.text(), QString());
    QVERIFY(!box.showClear());
    QCOMPARE(calls.count(), 1);
    QCOMPARE(calls.at(0).at(0).toString(), QString());
    // The emptying was a change too: a second call with the empty text after the pause.
    QTRY_COMPARE_WITH_TIMEOUT(calls.count(), 2, 2000);
    QCOMPARE(calls.at(1).at(0).toString(), QString());
}

void TstSmallControls::selectionChangeRestartsThePause()
{
    SearchBoxState box;
    box.setDebounceMs(200);
    QSignalSpy calls(&box, &SearchBoxState::search);
    box.setText("abc");
    QTest::qWait(120);
    box._onSearchChanged(); // the cursor moved
    QTest::qWait(120);
    QCOMPARE(calls.count(), 0); // 240 ms after the text, but only 120 after the move
    QTRY_COMPARE(calls.count(), 1);
    QCOMPARE(calls.at(0).at(0).toString(), QString("abc"));
}

// A field taken off the display is still an object until its deferred deletion: a call
// pending at that moment, or asked for afterwards, must not reach the owner.
void TstSmallControls::noCallAfterTheBoxIsGone()
{
    SearchBoxState box;
    box.setDebounceMs(20);
    QSignalSpy calls(&box, &SearchBoxState::search);
    box.setText("pending");
    QVERIFY(box.isPending());
    box.dispose();
    QVERIFY(!box.isPending());
    box.setText("later");
    box.submit();
    box.clear();
    QVERIFY(!box.isPending());
    QVERIFY(!calls.wait(200));
    QCOMPARE(calls.count(), 0);
}

void TstSmallControls::statusIndicator_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("dot");
    QTest::newRow("online") << "online" << "En ligne" << QColor(0xFF4CAF50);
    QTest::newRow("offline") << "offline" << "Hors ligne" << QColor(0xFFF44336);
    QTest::newRow("server offline") << "serverOffline" << "Serveur indisponible" << QColor(0xFFFF9800);
}

void TstSmallControls::statusIndicator()
{
    QFETCH(QString, status);
    QFETCH(QString, text);
    QFETCH(QColor, dot);
    CatalogueFixture f;
    ServerStatusState indicator;
    indicator.setRegistry(f.registry.get());
    QSignalSpy changed(&indicator, &ServerStatusState::changed);
    if (status == "offline") {
        f.monitor->setReport({LinkKind::none});
    } else if (status == "serverOffline") {
        f.healthStatus = 503;
        f.registry->connectivityService()->setApiService(&f.api());
        await(f.registry->connectivityService()->checkConnectivity());
    }
    QTRY_COMPARE(indicator.text(), text);
    QCOMPARE(indicator.dotColor(), dot);
    if (status != "online")
        QVERIFY(changed.count() >= 1); // it follows the service's notifications
}

QTEST_MAIN(TstSmallControls)
#include "tst_small_controls.moc"
