// The page display against a scripted image server: pages are asked for only near the
// view, each page's height is reserved as soon as its size is known, the view stays
// put when pages above it change height, tall pages are drawn as bands near the view
// only, a failed page shows its error box and "Réessayer" loads it again, and the paged
// reader keeps the zoom within the fit mode's limits, shows spreads side by side in
// reading order and zooms them as a whole; a width-limited strip is centred and its
// pages decoded for the width shown.
#include "async_test.h"
#include "fake_http_client.h"
#include "platform/image_cache.h"
#include "reader/page_display.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QtTest>

using namespace kestrova;
using kestrova::test::FakeHttpClient;

namespace {

QByteArray jpeg(int w, int h)
{
    QImage img(w, h, QImage::Format_Grayscale8);
    img.fill(128);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 70);
    return out;
}

QString pageUrl(int i) { return QStringLiteral("https://img.test/p%1.jpg").arg(i); }

// The place of each page's first band (or placeholder) in a paged row list.
QMap<int, double> rowXByPage(const QList<PageItemRow>& rows)
{
    QMap<int, double> out;
    for (const PageItemRow& r : rows)
        if (!out.contains(r.page))
            out.insert(r.page, r.x);
    return out;
}

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    std::unique_ptr<ImageCache> cache;
    std::unique_ptr<PageDisplay> display;
    QMap<int, int> requests; // page -> downloads

    // Pages of the given pixel sizes.
    explicit Fixture(const QList<QSize>& sizes, const QString& direction = QStringLiteral("vertical"),
                     bool pageNumbers = false)
    {
        for (int i = 0; i < sizes.size(); ++i) {
            const QByteArray bytes = jpeg(sizes[i].width(), sizes[i].height());
            http->on(HttpMethod::Get, pageUrl(i), [this, i, bytes](const HttpRequest&) {
                ++requests[i];
                return FakeHttpClient::response(200, bytes, "image/jpeg");
            });
        }
        ImageCache::Options o;
        o.diskFolder = dir.path() + QStringLiteral("/images");
        o.retries = 0;
        cache = std::make_unique<ImageCache>(http, o);
        display = std::make_unique<PageDisplay>(cache.get());
        PageDisplay::Settings s;
        s.readingDirection = direction;
        s.pageSize = QStringLiteral("fit-width");
        s.showPageNumbers = pageNumbers;
        s.windowWidth = 1000;
        s.windowHeight = 800;
        display->setSettings(s);
        QStringList urls;
        for (int i = 0; i < sizes.size(); ++i)
            urls << pageUrl(i);
        display->setPages(urls);
    }

    ScrollController& scroll() { return *display->scroll(); }
    void attach(double offset = 0)
    {
        scroll().attach();
        scroll().report(offset, 800);
    }
    QStringList rowKeys(const PageItemsModel& m) const
    {
        QStringList keys;
        for (const PageItemRow& r : m.rows())
            keys << r.key;
        return keys;
    }
    bool allReady(QList<int> pages) const
    {
        for (int p : pages)
            if (display->loader().state(p).status != PageLoadState::Status::Ready)
                return false;
        return true;
    }
};

} // namespace

