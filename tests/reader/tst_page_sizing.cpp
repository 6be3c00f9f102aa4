// The fit-mode table, the zoom limits by fit mode and the window-width rules.
#include "reader/page_sizing.h"

#include <QtTest>

using namespace kestrova::reader;

class TstPageSizing : public QObject {
    Q_OBJECT

private slots:
    void fitModeTable_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("W");
        QTest::addColumn<double>("H");
        QTest::addColumn<double>("imageW");
        QTest::addColumn<double>("imageH");
        QTest::addColumn<double>("boxW");
        QTest::addColumn<double>("boxH");
        QTest::addColumn<int>("fit");

        // The fit values are compared as ints, so each expected enum is converted once here and
        // stored in the int column.
        const int width = int(BoxFit::FillWidth), height = int(BoxFit::FillHeight), contain = int(BoxFit::Contain);
        // Fit-width keeps W and scales the height by the image ratio: 1920 × 1200 / 800 = 2880.
        QTest::newRow("fit-width portrait") << "fit-width" << 1920.0 << 1080.0 << 800.0 << 1200.0 << 1920.0 << 2880.0
                                            << width;
        QTest::newRow("fit-width strip") << "fit-width" << 1000.0 << 800.0 << 800.0 << 6000.0 << 1000.0 << 7500.0
                                         << width;
        // Fit-height gives every page a height of 850 whatever H is (here 1000). The width follows
        // the ratio: 800 × 850 / 1200 ≈ 566.67, so this row needs the tolerance in fitModeTable.
        QTest::newRow("fit-height, every page 850 tall") << "fit-height" << 1600.0 << 1000.0 << 800.0 << 1200.0
                                                         << 800.0 * 850 / 1200 << 850.0 << height;
        // A 2:1 page at height 850 gets width 1700, which is wider than the 1600 window. The box
        // is not clamped to W.
        QTest::newRow("fit-height wide page") << "fit-height" << 1600.0 << 1000.0 << 2000.0 << 1000.0 << 1700.0
                                              << 850.0 << height;
        QTest::newRow("full, wide page 2000x1000 on 1920x1080")
            << "full" << 1920.0 << 1080.0 << 2000.0 << 1000.0 << 1100.0 << 550.0 << contain;
        QTest::newRow("full, wide page on a small window")
            << "full" << 1000.0 << 700.0 << 1300.0 << 1000.0 << 600.0 << 600.0 / 1.3 << contain;
        // 650 × 975 keeps the page's 2:3 ratio. The row below, with W = 1200, gets the smaller 504
        // × 756.
        QTest::newRow("full, 800x1200 on 1920x1080 widened to 650")
            << "full" << 1920.0 << 1080.0 << 800.0 << 1200.0 << 650.0 << 975.0 << contain;
        QTest::newRow("full, 800x1200 on 1200x1080 (not above 1200: not widened)")
            << "full" << 1200.0 << 1080.0 << 800.0 << 1200.0 << 504.0 << 756.0 << contain;
        // The 2000-tall window still yields a height of 800. The width is 800 × 800 / 1200 ≈
        // 533.33.
        QTest::newRow("full, tall window caps h at 800")
            << "full" << 1000.0 << 2000.0 << 800.0 << 1200.0 << 800.0 * 800 / 1200 << 800.0 << contain;
        // A ratio of exactly 1 goes through the non-wide branch. Both sides are 756, which is 0.7
        // × 1080.
        QTest::newRow("full, square page (a = 1, not wide)")
            << "full" << 1920.0 << 1080.0 << 1000.0 << 1000.0 << 756.0 << 756.0 << contain;
        QTest::newRow("mobile-fit") << "mobile-fit" << 400.0 << 800.0 << 800.0 << 1200.0 << 400.0 << 600.0 << width;
        // Any mode string not in the table gives fit-width results: 1000 × 1200 / 800 = 1500.
        QTest::newRow("unknown mode behaves like fit-width")
            << "plein-ecran" << 1000.0 << 800.0 << 800.0 << 1200.0 << 1000.0 << 1500.0 << width;
        // Zero image sizes give a zero box. The fit column is then not checked (see the boxW test
        // below).
        QTest::newRow("no image size") << "fit-width" << 1000.0 << 800.0 << 0.0 << 0.0 << 0.0 << 0.0 << width;
    }
    void fitModeTable()
    {
        QFETCH(QString, mode);
        QFETCH(double, W);
        QFETCH(double, H);
        QFETCH(double, imageW);
        QFETCH(double, imageH);
        QFETCH(double, boxW);
        QFETCH(double, boxH);
        QFETCH(int, fit);
        const PageBox box = pageBox(mode, W, H, imageW, imageH);
        // The tolerance is needed because several expected sizes are non-integer quotients. On
        // failure the message prints the actual width.
        QVERIFY2(qAbs(box.width - boxW) < 1e-6, qPrintable(QString::number(box.width)));
        QVERIFY2(qAbs(box.height - boxH) < 1e-6, qPrintable(QString::number(box.height)));
        // The fit is only compared for non-empty boxes, so the fit column of the "no image size"
        // row is ignored.
        if (boxW > 0)
            QCOMPARE(int(box.fit), fit);
    }

    void zoomLimitsByMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::newRow("fit-width") << "fit-width" << 1.0 << 3.0;
        QTest::newRow("fit-height") << "fit-height" << 0.8 << 3.0;
        QTest::newRow("full") << "full" << 0.8 << 2.5;
        QTest::newRow("mobile-fit") << "mobile-fit" << 1.0 << 2.5;
        QTest::newRow("other") << "autre" << 1.0 << 3.0;
    }
    void zoomLimitsByMode()
    {
        QFETCH(QString, mode);
        QFETCH(double, min);
        QFETCH(double, max);
        const ZoomLimits z = zoomLimits(mode);
        QCOMPARE(z.minimum, min);
        QCOMPARE(z.maximum, max);
        // The overshoot bounds are 0.8 × minimum and 1.2 × maximum. For "full" that is 0.64 and
        // 3.0.
        QCOMPARE(z.overshootMinimum(), min * 0.8);
        QCOMPARE(z.overshootMaximum(), max * 1.2);
        // 10 lies above every maximum in the table and 0.1 below every minimum, so each row
        // exercises both ends of the clamp.
        QCOMPARE(z.clamp(10), max);
        QCOMPARE(z.clamp(0.1), min);
    }

    void fitModeNames()
    {
        QCOMPARE(fitModeName("fit-width"), QStringLiteral("Ajuster à la largeur"));
        QCOMPARE(fitModeName("fit-height"), QStringLiteral("Ajuster à la hauteur"));
        QCOMPARE(fitModeName("full"), QStringLiteral("Taille PC"));
        QCOMPARE(fitModeName("mobile-fit"), QStringLiteral("Mobile-fit"));
        QCOMPARE(fitModeName("original"), QStringLiteral("Mode par défaut"));
    }

    // The thresholds are strict: 600, 992 and their neighbours.
    void windowWidthRules_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("scrollbar");
        QTest::addColumn<bool>("clampSmooth"); // physics with smooth scrolling on
        // A negative width counts as unknown. It is not narrow, yet it shares the 8-pixel
        // scrollbar of the narrow rows while keeping 100 cache entries.
        QTest::newRow("unknown") << -1.0 << false << 3LL * 1024 * 1024 << 100 << 8 << false;
        QTest::newRow("500") << 500.0 << true << 3LL * 1024 * 1024 << 50 << 8 << false;
        QTest::newRow("599") << 599.0 << true << 3LL * 1024 * 1024 << 50 << 8 << false;
        // 600 is no longer narrow but still gets 50 entries and an 8-pixel scrollbar. The cache
        // and scrollbar switch only above 600, one step later than the narrow test.
        QTest::newRow("600") << 600.0 << false << 3LL * 1024 * 1024 << 50 << 8 << false;
        QTest::newRow("601") << 601.0 << false << 3LL * 1024 * 1024 << 100 << 12 << false;
        QTest::newRow("992") << 992.0 << false << 3LL * 1024 * 1024 << 100 << 12 << false;
        // Only above 992 does the decoded bound rise from 3 MiB to 4 MiB and smooth scrolling use
        // Clamp physics.
        QTest::newRow("993") << 993.0 << false << 4LL * 1024 * 1024 << 100 << 12 << true;
    }
    void windowWidthRules()
    {
        QFETCH(double, width);
        QFETCH(bool, narrow);
        QFETCH(qint64, bytes);
        QFETCH(int, entries);
        QFETCH(int, scrollbar);
        QFETCH(bool, clampSmooth);
        QCOMPARE(isNarrowWindow(width), narrow);
        // The default page size follows the narrow result alone: mobile-fit below 600, fit-width
        // otherwise.
        QCOMPARE(defaultPageSize(width), narrow ? kMobileFit : kFitWidth);
        QCOMPARE(decodedByteBound(width), bytes);
        QCOMPARE(memoryCacheEntries(width), entries);
        QCOMPARE(scrollbarThickness(width), scrollbar);
        QCOMPARE(scrollPhysics(width, true) == ScrollPhysics::Clamp, clampSmooth);
        // Without smooth scrolling the list always stops hard.
        QVERIFY(scrollPhysics(width, false) == ScrollPhysics::Clamp);
    }
};

// No application object is created, since every function tested here is pure computation.
QTEST_APPLESS_MAIN(TstPageSizing)
#include "tst_page_sizing.moc"
