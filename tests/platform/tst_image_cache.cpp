#include "async_test.h"
#include "fake_http_client.h"
#include "image_cache_writes.h"
#include "platform/chapter_archive.h"
#include "platform/image_cache.h"
#include "platform/image_provider.h"

#include <QQuickTextureFactory>

#include <QBuffer>
#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>
#include <QtTest>

using namespace kestrova;
using kestrova::test::await;
using kestrova::test::FakeHttpClient;

namespace {

QByteArray imageBytes(int w, int h, QColor color, const char* format)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return out;
}

QByteArray pngBytes(int w, int h, QColor color = Qt::red) { return imageBytes(w, h, color, "PNG"); }
// Bands are cut only from formats that decode a part of the image by themselves.
QByteArray jpegBytes(int w, int h) { return imageBytes(w, h, Qt::red, "JPG"); }

// A tall grey strip whose rows are numbered by their grey level: row y is level
// (y / 1000) * 5, so a band's content tells which rows it holds.
QByteArray tallJpeg(int w, int h)
{
    QImage img(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        memset(img.scanLine(y), (y / 1000) * 5 % 256, size_t(w));
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 90);
    return out;
}

// Limits what one image decode may allocate while alive (in MiB).
struct AllocationLimit {
    int previous = QImageReader::allocationLimit();
    explicit AllocationLimit(int mib) { QImageReader::setAllocationLimit(mib); }
    ~AllocationLimit() { QImageReader::setAllocationLimit(previous); }
};

// A chapter archive of the given pages, written as the downloads write them.
QString writeArchive(const QString& path, const QList<QByteArray>& pages)
{
    ChapterArchiveWriter writer(path);
    writer.open();
    for (const QByteArray& page : pages)
        writer.addPage(page);
    ComicInfo info;
    info.series = QStringLiteral("Essai");
    info.number = QStringLiteral("1");
    writer.commit(info);
    return path;
}

// Flips one byte inside the stored bytes of `page` in the archive file (entries are
// stored uncompressed): the directory stays readable, the page fails its checksum.
bool flipByteOf(const QString& archive, const QByteArray& page)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray all = file.readAll();
    const qsizetype at = all.indexOf(page.mid(page.size() / 2, 64));
    if (at < 0)
        return false;
    all[at] = char(all[at] ^ 0x5A);
    file.seek(0);
    return file.write(all) == all.size();
}

QCoro::Task<QList<QImage>> loadThrice(ImageCache& cache, QUrl url)
{
    // Start every load before any finishes.
    auto a = cache.load(url);
    auto b = cache.load(url);
    auto c = cache.load(url);
    QList<QImage> out;
    out.append(co_await a);
    out.append(co_await b);
    out.append(co_await c);
    co_return out;
}

} // namespace

class TstImageCache : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::shared_ptr<FakeHttpClient> m_http;
    int m_counter = 0;

    ImageCache::Options options()
    {
        ImageCache::Options o;
        o.diskFolder = m_dir.path() + QStringLiteral("/cache%1").arg(++m_counter);
        o.retryDelay = std::chrono::milliseconds(1);
        return o;
    }

