// Band plans: every band within the byte bound, the bands covering the image's rows
// exactly once, top to bottom, drawn one under the other in the page's box; small pages
// and formats that cannot clip are one picture.
#include "reader/page_bands.h"

#include <QtTest>

using namespace kestrova::reader;

Q_DECLARE_METATYPE(QSizeF)

class TstPageBands : public QObject {
    Q_OBJECT

private slots:
    void plans_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSizeF>("box");
        QTest::addColumn<double>("dpr");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<bool>("canClip");
        QTest::addColumn<int>("bands");
        QTest::addColumn<int>("decodedWidth");

        // At 4 bytes a pixel, an 800-wide decode fits 4 MiB / 3200 = 1310 rows a band, so the
        // 800x6000 strip needs ceil(6000 / 1310) = 5 bands and the 800x50000 strip needs 39.
        const qint64 mib4 = 4LL * 1024 * 1024, mib3 = 3LL * 1024 * 1024;
        QTest::newRow("manga page fits in one band") << QSize(800, 1200) << QSizeF(1920, 2880) << 1.0 << mib4 << true
                                                     << 1 << 800;
        // A 300-wide box gives decodedWidthFor(300, 1, 800) = 320, the next multiple of 64.
        QTest::newRow("manga page shrunk to a small box") << QSize(800, 1200) << QSizeF(300, 450) << 1.0 << mib3
                                                          << true << 1 << 320;
        QTest::newRow("strip 800x6000 at fit-width 1920") << QSize(800, 6000) << QSizeF(1920, 14400) << 1.0 << mib4
                                                          << true << 5 << 800;
        // Width 400 rounds up to 448, scale 0.56, so 6000 source rows decode to 3360 rows. At 1792
        // bytes a row, 3 MiB holds 1755 rows, which gives 2 bands.
        QTest::newRow("strip 800x6000 on a narrow window") << QSize(800, 6000) << QSizeF(400, 3000) << 1.0 << mib3
                                                           << true << 2 << 448;
        QTest::newRow("strip 800x50000") << QSize(800, 50000) << QSizeF(1920, 120000) << 1.0 << mib4 << true << 39
                                         << 800;
        // Device pixels are 700 × 2 = 1400, which rounds to 1408 (scale 0.88). The 10560 decoded
        // rows, at 744 rows per 4 MiB, need 15 bands.
        QTest::newRow("strip at device pixel ratio 2") << QSize(1600, 12000) << QSizeF(700, 5250) << 2.0 << mib4
                                                       << true << 15 << 1408;
        QTest::newRow("format that cannot clip: one scaled picture")
            << QSize(800, 50000) << QSizeF(1920, 120000) << 1.0 << mib4 << false << 1 << 0;
        QTest::newRow("no size") << QSize() << QSizeF(100, 100) << 1.0 << mib4 << true << 0 << 0;
    }
    void plans()
    {
        QFETCH(QSize, image);
        QFETCH(QSizeF, box);
        QFETCH(double, dpr);
        QFETCH(qint64, bound);
        QFETCH(bool, canClip);
        QFETCH(int, bands);
        QFETCH(int, decodedWidth);

        BandRequest r;
        r.image = image;
        r.box = box;
        r.devicePixelRatio = dpr;
        r.byteBound = bound;
        r.canClip = canClip;
        const QList<PageBand> plan = planBands(r);
        QCOMPARE(plan.size(), bands);
        if (plan.isEmpty())
            return;

        // The rows consumed and the box offset reached so far. Each band must start exactly where
        // the previous one ended, in both the source and the box.
        int row = 0;
        double top = 0;
        for (const PageBand& b : plan) {
            // Within the bound and the texture limit.
            QVERIFY2(qint64(b.decoded.width()) * b.decoded.height() * 4 <= bound,
                     qPrintable(QStringLiteral("%1x%2").arg(b.decoded.width()).arg(b.decoded.height())));
            QVERIFY(b.decoded.height() <= r.maxBandRows);
            // Contiguous rows of the full width, and contiguous places in the box.
            QCOMPARE(b.source.x(), 0);
            QCOMPARE(b.source.width(), image.width());
            QCOMPARE(b.source.y(), row);
            QVERIFY(b.source.height() > 0);
            QVERIFY(qAbs(b.top - top) < 1e-6);
            // A band's drawn height is the box height times its share of the source rows, so the
            // drawn heights add up to the box height.
            QVERIFY(qAbs(b.height - box.height() * b.source.height() / image.height()) < 1e-6);
            row += b.source.height();
            top += b.height;
            if (decodedWidth > 0)
                QCOMPARE(b.decoded.width(), decodedWidth);
        }
        // The bands together must cover every source row and fill the box with no gap or overlap.
        QCOMPARE(row, image.height());
        QVERIFY(qAbs(top - box.height()) < 1e-6);
        if (!canClip) {
            QVERIFY(plan.first().decoded.width() < image.width()); // shrunk to the bound
            return;
        }
        // Every band of a page has the same decoded scale (within a row of rounding).
        const double scale = double(plan.first().decoded.width()) / image.width();
        for (const PageBand& b : plan)
            QVERIFY(qAbs(b.decoded.height() - b.source.height() * scale) <= 1.0);
    }

    void decodedWidth_data()
    {
        QTest::addColumn<double>("box");
        QTest::addColumn<double>("dpr");
        QTest::addColumn<int>("image");
        QTest::addColumn<int>("expected");
        QTest::newRow("never wider than the image") << 1920.0 << 1.0 << 800 << 800;
        // 300 lies between 256 and 320, so it rounds up to 5 × 64.
        QTest::newRow("rounded up to 64") << 300.0 << 1.0 << 800 << 320;
        // 300 at ratio 2 is 600 device pixels, which rounds up to 640.
        QTest::newRow("device pixels") << 300.0 << 2.0 << 2000 << 640;
        QTest::newRow("exact multiple") << 640.0 << 1.0 << 2000 << 640;
        QTest::newRow("no image") << 300.0 << 1.0 << 0 << 0;
    }
    void decodedWidth()
    {
        QFETCH(double, box);
        QFETCH(double, dpr);
        QFETCH(int, image);
        QFETCH(int, expected);
        QCOMPARE(decodedWidthFor(box, dpr, image), expected);
    }
};

// Runs with no application object, so planning and width rounding need no GUI.
QTEST_APPLESS_MAIN(TstPageBands)
#include "tst_page_bands.moc"
