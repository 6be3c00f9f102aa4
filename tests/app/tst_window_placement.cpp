// The main window's placement: where a saved window comes back for various screen layouts,
// the file's checks, and a real window followed as it moves, grows, maximises and closes.
#include "app/window_placement.h"
#include "platform/log.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

using namespace kestrova;

// Registers std::optional<QRect> with Qt's meta-type system so the "saved" column can carry it;
// QTest::addColumn and QFETCH need a known meta-type, and an empty optional stands for a first
// start with nothing saved.
Q_DECLARE_METATYPE(std::optional<QRect>)

namespace {
// The smallest size place() is asked to keep: a saved 120x90 window grows to 360x480, but a
// 320x400 screen wins over it and the window becomes the screen.
const QSize kMinimum(360, 480);
}

class TstWindowPlacement : public QObject {
    Q_OBJECT
private slots:
    void place_data();
    void place();
    void parse_data();
    void parse();
    void storeRoundTripAndDamage();
    void restoredOnScreensPresent();
    void followsTheWindow();
};

// Each row gives the saved rectangle (or none), the screens' available areas, the index of the
// primary screen and the expected result. For the small screen, nine tenths of 1024x600 is
// 921.6x540, kept as 921x540, and centring gives x = (1024 - 921) / 2 = 51 and y = (600 - 540) / 2
// = 30.
void TstWindowPlacement::place_data()
{
    QTest::addColumn<std::optional<QRect>>("saved");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<int>("primary");
    QTest::addColumn<QRect>("expected");
    const QRect fullHd(0, 0, 1920, 1040);
    const QRect rightOfIt(1920, 0, 2560, 1400);
    const QRect leftOfIt(-1280, 0, 1280, 1024);

    // A first start gets 1280x800 centred on the primary area: (1920 - 1280) / 2 = 320 and (1040 -
    // 800) / 2 = 120.
    QTest::newRow("first start, large screen: the first size, centred")
        << std::optional<QRect>() << QList<QRect>{fullHd} << 0 << QRect(320, 120, 1280, 800);
    QTest::newRow("first start, small screen: nine tenths of it")
        << std::optional<QRect>() << QList<QRect>{QRect(0, 0, 1024, 600)} << 0 << QRect(51, 30, 921, 540);
    // With primary index 1 the centring uses rightOfIt: 1920 + (2560 - 1280) / 2 = 2560 and (1400
    // - 800) / 2 = 300.
    QTest::newRow("first start: on the primary screen")
        << std::optional<QRect>() << QList<QRect>{fullHd, rightOfIt} << 1 << QRect(2560, 300, 1280, 800);
    QTest::newRow("inside its screen: unchanged")
        << std::optional<QRect>(QRect(100, 80, 900, 700)) << QList<QRect>{fullHd} << 0 << QRect(100, 80, 900, 700);
    QTest::newRow("on a second screen still there: unchanged")
        << std::optional<QRect>(QRect(2100, 200, 1000, 800)) << QList<QRect>{fullHd, rightOfIt} << 0
        << QRect(2100, 200, 1000, 800);
    QTest::newRow("on a screen left of the primary: unchanged")
        << std::optional<QRect>(QRect(-1000, 100, 800, 600)) << QList<QRect>{leftOfIt, fullHd} << 1
        << QRect(-1000, 100, 800, 600);
    // The size is kept and centred on the primary: (1920 - 1000) / 2 = 460 and (1040 - 800) / 2 =
    // 120.
    QTest::newRow("its screen is gone: centred on the primary")
        << std::optional<QRect>(QRect(2100, 200, 1000, 800)) << QList<QRect>{fullHd} << 0
        << QRect(460, 120, 1000, 800);
    QTest::newRow("its big screen is gone: shrunk onto the primary")
        << std::optional<QRect>(QRect(2000, 0, 2400, 1300)) << QList<QRect>{fullHd} << 0 << QRect(0, 0, 1920, 1040);
    // The right edge 1500 + 800 = 2300 passes 1920, so x moves to 1920 - 800 = 1120 and y stays.
    QTest::newRow("partly past the right edge: pulled in")
        << std::optional<QRect>(QRect(1500, 300, 800, 600)) << QList<QRect>{fullHd} << 0
        << QRect(1120, 300, 800, 600);
    QTest::newRow("above the top: pulled down")
        << std::optional<QRect>(QRect(300, -200, 800, 600)) << QList<QRect>{fullHd} << 0 << QRect(300, 0, 800, 600);
    // From x 1700 to 2500, 220 pixels lie on fullHd and 580 on rightOfIt, so the window moves
    // wholly onto rightOfIt at x 1920.
    QTest::newRow("across two screens: onto the one showing most of it")
        << std::optional<QRect>(QRect(1700, 100, 800, 600)) << QList<QRect>{fullHd, rightOfIt} << 0
        << QRect(1920, 100, 800, 600);
    QTest::newRow("larger than its screen: shrunk to it")
        << std::optional<QRect>(QRect(-50, -50, 3000, 2000)) << QList<QRect>{fullHd} << 0 << QRect(0, 0, 1920, 1040);
    QTest::newRow("below the minimum size: grown to it")
        << std::optional<QRect>(QRect(100, 100, 120, 90)) << QList<QRect>{fullHd} << 0 << QRect(100, 100, 360, 480);
    QTest::newRow("screen smaller than the minimum: the screen")
        << std::optional<QRect>(QRect(0, 0, 800, 600)) << QList<QRect>{QRect(0, 0, 320, 400)} << 0
        << QRect(0, 0, 320, 400);
    // With no screen list the saved rectangle comes back untouched, even far off at 5000,5000.
    QTest::newRow("no screen known: as saved")
        << std::optional<QRect>(QRect(5000, 5000, 800, 600)) << QList<QRect>{} << 0 << QRect(5000, 5000, 800, 600);
}

