// The work that waits for the loading window: it runs once, after the window's first frame
// (never inside it, never before), or after the fallback delay when nothing is drawn, and
// not at all once the window is gone.
#include "app/app_host.h"

#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace kestrova;
using namespace std::chrono_literals;

class TstAppHost : public QObject {
    Q_OBJECT
private slots:
    void runsOnceAfterTheFirstFrame();
    void runsAfterTheFallbackWhenNothingIsDrawn();
    void doesNotRunOnceTheWindowIsGone();
};

void TstAppHost::runsOnceAfterTheFirstFrame()
{
    QQuickWindow window;
    window.resize(200, 100);
    int frames = 0;
    int runs = 0;
    int framesAtRun = -1;
    bool inSwapSignal = false;
    bool ranInsideFrame = false;
    // The handlers around the one under test tell whether it ran inside the frame's signal.
    connect(&window, &QQuickWindow::frameSwapped, this, [&] { inSwapSignal = true; ++frames; }, Qt::DirectConnection);
    afterFirstFrame(&window, [&] {
        ++runs;
        framesAtRun = frames;
        ranInsideFrame = inSwapSignal;
    }, 200ms);
    connect(&window, &QQuickWindow::frameSwapped, this, [&] { inSwapSignal = false; }, Qt::DirectConnection);
    QCOMPARE(runs, 0); // never on the spot

    window.show();
    QTRY_COMPARE(runs, 1);
    QVERIFY(framesAtRun >= 1);
    QVERIFY(!ranInsideFrame);

    // Later frames and the fallback delay do not run it again.
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    window.update();
    QVERIFY(swapped.wait());
    QTest::qWait(300);
    QCOMPARE(runs, 1);
}

void TstAppHost::runsAfterTheFallbackWhenNothingIsDrawn()
{
    QQuickWindow window; // never shown: no frame comes
    int runs = 0;
    QElapsedTimer clock;
    clock.start();
    afterFirstFrame(&window, [&] { ++runs; }, 50ms);
    QCOMPARE(runs, 0);
    QTRY_COMPARE(runs, 1);
    QVERIFY(clock.elapsed() >= 45);
    QTest::qWait(100);
    QCOMPARE(runs, 1);
}

void TstAppHost::doesNotRunOnceTheWindowIsGone()
{
    auto window = std::make_unique<QQuickWindow>();
    auto ran = std::make_shared<bool>(false);
    afterFirstFrame(window.get(), [ran] { *ran = true; }, 20ms);
    window.reset();
    QTest::qWait(100);
    QVERIFY(!*ran);
}

QTEST_MAIN(TstAppHost)
#include "tst_app_host.moc"