private slots:
    void init()
    {
        m_http = std::make_shared<FakeHttpClient>();
        m_http->onJson(HttpMethod::Get, "https://img.test/page1.png", 200, pngBytes(800, 1200));
        m_http->onJson(HttpMethod::Get, "https://img.test/strip.png", 200, pngBytes(800, 6000));
        m_http->onJson(HttpMethod::Get, "https://img.test/missing.png", 404, "not found");
    }

    void concurrentViewsShareOneDownload()
    {
        m_http->setDelay(std::chrono::milliseconds(20));
        ImageCache cache(m_http, options());
        const auto images = await(loadThrice(cache, QUrl("https://img.test/page1.png")));
        QCOMPARE(images.size(), 3);
        for (const QImage& image : images)
            QCOMPARE(image.size(), QSize(800, 1200));
        QCOMPARE(m_http->requests().size(), size_t(1));
    }

    void memoryThenDiskThenNetwork()
    {
        ImageCache cache(m_http, options());
        const QUrl url("https://img.test/page1.png");
        await(cache.load(url));
        QVERIFY(test::waitForDiskWrites(cache));
        QVERIFY(cache.isOnDisk(url));
        // Memory hits hand out copies: the cached image stays intact.
        QCOMPARE(await(cache.load(url)).size(), QSize(800, 1200));
        QCOMPARE(await(cache.load(url)).size(), QSize(800, 1200));
        cache.clearMemory();
        QCOMPARE(await(cache.load(url)).size(), QSize(800, 1200)); // disk
        QCOMPARE(m_http->requests().size(), size_t(1));

        // Eviction removes the disk file and the memory entry: the next view downloads again.
        await(cache.evict(url));
        QVERIFY(!QFileInfo::exists(cache.diskPathFor(url)));
        QVERIFY(!cache.isInMemory(url, ImageCache::Options().defaultLimits));
        await(cache.load(url));
        QCOMPARE(m_http->requests().size(), size_t(2));

        // Evicted while its copy is still being written: no file is left, and the held
        // download no longer answers.
        await(cache.evict(url));
        cache.clearMemory();
        await(cache.load(url));
        await(cache.evict(url));
        QVERIFY(test::waitForDiskWrites(cache));
        QVERIFY(!QFileInfo::exists(cache.diskPathFor(url)));
        await(cache.load(url));
        QCOMPARE(m_http->requests().size(), size_t(4));
    }

    // Disk copies are written on a worker after the download has answered; a cache
    // destroyed meanwhile still puts them in place for the next start.
    void copiesPendingAtDestructionAreWritten()
    {
        const QUrl url("https://img.test/page1.png");
        const ImageCache::Options o = options();
        {
            ImageCache cache(m_http, o);
            await(cache.load(url));
        }
        ImageCache next(m_http, o);
        QVERIFY(next.isOnDisk(url));
        QCOMPARE(await(next.load(url)).size(), QSize(800, 1200));
        QCOMPARE(m_http->requests().size(), size_t(1));
    }

    void decodeBounds_data()
    {
        QTest::addColumn<int>("maxW");
        QTest::addColumn<int>("maxH");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("no bound") << 0 << 0 << qint64(0) << QSize(800, 6000);
        QTest::newRow("width bound") << 400 << 0 << qint64(0) << QSize(400, 3000);
        QTest::newRow("prefetch box 800x1200") << 800 << 1200 << qint64(0) << QSize(160, 1200);
        QTest::newRow("never scaled up") << 4000 << 20000 << qint64(0) << QSize(800, 6000);
    }
    void decodeBounds()
    {
        QFETCH(int, maxW);
        QFETCH(int, maxH);
        QFETCH(qint64, maxBytes);
        QFETCH(QSize, expected);
        const QImage img = ImageCache::decode(pngBytes(800, 6000), ImageDecodeLimits{maxW, maxH, maxBytes});
        QCOMPARE(img.size(), expected);
    }

    void byteBoundScalesProportionally()
    {
        const qint64 bound = 4LL * 1024 * 1024;
        const QImage img = ImageCache::decode(pngBytes(800, 6000), ImageDecodeLimits{0, 0, bound});
        QVERIFY(qint64(img.width()) * img.height() * 4 <= bound);
        QVERIFY(img.width() < 800);
        // Aspect ratio kept within rounding.
        QVERIFY(qAbs(double(img.height()) / img.width() - 7.5) < 0.05);
    }

    void undecodableBytesFail()
    {
        QVERIFY_THROWS_EXCEPTION(ImageLoadError, ImageCache::decode("<html>nope</html>", {}));
    }

    // A 200 whose body is no image (an error page, a cut file) fails, and is not kept:
    // once the site serves the image again, the next view shows it.
    void undecodableAnswerIsNotKept_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("whole image") << "load";
        QTest::newRow("band") << "band";
        QTest::newRow("header only") << "inspect";
    }
    void undecodableAnswerIsNotKept()
    {
        QFETCH(QString, how);
        ImageCache cache(m_http, options());
        const QUrl url("https://img.test/recovering.png");
        const auto view = [&] {
            if (how == QLatin1String("load"))
                return await(cache.load(url)).size();
            if (how == QLatin1String("band"))
                return await(cache.loadBand(url, QRect(0, 0, 10, 10), QSize(), nullptr)).size();
            return await(cache.inspect(url)).size;
        };
        bool recovered = false;
        m_http->on(HttpMethod::Get, url.toString(), [&](const HttpRequest&) {
            return recovered ? FakeHttpClient::response(200, jpegBytes(20, 30), "image/jpeg")
                             : FakeHttpClient::response(200, "<html>Service indisponible</html>", "image/png");
        });
        QVERIFY_THROWS_EXCEPTION(ImageLoadError, view());
        QVERIFY(test::waitForDiskWrites(cache));
        QVERIFY(!QFileInfo::exists(cache.diskPathFor(url)));
        QVERIFY_THROWS_EXCEPTION(ImageLoadError, view());
        QCOMPARE(m_http->requests().size(), size_t(2)); // asked again, not served from disk

        recovered = true;
        QVERIFY(view().isValid());
        QVERIFY(test::waitForDiskWrites(cache));
        QVERIFY(cache.isOnDisk(url));
    }

    void retriesTransientFailuresOnly()
    {
        int calls = 0;
        m_http->on(HttpMethod::Get, "https://img.test/flaky.png", [&](const HttpRequest&) {
            if (++calls < 4)
                throw HttpError::connection(QStringLiteral("Connection reset by peer"));
            return FakeHttpClient::response(200, pngBytes(10, 10), "image/png");
        });
        ImageCache cache(m_http, options());
        QVERIFY(await(cache.prefetch(QUrl("https://img.test/flaky.png"), {})));
        QCOMPARE(calls, 4); // the first attempt and three retries

        m_http->clearRequests();
        QVERIFY(!await(cache.prefetch(QUrl("https://img.test/missing.png"), {})));
        QCOMPARE(m_http->requests().size(), size_t(1)); // a 404 is not retried
    }

    void giveUpAfterThreeRetries()
    {
        int calls = 0;
        m_http->on(HttpMethod::Get, "https://img.test/down.png", [&](const HttpRequest&) -> HttpResponse {
            ++calls;
            throw HttpError::timeout(std::chrono::milliseconds(30000));
        });
        ImageCache cache(m_http, options());
        QVERIFY_THROWS_EXCEPTION(ImageLoadError, await(cache.load(QUrl("https://img.test/down.png"))));
        QCOMPARE(calls, 4);
    }

    void memoryEntryLimit()
    {
        ImageCache cache(m_http, options());
        for (int i = 0; i < 3; ++i)
            m_http->onJson(HttpMethod::Get, QStringLiteral("https://img.test/m%1.png").arg(i), 200, pngBytes(5, 5));
        cache.setMemoryMaxEntries(2);
        for (int i = 0; i < 3; ++i)
            await(cache.load(QUrl(QStringLiteral("https://img.test/m%1.png").arg(i))));
        QCOMPARE(cache.memoryEntryCount(), 2);
        QVERIFY(!cache.isInMemory(QUrl("https://img.test/m0.png"), ImageCache::Options().defaultLimits));
        cache.setMemoryMaxEntries(0);
        QCOMPARE(cache.memoryEntryCount(), 0);
    }

    void diskBoundEvictsLeastRecentlyUsed()
    {
        const QByteArray bytes = pngBytes(300, 300, Qt::blue);
        auto o = options();
        o.diskMaxBytes = bytes.size() * 2 + 10; // room for two files
        ImageCache cache(m_http, o);
        for (int i = 0; i < 3; ++i)
            m_http->onJson(HttpMethod::Get, QStringLiteral("https://img.test/d%1.png").arg(i), 200, bytes);
        await(cache.load(QUrl("https://img.test/d0.png")));
        await(cache.load(QUrl("https://img.test/d1.png")));
        QVERIFY(test::waitForDiskWrites(cache));
        // Make d0 the older file on disk, whatever the file system's time resolution.
        QFile f0(cache.diskPathFor(QUrl("https://img.test/d0.png")));
        QVERIFY(f0.open(QIODevice::ReadWrite));
        QVERIFY(f0.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        f0.close();
        await(cache.load(QUrl("https://img.test/d2.png")));
        QVERIFY(test::waitForDiskWrites(cache));
        QVERIFY(!cache.isOnDisk(QUrl("https://img.test/d0.png")));
        QVERIFY(cache.isOnDisk(QUrl("https://img.test/d1.png")));
        QVERIFY(cache.isOnDisk(QUrl("https://img.test/d2.png")));
        QVERIFY(cache.diskBytes() <= o.diskMaxBytes);
    }

    void qmlImagesLoadThroughTheCache()
    {
        ImageCache cache(m_http, options());
        CachedImageProvider provider(&cache);
        const QString id = QString::fromLatin1(QUrl::toPercentEncoding("https://img.test/strip.png"));

        // sourceSize bounds the decoded size.
        QQuickImageResponse* response = provider.requestImageResponse(id, QSize(200, 0));
        QSignalSpy done(response, &QQuickImageResponse::finished);
        QVERIFY(done.wait());
        QVERIFY(response->errorString().isEmpty());
        QQuickTextureFactory* factory = response->textureFactory();
        QCOMPARE(factory->image().size(), QSize(200, 1500));
        delete factory;
        delete response;

        // A failed download reaches the image as an error text.
        response = provider.requestImageResponse(
            QString::fromLatin1(QUrl::toPercentEncoding("https://img.test/missing.png")), QSize());
        QSignalSpy failed(response, &QQuickImageResponse::finished);
        QVERIFY(failed.wait());
        QVERIFY(response->errorString().contains(QStringLiteral("404")));
        delete response;
        QCOMPARE(cache.downloadCount(), 2);
    }

    // An 800 x 50,000 strip: its header gives the size without decoding; a band of rows
    // decodes on its own while the whole image could not even be allocated.
    void tallStripDecodesBandByBand()
    {
        const QByteArray bytes = tallJpeg(800, 50000);
        QTemporaryDir dir;
        const QString path = dir.filePath("strip");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        const ImageInfo info = ImageCache::readInfo(path, {});
        QCOMPARE(info.size, QSize(800, 50000));
        QVERIFY(info.canClip);

        AllocationLimit limit(16); // the whole strip needs 38 MiB even in grey
        QVERIFY(QImageReader(path).read().isNull());
        const QImage band = ImageCache::decodeBand(path, {}, QRect(0, 48690, 800, 1310), QSize());
        QCOMPARE(band.size(), QSize(800, 1310));
        // Row 48,690 is level 240, row 49,999 level 245.
        QVERIFY(qAbs(qGray(band.pixel(400, 0)) - 240) <= 3);
        QVERIFY(qAbs(qGray(band.pixel(400, 1309)) - 245) <= 3);
        // Scaled while decoding: half the width.
        const QImage half = ImageCache::decodeBand(QString(), bytes, QRect(0, 10000, 800, 1000), QSize(400, 500));
        QCOMPARE(half.size(), QSize(400, 500));
        QVERIFY(qAbs(qGray(half.pixel(200, 250)) - 50) <= 3);
        // A band outside the image is refused.
        QVERIFY_THROWS_EXCEPTION(ImageLoadError,
                                 ImageCache::decodeBand(path, {}, QRect(0, 49500, 800, 1000), QSize()));
    }

    // A format that cannot decode a part of the image is not decoded whole when it is
    // huge: it fails instead of filling the memory.
    void hugeImageWithoutBandsIsRefused()
    {
        QImage img(800, 30000, QImage::Format_Grayscale8);
        img.fill(100);
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        const ImageInfo info = ImageCache::readInfo(QString(), png);
        QCOMPARE(info.size, QSize(800, 30000));
        QVERIFY(!info.canClip);
        QVERIFY_THROWS_EXCEPTION(ImageLoadError, ImageCache::decode(png, ImageDecodeLimits{0, 0, 4LL * 1024 * 1024}));
        QVERIFY_THROWS_EXCEPTION(ImageLoadError, ImageCache::decodeBand(QString(), png, QRect(0, 0, 800, 30000),
                                                                        QSize(100, 3750)));
        // A smaller image of the same format is fine.
        QVERIFY(!ImageCache::decode(pngBytes(800, 6000), ImageDecodeLimits{0, 0, 4LL * 1024 * 1024}).isNull());
    }

    // Bands go through the caches like whole images: one download, the decoded band kept
    // in memory, every band of the address evicted with it.
    void bandsThroughTheCache()
    {
        m_http->onJson(HttpMethod::Get, "https://img.test/tall.jpg", 200, tallJpeg(400, 9000));
        ImageCache cache(m_http, options());
        const QUrl url("https://img.test/tall.jpg");
        const ImageInfo info = await(cache.inspect(url));
        QCOMPARE(info.size, QSize(400, 9000));
        QVERIFY(test::waitForDiskWrites(cache));
        QVERIFY(cache.isOnDisk(url));

        const QImage a = await(cache.loadBand(url, QRect(0, 0, 400, 2000), QSize()));
        const QImage b = await(cache.loadBand(url, QRect(0, 2000, 400, 2000), QSize(200, 1000)));
        QCOMPARE(a.size(), QSize(400, 2000));
        QCOMPARE(b.size(), QSize(200, 1000));
        QVERIFY(cache.isBandInMemory(url, QRect(0, 2000, 400, 2000), QSize(200, 1000)));
        QCOMPARE(cache.memoryEntryCount(), 2);
        QCOMPARE(cache.downloadCount(), 1);

        // A cancelled band is not decoded.
        auto cancelled = std::make_shared<std::atomic_bool>(true);
        QVERIFY_THROWS_EXCEPTION(ImageLoadError,
                                 await(cache.loadBand(url, QRect(0, 4000, 400, 2000), QSize(), cancelled)));
        QVERIFY(!cache.isBandInMemory(url, QRect(0, 4000, 400, 2000), QSize()));

        await(cache.evict(url));
        QCOMPARE(cache.memoryEntryCount(), 0);
        QCOMPARE(cache.memoryBytes(), 0);
        QVERIFY(!cache.isOnDisk(url));
    }

    // The memory cache keeps to its byte budget as well as to its entry count.
    void memoryByteBudget()
    {
        ImageCache cache(m_http, options());
        for (int i = 0; i < 4; ++i)
            m_http->onJson(HttpMethod::Get, QStringLiteral("https://img.test/b%1.png").arg(i), 200, pngBytes(100, 100));
        cache.setMemoryMaxBytes(100 * 100 * 4 * 2 + 10); // room for two
        for (int i = 0; i < 4; ++i)
            await(cache.load(QUrl(QStringLiteral("https://img.test/b%1.png").arg(i))));
        QCOMPARE(cache.memoryEntryCount(), 2);
        QVERIFY(cache.memoryBytes() <= cache.memoryMaxBytes());
        QVERIFY(cache.isInMemory(QUrl("https://img.test/b3.png"), ImageCache::Options().defaultLimits));
        QVERIFY(!cache.isInMemory(QUrl("https://img.test/b0.png"), ImageCache::Options().defaultLimits));
    }

    // QML asks for a band by its id; the id survives a round trip.
    void bandIdsThroughTheProvider()
    {
        m_http->onJson(HttpMethod::Get, "https://img.test/tall.jpg?v=2&x=a%20b", 200, tallJpeg(400, 6000));
        const QString url = QStringLiteral("https://img.test/tall.jpg?v=2&x=a%20b");
        const QString id = CachedImageProvider::bandId(url, QRect(0, 3000, 400, 1500), QSize(200, 750));
        const auto parsed = CachedImageProvider::parseBandId(id);
        QVERIFY(parsed);
        QCOMPARE(parsed->url, QUrl(url));
        QCOMPARE(parsed->clip, QRect(0, 3000, 400, 1500));
        QCOMPARE(parsed->decoded, QSize(200, 750));
        QVERIFY(!CachedImageProvider::parseBandId(QStringLiteral("band/1,2/3,4/x")));
        QVERIFY(!CachedImageProvider::parseBandId(QStringLiteral("band/0,0,-5,10/1,1/x")));

        ImageCache cache(m_http, options());
        CachedImageProvider provider(&cache);
        QQuickImageResponse* response = provider.requestImageResponse(id, QSize());
        QSignalSpy done(response, &QQuickImageResponse::finished);
        QVERIFY(done.wait());
        QVERIFY2(response->errorString().isEmpty(), qPrintable(response->errorString()));
        QQuickTextureFactory* factory = response->textureFactory();
        QCOMPARE(factory->image().size(), QSize(200, 750));
        delete factory;
        delete response;
    }

    // Pages of a downloaded chapter come from its archive: no request, no copy in the disk
    // cache, whole pages and bands of a tall strip decoded from the entry's bytes, each
    // entry read once however many bands are cut from it; QML reaches them by band id.
    void archivePagesReadFromTheArchive()
    {
        QTemporaryDir dir;
        const QByteArray small = pngBytes(300, 400, Qt::blue);
        const QByteArray strip = tallJpeg(400, 9000);
        // A folder name with a space and an accent: the address survives the round trip.
        const QString archive = writeArchive(dir.filePath(QStringLiteral("mes téléchargements/chapitre-0001.cbz")),
                                             {small, strip});
        ImageCache cache(m_http, options());
        cache.allowArchive(archive, 2);
        const QUrl first = ImageCache::archivePageUrl(archive, 0);
        const QUrl second = ImageCache::archivePageUrl(archive, 1);
        QCOMPARE(ImageCache::parseArchivePageUrl(QUrl(second.toString()))->path, QDir::cleanPath(archive));
        QCOMPARE(ImageCache::parseArchivePageUrl(second)->page, 1);

        const QImage whole = await(cache.load(first));
        QCOMPARE(whole.size(), QSize(300, 400));
        QCOMPARE(QColor(whole.pixel(10, 10)), QColor(Qt::blue));

        const ImageInfo info = await(cache.inspect(second));
        QCOMPARE(info.size, QSize(400, 9000));
        QVERIFY(info.canClip);
        const QImage band = await(cache.loadBand(second, QRect(0, 4000, 400, 2000), QSize()));
        QCOMPARE(band.size(), QSize(400, 2000));
        QVERIFY(qAbs(qGray(band.pixel(200, 0)) - 20) <= 3); // row 4,000: level 20
        const QImage scaled = await(cache.loadBand(second, QRect(0, 8000, 400, 1000), QSize(200, 500)));
        QCOMPARE(scaled.size(), QSize(200, 500));
        QVERIFY(cache.isBandInMemory(second, QRect(0, 4000, 400, 2000), QSize()));

        QCOMPARE(cache.archiveReadCount(), 2);
        QCOMPARE(cache.downloadCount(), 0);
        QCOMPARE(m_http->requests().size(), size_t(0));
        QVERIFY(!cache.isOnDisk(first));
        QVERIFY(!cache.isOnDisk(second));

        // Through the QML provider, as the reader's page view asks for a band.
        CachedImageProvider provider(&cache);
        const QString id = CachedImageProvider::bandId(second.toString(QUrl::FullyEncoded), QRect(0, 1000, 400, 1000),
                                                       QSize(100, 250));
        QQuickImageResponse* response = provider.requestImageResponse(id, QSize());
        QSignalSpy done(response, &QQuickImageResponse::finished);
        QVERIFY(done.wait());
        QVERIFY2(response->errorString().isEmpty(), qPrintable(response->errorString()));
        QQuickTextureFactory* factory = response->textureFactory();
        QCOMPARE(factory->image().size(), QSize(100, 250));
        delete factory;
        delete response;
        QCOMPARE(m_http->requests().size(), size_t(0));
    }

    // Archive addresses that do not name a page of an archive the reader allowed are
    // refused before anything is read: an address from outside cannot open any file.
    void archiveAddressesRefused_data()
    {
        QTest::addColumn<QString>("address"); // %1: the allowed archive, %2: another archive
        QTest::newRow("archive not allowed") << QStringLiteral("kestrova-archive://%2?page=0");
        QTest::newRow("page beyond the archive") << QStringLiteral("kestrova-archive://%1?page=2");
        QTest::newRow("negative page") << QStringLiteral("kestrova-archive://%1?page=-1");
        QTest::newRow("no page") << QStringLiteral("kestrova-archive://%1");
        QTest::newRow("page not a number") << QStringLiteral("kestrova-archive://%1?page=x");
        QTest::newRow("remote host") << QStringLiteral("kestrova-archive://serveur%1?page=0");
        QTest::newRow("relative path") << QStringLiteral("kestrova-archive:chapitre-0001.cbz?page=0");
        QTest::newRow("parent folder of the allowed one") << QStringLiteral("kestrova-archive://%1/../other.cbz?page=0");
    }

    void archiveAddressesRefused()
    {
        QFETCH(QString, address);
        QTemporaryDir dir;
        const QString allowed = writeArchive(dir.filePath(QStringLiteral("a/chapitre-0001.cbz")),
                                             {pngBytes(10, 10), pngBytes(10, 10)});
        const QString other = writeArchive(dir.filePath(QStringLiteral("a/other.cbz")), {pngBytes(10, 10)});
        ImageCache cache(m_http, options());
        cache.allowArchive(allowed, 2);
        QSignalSpy damaged(&cache, &ImageCache::archiveDamaged);
        const QUrl url(QString(address).replace(QStringLiteral("%1"), allowed).replace(QStringLiteral("%2"), other));
        QVERIFY_THROWS_EXCEPTION(ImageLoadError, await(cache.load(url)));
        QVERIFY_THROWS_EXCEPTION(ImageLoadError, await(cache.inspect(url)));
        QVERIFY_THROWS_EXCEPTION(ImageLoadError, await(cache.loadBand(url, QRect(0, 0, 10, 5), QSize())));
        QCOMPARE(cache.archiveReadCount(), 0);
        QCOMPARE(damaged.count(), 0);
        QCOMPARE(m_http->requests().size(), size_t(0));
        // The allowed archive itself reads, until it is forbidden again.
        QCOMPARE(await(cache.load(ImageCache::archivePageUrl(allowed, 1))).size(), QSize(10, 10));
        cache.forbidArchive(allowed);
        cache.clearMemory();
        QVERIFY_THROWS_EXCEPTION(ImageLoadError, await(cache.load(ImageCache::archivePageUrl(allowed, 1))));
    }

    // A page whose stored bytes were damaged after the download: the load fails with the
    // archive's problem and the damage is reported once per read; the other pages read.
    void damagedArchiveEntryReported()
    {
        QTemporaryDir dir;
        const QByteArray good = jpegBytes(200, 300);
        const QByteArray broken = tallJpeg(300, 4000);
        const QString archive = writeArchive(dir.filePath(QStringLiteral("chapitre-0002.cbz")), {good, broken});
        QVERIFY(flipByteOf(archive, broken));
        ImageCache cache(m_http, options());
        cache.allowArchive(archive, 2);
        QSignalSpy damaged(&cache, &ImageCache::archiveDamaged);

        try {
            await(cache.inspect(ImageCache::archivePageUrl(archive, 1)));
            QFAIL("a damaged entry was read");
        } catch (const ImageLoadError& e) {
            QVERIFY2(e.toString().startsWith(QStringLiteral("Archive endommagée: ")), qPrintable(e.toString()));
        }
        QCOMPARE(damaged.count(), 1);
        QCOMPARE(damaged.first().at(0).toString(), QDir::cleanPath(archive));
        QVERIFY(!damaged.first().at(1).toString().isEmpty());
        QCOMPARE(await(cache.load(ImageCache::archivePageUrl(archive, 0))).size(), QSize(200, 300));
        QCOMPARE(damaged.count(), 1);

        // The archive gone from the disk: reported as well.
        QVERIFY(QFile::remove(archive));
        QVERIFY_THROWS_EXCEPTION(ImageLoadError,
                                 await(cache.loadBand(ImageCache::archivePageUrl(archive, 1), QRect(0, 0, 300, 100),
                                                      QSize())));
        QCOMPARE(damaged.count(), 2);
        QCOMPARE(m_http->requests().size(), size_t(0));
    }

    void invalidAddressFails()
    {
        ImageCache cache(m_http, options());
        QVERIFY(!await(cache.prefetch(QUrl("not a url"), {})));
        QCOMPARE(m_http->requests().size(), size_t(0));
    }
};

QTEST_MAIN(TstImageCache)
#include "tst_image_cache.moc"
