// The cover picture item: it loads once it has its size, draws the picture scaled to cover
// with its corners rounded, reports failures with their text, and ignores a load that
// finishes after its address changed.
#include "async_test.h"
#include "catalogue/cover_image.h"
#include "fake_http_client.h"
#include "platform/image_cache.h"

#include <QBuffer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

QByteArray pngBytes(int w, int h, QColor color)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

} // namespace

class TstCoverImage : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<FakeHttpClient> m_http = std::make_shared<FakeHttpClient>();
    // Shared with the cache built in initTestCase, so the routes, delays and request log set on
    // this fake apply to every fetch the cache makes.
    std::unique_ptr<ImageCache> m_cache;
    // Every item is parented to this window's content item, so the window must be shown and
    // exposed before any test makes one.
    std::unique_ptr<QQuickWindow> m_window;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loadsAtItsSizeAndDrawsRoundedCover();
    void failureCarriesItsText();
    void bundledPictureDecodedOnceOnTheWorker();
    void laterAddressWins();
    void drawingPreparedWithShade();
    void onlySlowLoadsCountAsSlow();
    void coverCrop_data();
    void coverCrop();

private:
    CoverImage* makeItem(QSizeF size);
};

void TstCoverImage::initTestCase()
{
    // The cache's disk folder sits in the test's temporary directory, and the same directory also
    // holds the local picture files written later.
    ImageCache::Options o;
    o.diskFolder = m_dir.path();
    // Retries are set to zero so that the 404 address is expected to end in Error after its one
    // answer.
    o.retries = 0;
    m_cache = std::make_unique<ImageCache>(m_http, o);
    // Installed as the shared instance, which the items use on their own; cleanupTestCase clears
    // it before the cache is destroyed.
    ImageCache::setInstance(m_cache.get());
    m_http->on(HttpMethod::Get, "https://covers.test/red.png",
               [](const HttpRequest&) { return FakeHttpClient::response(200, pngBytes(500, 700, Qt::red), "image/png"); });
    m_http->on(HttpMethod::Get, "https://covers.test/blue.png",
               [](const HttpRequest&) { return FakeHttpClient::response(200, pngBytes(400, 600, Qt::blue), "image/png"); });
    m_http->onJson(HttpMethod::Get, "https://covers.test/missing.png", 404, "{}");
    // Distinct addresses (each is loaded once, then kept in the cache's memory).
    for (const char* name : {"shade", "fast", "slow-one", "slow-two"})
        m_http->on(HttpMethod::Get, QStringLiteral("https://covers.test/%1.png").arg(QLatin1String(name)),
                   [](const HttpRequest&) { return FakeHttpClient::response(200, pngBytes(400, 600, Qt::blue), "image/png"); });
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(400, 400);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TstCoverImage::cleanupTestCase()
{
    // The window goes first, taking any items still parented to it, and the instance is cleared
    // before the cache it points to is freed.
    m_window.reset();
    ImageCache::setInstance(nullptr);
    m_cache.reset();
}

CoverImage* TstCoverImage::makeItem(QSizeF size)
{
    // Parented to the content item, so an item left behind by a failed check is still freed with
    // the window.
    auto* item = new CoverImage(m_window->contentItem());
    item->setSize(size);
    return item;
}

void TstCoverImage::loadsAtItsSizeAndDrawsRoundedCover()
{
    CoverImage* item = makeItem(QSizeF(100, 150));
    item->setRadius(8);
    item->setRoundBottom(false);
    item->setSource("https://covers.test/red.png");
    // The item already has its size, so setting the source starts the load at once and the status
    // is Loading without waiting.
    QCOMPARE(item->status(), CoverImage::Status::Loading);
    QTRY_COMPARE(item->status(), CoverImage::Status::Ready);
    // Decoded no wider than the item.
    QCOMPARE(item->image().width(), 100);
    // compose takes the picture, the target size, the radius and the round-bottom flag. With a
    // radius of 8, pixel (0,0) lies in the cut top-left corner. Pixel (0,149) stays opaque because
    // the bottom is square, and the centre shows the red picture.
    const QImage drawn = CoverImage::compose(item->image(), QSize(100, 150), 8, false);
    QCOMPARE(drawn.size(), QSize(100, 150));
    QCOMPARE(qAlpha(drawn.pixel(0, 0)), 0);          // rounded top corner
    QCOMPARE(qAlpha(drawn.pixel(0, 149)), 255);      // square bottom corner
    QCOMPARE(QColor(drawn.pixel(50, 75)), QColor(Qt::red));
    delete item;
}

void TstCoverImage::failureCarriesItsText()
{
    CoverImage* item = makeItem(QSizeF(100, 150));
    item->setSource("https://covers.test/missing.png");
    QTRY_COMPARE(item->status(), CoverImage::Status::Error);
    QVERIFY(!item->errorString().isEmpty());
    // Clearing the source goes back to Null at once, with no wait for any worker.
    item->setSource(QString());
    QCOMPARE(item->status(), CoverImage::Status::Null);
    delete item;
}

// A picture shipped with the application (a resource or a local file) is decoded on the
// worker the first time, without the network; a second item with it gets the same picture,
// and a local file replaced since is read again.
void TstCoverImage::bundledPictureDecodedOnceOnTheWorker()
{
    const QString path = m_dir.filePath("logo.png");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pngBytes(64, 64, Qt::green));
    file.close();
    // A file with text in place of a picture, used to check that a decode failure names the file.
    const QString broken = m_dir.filePath("broken.png");
    QFile brokenFile(broken);
    QVERIFY(brokenFile.open(QIODevice::WriteOnly));
    brokenFile.write("not a picture");
    brokenFile.close();
    // The request count taken here must be unchanged at the end: local pictures never go through
    // the HTTP client.
    const size_t requestsBefore = m_http->requests().size();

    CoverImage* first = makeItem(QSizeF(32, 32));
    first->setSource(QUrl::fromLocalFile(path).toString());
    QCOMPARE(first->status(), CoverImage::Status::Loading);
    QTRY_COMPARE(first->status(), CoverImage::Status::Ready);
    QCOMPARE(QColor(first->image().pixel(5, 5)), QColor(Qt::green));

    CoverImage* second = makeItem(QSizeF(32, 32));
    second->setSource(QUrl::fromLocalFile(path).toString());
    QTRY_COMPARE(second->status(), CoverImage::Status::Ready);
    // An equal cacheKey means both items hold the same image data, so the second item did not
    // decode it again.
    QCOMPARE(second->image().cacheKey(), first->image().cacheKey()); // the same decoded picture

    // The file replaced: read again, not the kept picture.
    QFile replaced(path);
    QVERIFY(replaced.open(QIODevice::WriteOnly | QIODevice::Truncate));
    replaced.write(pngBytes(48, 48, Qt::magenta));
    // The modification time is moved 5 seconds ahead, so the rewrite counts as a change even when
    // it falls within the same second as the first write.
    QVERIFY(replaced.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    replaced.close();
    CoverImage* third = makeItem(QSizeF(32, 32));
    third->setSource(QUrl::fromLocalFile(path).toString());
    QTRY_COMPARE(third->status(), CoverImage::Status::Ready);
    QCOMPARE(QColor(third->image().pixel(5, 5)), QColor(Qt::magenta));

    CoverImage* bad = makeItem(QSizeF(32, 32));
    bad->setSource(QUrl::fromLocalFile(broken).toString());
    QTRY_COMPARE(bad->status(), CoverImage::Status::Error);
    QVERIFY(bad->errorString().contains("broken.png"));
    QCOMPARE(m_http->requests().size(), requestsBefore);
    delete first;
    delete second;
    delete third;
    delete bad;
}

void TstCoverImage::laterAddressWins()
{
    // The delay applies only to the request made while it is set. Red answers after 30 ms and blue
    // answers at once. The query string keeps the address apart from the red.png an earlier test
    // already loaded.
    m_http->setDelay(std::chrono::milliseconds(30));
    CoverImage* item = makeItem(QSizeF(80, 120));
    item->setSource("https://covers.test/red.png?slow");
    m_http->setDelay(std::chrono::milliseconds(0));
    item->setSource("https://covers.test/blue.png");
    QTRY_COMPARE(item->status(), CoverImage::Status::Ready);
    // Waiting 60 ms, twice the delay, lets the stale red answer arrive. The checks below show it
    // did not replace blue.
    QTest::qWait(60); // the first answer has come and gone
    QCOMPARE(item->source(), QString("https://covers.test/blue.png"));
    QCOMPARE(QColor(item->image().pixel(10, 10)), QColor(Qt::blue));
    delete item;
}

void TstCoverImage::drawingPreparedWithShade()
{
    CoverImage* item = makeItem(QSizeF(100, 150));
    item->setRadius(8);
    item->setRoundBottom(false);
    item->setShade(60);
    item->setSource("https://covers.test/shade.png");
    QTRY_COMPARE(item->status(), CoverImage::Status::Ready);
    // Drawn by the time it is ready, at the item's size: rounded top, the band at the bottom.
    const QImage drawn = item->composed();
    QCOMPARE(drawn.size(), QSize(100, 150));
    QCOMPARE(qAlpha(drawn.pixel(0, 0)), 0);
    QCOMPARE(QColor(drawn.pixel(50, 50)), QColor(Qt::blue));
    const QColor bottom(drawn.pixel(50, 149));
    // Shade darkens the bottom: full blue (255) must drop below 110 while staying opaque.
    QVERIFY2(bottom.blue() < 110 && bottom.alpha() == 255, qPrintable(bottom.name(QColor::HexArgb)));
    QCOMPARE(QColor(drawn.pixel(50, 85)), QColor(Qt::blue)); // above the band
    delete item;
}

void TstCoverImage::onlySlowLoadsCountAsSlow()
{
    CoverImage* item = makeItem(QSizeF(80, 120));
    QSignalSpy slow(item, &CoverImage::slowLoadingChanged);
    item->setSource("https://covers.test/fast.png");
    QTRY_COMPARE(item->status(), CoverImage::Status::Ready);
    QCOMPARE(slow.size(), 0);

    // The delay holds for the requests made until it is lifted.
    m_http->setDelay(std::chrono::milliseconds(CoverImage::kSlowLoadingMs * 3));
    item->setSource("https://covers.test/slow-one.png");
    QTRY_VERIFY(item->isSlowLoading());
    // Another address: its own wait starts, not slow yet.
    item->setSource("https://covers.test/slow-two.png");
    // The flag drops at once when the address changes, and the new address then waits out its own
    // threshold.
    QVERIFY(!item->isSlowLoading());
    QTRY_VERIFY(item->isSlowLoading());
    // slow-two was requested under the delay, so it is still slow; once it answers, Ready also
    // clears the flag.
    m_http->setDelay(std::chrono::milliseconds(0));
    QTRY_COMPARE(item->status(), CoverImage::Status::Ready);
    QVERIFY(!item->isSlowLoading());
    delete item;
}

// The rows give the part of the picture that fills the box at the box's shape, centred.
void TstCoverImage::coverCrop_data()
{
    QTest::addColumn<QSizeF>("image");
    QTest::addColumn<QSizeF>("box");
    QTest::addColumn<QRectF>("shown");
    QTest::newRow("taller picture: top and bottom cut")
        << QSizeF(100, 200) << QSizeF(100, 100) << QRectF(0, 50, 100, 100);
    // 300x100 into a square box keeps 100x100, starting at x = (300-100)/2 = 100.
    QTest::newRow("wider picture: sides cut") << QSizeF(300, 100) << QSizeF(100, 100) << QRectF(100, 0, 100, 100);
    // 60x90 and 120x180 are both 2:3, so the whole picture is shown even though the box is larger.
    QTest::newRow("same shape: all of it") << QSizeF(60, 90) << QSizeF(120, 180) << QRectF(0, 0, 60, 90);
}

void TstCoverImage::coverCrop()
{
    QFETCH(QSizeF, image);
    QFETCH(QSizeF, box);
    QFETCH(QRectF, shown);
    QCOMPARE(CoverImage::coverSourceRect(image, box), shown);
}

QTEST_MAIN(TstCoverImage)
#include "tst_cover_image.moc"