// Besides the exact result, every non-empty screen list must hold the placed window wholly inside
// a single screen. The empty list is skipped because nothing can contain the rectangle returned as
// saved.
void TstWindowPlacement::place()
{
    QFETCH(std::optional<QRect>, saved);
    QFETCH(QList<QRect>, screens);
    QFETCH(int, primary);
    QFETCH(QRect, expected);
    const QRect placed = window_placement::place(saved, screens, primary, kMinimum);
    QCOMPARE(placed, expected);
    if (!screens.isEmpty())
        QVERIFY2(std::any_of(screens.begin(), screens.end(), [&](const QRect& s) { return s.contains(placed); }),
                 "the window lies fully on one screen");
}

// One good document and copies of it that each break a single rule (version, missing or zero size,
// non-integer, out-of-range or text numbers, non-boolean state, non-JSON bytes); only the good one
// may parse.
void TstWindowPlacement::parse_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    const QByteArray good = R"({"version":1,"x":-40,"y":30,"width":900,"height":700,"maximized":true,"fullScreen":false})";
    QTest::newRow("good") << good << true;
    QTest::newRow("empty") << QByteArray() << false;
    // The first 40 bytes stop inside the object, so the JSON never closes.
    QTest::newRow("truncated") << good.left(40) << false;
    QTest::newRow("not an object") << QByteArray("[1,2,3]") << false;
    QTest::newRow("other version") << QByteArray(good).replace("\"version\":1", "\"version\":2") << false;
    QTest::newRow("no width") << QByteArray(good).replace("\"width\":900,", "") << false;
    QTest::newRow("zero height") << QByteArray(good).replace("\"height\":700", "\"height\":0") << false;
    QTest::newRow("negative width") << QByteArray(good).replace("\"width\":900", "\"width\":-900") << false;
    QTest::newRow("fractional x") << QByteArray(good).replace("\"x\":-40", "\"x\":-40.5") << false;
    QTest::newRow("huge width") << QByteArray(good).replace("\"width\":900", "\"width\":1e12") << false;
    QTest::newRow("x as text") << QByteArray(good).replace("\"x\":-40", "\"x\":\"-40\"") << false;
    QTest::newRow("state not a boolean") << QByteArray(good).replace("\"maximized\":true", "\"maximized\":1")
                                         << false;
    QTest::newRow("binary") << QByteArray("\x00\xff\x10", 3) << false;
}

// A failed parse must return no value and fill the reason, and a good one must leave the reason
// empty. For the good row it also checks every field and that serialize followed by parse gives
// back the same placement.
void TstWindowPlacement::parse()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QString why;
    const auto p = window_placement::parse(data, &why);
    QCOMPARE(p.has_value(), valid);
    QCOMPARE(why.isEmpty(), valid);
    if (valid) {
        QCOMPARE(p->normal, QRect(-40, 30, 900, 700));
        QVERIFY(p->maximized);
        QVERIFY(!p->fullScreen);
        // parse is called here without a reason pointer, which these calls show is allowed.
        QCOMPARE(window_placement::parse(window_placement::serialize(*p)), p);
    }
}