class TstPageDisplay : public QObject {
    Q_OBJECT

private slots:
    // Only the pages within two window heights of the view are asked for; before their
    // size is known they hold an estimated height, and then exactly their drawn height.
    void pagesLoadNearTheViewAndReserveTheirHeight()
    {
        Fixture f(QList<QSize>(12, QSize(800, 1200)));
        QAbstractItemModelTester tester(f.display->verticalItems(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(f.display->verticalItems(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(f.display->verticalItems(), &QAbstractItemModel::rowsRemoved);
        QVERIFY(f.display->verticalItems()->rows().isEmpty()); // no list on screen yet
        f.attach();
        // Estimate: a portrait page at fit-width, 1000 x 1500, after an 80 pixel spacer.
        QCOMPARE(f.display->layout().pageTop(1), 80.0 + 1500);
        // The view is 0..800, prepared up to 2400: pages 0 and 1.
        QCOMPARE(f.rowKeys(*f.display->verticalItems()), (QStringList{"0/loading", "1/loading"}));
        QTRY_VERIFY(f.allReady({0, 1}));
        QCOMPARE(f.requests.keys(), (QList<int>{0, 1}));
        QCOMPARE(f.rowKeys(*f.display->verticalItems()), (QStringList{"0/band/0", "1/band/0"}));
        // The views heard every row come and go.
        QVERIFY(removed.count() >= 1);
        QCOMPARE(f.display->verticalItems()->rowCount(), 2);
        int net = 0;
        for (const auto& args : inserted)
            net += args.at(2).toInt() - args.at(1).toInt() + 1;
        for (const auto& args : removed)
            net -= args.at(2).toInt() - args.at(1).toInt() + 1;
        QCOMPARE(net, 2);
        const PageItemRow band = f.display->verticalItems()->rows().first();
        QCOMPARE(band.height, 1500.0);
        QCOMPARE(band.width, 1000.0);
        QVERIFY(band.source.startsWith(QStringLiteral("image://kestrova/band/0,0,800,1200/800,1200/")));

        // A strip gets its own height once its header is read.
        Fixture strips({QSize(800, 6000), QSize(800, 1200)});
        strips.attach();
        QTRY_VERIFY(strips.allReady({0, 1}));
        QCOMPARE(strips.display->layout().pageHeight(0), 7500.0);
        QCOMPARE(strips.scroll().contentHeight(), 80.0 + 7500 + 1500 + 80);
    }

    // Pages above the view that change height move the view by the difference, so what
    // the user looks at does not jump.
    void viewStaysPutWhenPagesAboveChange()
    {
        Fixture f({QSize(800, 1200), QSize(800, 4000), QSize(800, 1200), QSize(800, 1200), QSize(800, 1200),
                   QSize(800, 1200)});
        f.attach(0);
        QTRY_VERIFY(f.allReady({0, 1}));
        // Page 1 is a strip (5000 tall); the others are estimated from what is known.
        QCOMPARE(f.display->layout().pageHeight(1), 5000.0);

        // The list applies every move it is asked for at once, as the QML list does.
        QObject::connect(&f.scroll(), &ScrollController::jumpRequested, &f.scroll(),
                         [&f](double offset) { f.scroll().report(offset, 800); });
        // Jump far down where page 1 is far above: pages 4 and 5 come in, and the
        // estimates of the pages between change as they do.
        const double y = f.display->layout().pageTop(4) + 100;
        f.scroll().report(y, 800);
        QTRY_VERIFY(f.allReady({4, 5}));
        QCOMPARE(f.scroll().offset() - f.display->layout().pageTop(4), 100.0);
        // Page 1 itself fails and becomes a 300-pixel error box: still in place.
        f.display->bandFailed(1, QStringLiteral("Image illisible"));
        QCOMPARE(f.display->layout().pageHeight(1), PageDisplay::kErrorHeight);
        QCOMPARE(f.scroll().offset() - f.display->layout().pageTop(4), 100.0);
    }

    // A tall strip is drawn as bands, and only the bands near the view exist.
    void tallStripBandsNearTheViewOnly()
    {
        Fixture f({QSize(400, 20000)});
        f.attach(0);
        QTRY_VERIFY(f.allReady({0}));
        // 400 x 20000 at fit-width 1000: drawn 1000 x 50000, decoded at 400 wide (its own width).
        QCOMPARE(f.display->layout().pageHeight(0), 50000.0);
        const QList<PageItemRow> rows = f.display->verticalItems()->rows();
        QVERIFY(!rows.isEmpty());
        double bottom = 0;
        for (const PageItemRow& r : rows) {
            QCOMPARE(r.kind, PageItemRow::Kind::Band);
            bottom = std::max(bottom, r.y + r.height);
        }
        // The bands reach past the prepared range (0 .. 2400) but not far.
        QVERIFY(bottom >= 2400);
        QVERIFY2(rows.size() <= 3, qPrintable(QString::number(rows.size())));

        // Far down the strip, the bands there replace the first ones.
        f.scroll().report(40000, 800);
        const QList<PageItemRow> later = f.display->verticalItems()->rows();
        for (const PageItemRow& r : later)
            QVERIFY(r.y + r.height >= 40000 - 1600 && r.y <= 40800 + 1600);
    }

    // A page whose image fails shows the 300-pixel error box; "Réessayer" downloads that
    // page again and only that page.
    void failedPageRetries()
    {
        QTemporaryDir dir;
        auto http = std::make_shared<FakeHttpClient>();
        bool down = true;
        int attempts = 0, others = 0;
        const QByteArray bytes = jpeg(800, 1200);
        http->on(HttpMethod::Get, pageUrl(1), [&](const HttpRequest&) {
            ++attempts;
            return down ? FakeHttpClient::response(404, "absent", "text/plain")
                        : FakeHttpClient::response(200, bytes, "image/jpeg");
        });
        for (int i : {0, 2})
            http->on(HttpMethod::Get, pageUrl(i), [&](const HttpRequest&) {
                ++others;
                return FakeHttpClient::response(200, bytes, "image/jpeg");
            });
        ImageCache::Options o;
        o.diskFolder = dir.path();
        ImageCache cache(http, o);
        PageDisplay display(&cache);
        PageDisplay::Settings s;
        s.windowWidth = 1000;
        s.windowHeight = 800;
        display.setSettings(s);
        display.setPages({pageUrl(0), pageUrl(1), pageUrl(2)});
        display.scroll()->attach();
        display.scroll()->report(1200, 800);

        QTRY_COMPARE(display.loader().state(1).status, PageLoadState::Status::Failed);
        QCOMPARE(attempts, 1); // a 404 is not retried
        QCOMPARE(display.layout().pageHeight(1), PageDisplay::kErrorHeight);
        const auto rows = display.verticalItems()->rows();
        const auto error = std::find_if(rows.begin(), rows.end(), [](const PageItemRow& r) { return r.key == "1/error"; });
        QVERIFY(error != rows.end());
        QCOMPARE(error->text, QStringLiteral("Erreur de chargement: Échec du téléchargement de l'image (HTTP 404)"));
        QCOMPARE(error->height, 300.0);

        QTRY_VERIFY(display.loader().state(0).status == PageLoadState::Status::Ready
                    && display.loader().state(2).status == PageLoadState::Status::Ready);
        const int othersBefore = others;
        down = false;
        display.retryPage(1);
        QTRY_COMPARE(display.loader().state(1).status, PageLoadState::Status::Ready);
        QCOMPARE(attempts, 2);
        QCOMPARE(others, othersBefore);
        QCOMPARE(display.layout().pageHeight(1), 1500.0);
    }

    void pageLabels()
    {
        Fixture f(QList<QSize>(2, QSize(800, 1200)), QStringLiteral("vertical"), true);
        f.attach();
        QTRY_VERIFY(f.allReady({0, 1}));
        QCOMPARE(f.rowKeys(*f.display->verticalItems()), (QStringList{"0/band/0", "0/label", "1/band/0", "1/label"}));
        QCOMPARE(f.display->verticalItems()->rows().at(1).text, QStringLiteral("Page 1/2"));
        QCOMPARE(f.display->verticalItems()->rows().at(1).y, 80.0 + 1500);
        QCOMPARE(f.display->layout().pageTop(1), 80.0 + 1500 + PageDisplay::kLabelHeight);
    }

    // The paged reader: one page; zoom within the fit mode's limits, overshooting during
    // a pinch and settling back; a new page starts unzoomed; the index stays within the
    // chapter.
    void pagedZoomLimits()
    {
        Fixture f(QList<QSize>(3, QSize(800, 1200)), QStringLiteral("ltr"));
        QVERIFY(f.requests.isEmpty()); // nothing is asked for before the view is on screen
        f.display->attachPagedView();
        QTRY_VERIFY(f.allReady({0}));
        QCOMPARE(f.display->pageWidth(), 1000.0);
        QCOMPARE(f.display->pageHeight(), 1500.0);
        QCOMPARE(f.requests.keys(), QList<int>{0});

        f.display->zoomBy(10, 500, 400);
        QCOMPARE(f.display->zoom(), 3.0);
        f.display->zoomBy(1.5, 500, 400, true); // pinch: up to 3 x 1.2
        QCOMPARE(f.display->zoom(), 3.6);
        f.display->endZoomGesture();
        QCOMPARE(f.display->zoom(), 3.0);
        QVERIFY(f.display->pageWiderThanView());
        f.display->zoomBy(0.01, 500, 400);
        QCOMPARE(f.display->zoom(), 1.0); // fit-width minimum

        PageDisplay::Settings s = f.display->settings();
        s.pageSize = QStringLiteral("fit-height");
        f.display->setSettings(s);
        f.display->zoomBy(0.01, 500, 400);
        QCOMPARE(f.display->zoom(), 0.8);
        f.display->zoomBy(0.5, 500, 400, true);
        QCOMPARE(f.display->zoom(), 0.64); // 0.8 x 0.8
        f.display->endZoomGesture();
        QCOMPARE(f.display->zoom(), 0.8);

        f.display->setCurrentPage(1);
        QCOMPARE(f.display->zoom(), 1.0);
        QCOMPARE(f.display->shownPage(), 1);
        f.display->setCurrentPage(99);
        QCOMPARE(f.display->shownPage(), 2);
        QTRY_VERIFY(f.allReady({2}));
        QCOMPARE(f.requests.keys(), (QList<int>{0, 1, 2}));
    }

    // Spreads on a 1600 x 900 window at fit-width: each portrait page is sized as in a
    // window half as wide (800 x 1200), the two side by side in reading order (the first
    // page read on the right in "rtl"); the cover stays alone; a wide page found on
    // loading stands alone across the window and the pairs after it move on.
    void spreadsSideBySide_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<double>("firstPageX");
        QTest::addColumn<double>("secondPageX");
        QTest::newRow("ltr") << "ltr" << 0.0 << 800.0;
        QTest::newRow("rtl") << "rtl" << 800.0 << 0.0;
    }
    void spreadsSideBySide()
    {
        QFETCH(QString, direction);
        QFETCH(double, firstPageX);
        QFETCH(double, secondPageX);
        const QSize portrait(800, 1200);
        Fixture f({portrait, portrait, portrait, QSize(1600, 1000), portrait, portrait}, direction);
        PageDisplay::Settings s = f.display->settings();
        s.windowWidth = 1600;
        s.windowHeight = 900;
        s.doublePage = QStringLiteral("auto");
        f.display->setSettings(s);
        QVERIFY(f.display->spreadsOn());
        f.display->attachPagedView();

        // The cover alone, at the size of one page of a spread, centred.
        QTRY_VERIFY(f.allReady({0}));
        QCOMPARE(f.display->spreadAt(0), (reader::Spread{0, 0}));
        QCOMPARE(f.display->pageWidth(), 800.0);
        QCOMPARE(f.display->pageX(), 400.0);

        f.display->setCurrentPage(1);
        QTRY_VERIFY(f.allReady({1, 2}));
        QCOMPARE(f.display->spreadAt(1), (reader::Spread{1, 2}));
        QCOMPARE(f.display->pageWidth(), 1600.0);
        QCOMPARE(f.display->pageHeight(), 1200.0);
        const QMap<int, double> x = rowXByPage(f.display->pageItems()->rows());
        QCOMPARE(x.keys(), (QList<int>{1, 2}));
        QCOMPARE(x.value(1), firstPageX);
        QCOMPARE(x.value(2), secondPageX);
        QCOMPARE(f.display->pageStatus(), QStringLiteral("ready"));

        // Zoom acts on the spread as a whole.
        f.display->zoomBy(2, 800, 450);
        QCOMPARE(f.display->pageContentWidth(), 3200.0);
        QVERIFY(f.display->pageWiderThanView());
        // Moving within the spread keeps the zoom; the next spread starts unzoomed.
        f.display->setCurrentPage(2);
        QCOMPARE(f.display->zoom(), 2.0);

        // Pages 3 and 4 look like a pair until page 3 turns out wide.
        f.display->setCurrentPage(3);
        QCOMPARE(f.display->zoom(), 1.0);
        QTRY_VERIFY(f.allReady({3}));
        QTRY_COMPARE(f.display->spreadAt(3), (reader::Spread{3, 3}));
        QCOMPARE(f.display->pageWidth(), 1600.0);
        QCOMPARE(f.display->pageHeight(), 1000.0);
        QCOMPARE(f.display->spreadAt(5), (reader::Spread{4, 5}));

        // Shifted by one page: the pairs before the wide page move, and back.
        f.display->toggleSpreadShift();
        QCOMPARE(f.display->spreads(), (QList<reader::Spread>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 5}}));
        f.display->toggleSpreadShift();
        QCOMPARE(f.display->spreadAt(1), (reader::Spread{1, 2}));

        // Single pages again when the window is no longer landscape enough.
        s.windowWidth = 1000;
        f.display->setSettings(s);
        QVERIFY(!f.display->spreadsOn());
        QCOMPARE(f.display->spreadAt(4), (reader::Spread{4, 4}));
    }

    // A new chapter starts unshifted.
    void newChapterDropsTheShift()
    {
        Fixture f(QList<QSize>(4, QSize(800, 1200)), QStringLiteral("ltr"));
        PageDisplay::Settings s = f.display->settings();
        s.doublePage = QStringLiteral("always");
        f.display->setSettings(s);
        f.display->toggleSpreadShift();
        QVERIFY(f.display->spreadShifted());
        f.display->setPages({pageUrl(0), pageUrl(1)});
        QVERIFY(!f.display->spreadShifted());
        QCOMPARE(f.display->spreads(), (QList<reader::Spread>{{0, 0}, {1, 1}}));
    }

    // A strip limited to 1000 in a 1600 window: centred (300 each side), its pages
    // drawn and decoded 1000 wide, not 1600; placeholders and labels as wide as the strip.
    void widthLimitedStrip()
    {
        Fixture f({QSize(2000, 2000), QSize(2000, 2000)}, QStringLiteral("vertical"), true);
        PageDisplay::Settings s = f.display->settings();
        s.windowWidth = 1600;
        s.windowHeight = 900;
        s.stripWidthLimit = 1000;
        f.display->setSettings(s);
        QCOMPARE(f.display->stripWidth(), 1000.0);
        QCOMPARE(f.display->stripX(), 300.0);
        f.attach();
        for (const PageItemRow& r : f.display->verticalItems()->rows()) {
            QCOMPARE(r.x, 300.0);
            QCOMPARE(r.width, 1000.0);
        }
        QTRY_VERIFY(f.allReady({0, 1}));
        QCOMPARE(f.display->layout().pageHeight(0), 1000.0);
        const PageItemRow band = f.display->verticalItems()->rows().first();
        QCOMPARE(band.kind, PageItemRow::Kind::Band);
        QCOMPARE(band.x, 300.0);
        QCOMPARE(band.width, 1000.0);
        // Decoded for 1000 shown pixels (the decoder rounds up a little), not for 1600.
        const QRegularExpressionMatch decoded =
            QRegularExpression(QStringLiteral("/0,0,2000,2000/(\\d+),(\\d+)/")).match(band.source);
        QVERIFY2(decoded.hasMatch(), qPrintable(band.source));
        QVERIFY2(decoded.captured(1).toInt() >= 1000 && decoded.captured(1).toInt() < 1100, qPrintable(band.source));

        // The paged reader never takes the vertical limit.
        s.readingDirection = QStringLiteral("ltr");
        f.display->setSettings(s);
        QCOMPARE(f.display->stripWidth(), 1600.0);
    }
};

QTEST_MAIN(TstPageDisplay)
#include "tst_page_display.moc"