// A missing file loads as nothing and a save loads back equal. Truncating the file makes load give
// nothing and log a warning. Saving into folders that do not exist fails and logs its own warning.
void TstWindowPlacement::storeRoundTripAndDamage()
{
    QTemporaryDir dir;
    WindowPlacementStore store(dir.filePath("window.json"));
    QCOMPARE(store.load(), std::nullopt); // nothing saved yet, nothing said
    // The fields are the normal rectangle, then maximised, then full screen, so this placement is
    // full screen and not maximised.
    const WindowPlacement p{QRect(10, 20, 800, 600), false, true};
    QVERIFY(store.save(p));
    QCOMPARE(store.load(), p);

    {
        // The inner scope closes the QFile so the truncated bytes are on disk before load reads
        // them.
        QFile f(store.filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"version\":1,\"x\":");
    }
    // Created after the good save and load, so it holds only what the damaged load logs.
    LogCapture log;
    QCOMPARE(store.load(), std::nullopt);
    QVERIFY(log.contains("⚠️ Fenêtre: position enregistrée ignorée"));

    // A folder that cannot be written: the save fails and says so.
    WindowPlacementStore nowhere(dir.filePath("missing/folder/window.json"));
    log.clear();
    QVERIFY(!nowhere.save(p));
    QVERIFY(log.contains("⚠️ Fenêtre: position non enregistrée"));
}

// Through the screens the platform reports: a window saved far away comes back on the
// primary screen; a damaged file gives the first placement.
void TstWindowPlacement::restoredOnScreensPresent()
{
    // Uses the real primary screen's available area, so the checks hold on any machine's layout.
    QTemporaryDir dir;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    WindowPlacementStore store(dir.filePath("window.json"));
    // The saved window lies 5000 pixels past the bottom-right corner and is maximised; the restore
    // must keep its 300x200 size and the flag but bring it inside the area.
    QVERIFY(store.save({QRect(area.right() + 5000, area.bottom() + 5000, 300, 200), true, false}));
    // The keeper gets a copy of the store; the test relies on that copy reading the same file,
    // since the file is damaged later through store.
    WindowPlacementKeeper keeper{WindowPlacementStore(store)};
    const WindowPlacement restored = keeper.initialPlacement(QSize(100, 100));
    QVERIFY(area.contains(restored.normal));
    QCOMPARE(restored.normal.size(), QSize(300, 200));
    QVERIFY(restored.maximized);

    // Damaging the file between the two calls shows initialPlacement reads the file again each
    // time rather than keeping the first answer.
    QFile f(store.filePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("garbage");
    f.close();
    const WindowPlacement first = keeper.initialPlacement(QSize(100, 100));
    QVERIFY(area.contains(first.normal));
    QVERIFY(!first.maximized && !first.fullScreen);
}

// Changes are saved after a quiet spell; maximising keeps the normal geometry; hiding the
// window (closing it) saves at once.
void TstWindowPlacement::followsTheWindow()
{
    // The keeper's quiet spell here is 20, short enough for the polling QTRY checks to see each
    // save before they time out.
    QTemporaryDir dir;
    WindowPlacementStore store(dir.filePath("window.json"));
    auto keeper = std::make_unique<WindowPlacementKeeper>(WindowPlacementStore(store), 20);
    QWindow window;
    window.setGeometry(50, 60, 400, 500);
    window.show();
    // Waits for exposure so the window's geometry is settled before the keeper starts following
    // it.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    keeper->attach(&window, {window.geometry(), false, false});

    window.setGeometry(70, 80, 420, 520);
    // value_or lets QTRY keep polling while nothing is saved yet instead of dereferencing an empty
    // optional.
    QTRY_COMPARE(store.load().value_or(WindowPlacement()).normal, QRect(70, 80, 420, 520));

    window.showMaximized();
    QTRY_VERIFY(store.load().value_or(WindowPlacement()).maximized);
    // While maximised, the saved normal rectangle stays the last unmaximised geometry.
    QCOMPARE(store.load()->normal, QRect(70, 80, 420, 520));
    window.showNormal();
    // The fallback has maximized true, so a missing file cannot pass the negative check by
    // accident.
    QTRY_VERIFY(!store.load().value_or(WindowPlacement{QRect(), true, true}).maximized);

    // A long quiet spell: only closing the window writes the last change.
    keeper = std::make_unique<WindowPlacementKeeper>(WindowPlacementStore(store), 60000);
    keeper->attach(&window, {window.geometry(), false, false});
    window.setGeometry(90, 100, 440, 540);
    // Delivers the geometry change; the file must still hold an older rectangle because the spell
    // has not ended.
    QCoreApplication::processEvents();
    QVERIFY(store.load()->normal != QRect(90, 100, 440, 540));
    window.hide();
    // A plain QCOMPARE, not QTRY: the save must be done by the time hide() returns.
    QCOMPARE(store.load()->normal, QRect(90, 100, 440, 540));
}

QTEST_MAIN(TstWindowPlacement)
#include "tst_window_placement.moc"
