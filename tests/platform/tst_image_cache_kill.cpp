// A process filling the image cache's disk folder, killed with SIGKILL at random moments:
// the next start must never serve a cut-off file as an image, must still find every image
// whose download had ended, and must clear the temporary files interrupted writes leave.
//
// The child (this executable started with --filler) downloads image n of a fake address
// space, one after another (each image is a pure function of n), under a disk bound small
// enough that old files are evicted as it goes, and prints "done <n>" once the image is in
// the cache. KESTROVA_IMAGE_CACHE_KILLS sets the number of kills (default 12);
// KESTROVA_IMAGE_CACHE_KILL_SEED replays a run.
#include "async_test.h"
#include "fake_http_client.h"
#include "image_cache_writes.h"
#include "platform/image_cache.h"
#include "platform/stray_files.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <random>

using namespace kestrova;
using kestrova::test::FakeHttpClient;

namespace {

const char* kFillerFlag = "--filler";
constexpr qint64 kDiskBound = 3LL * 1024 * 1024;

QString addressOf(qint64 n) { return QStringLiteral("https://img.kestrova.test/page-%1.png").arg(n); }

// Image n: noise (so that it does not compress) with n in its first pixel, about 200 KB.
QByteArray imageBytes(qint64 n)
{
    QImage image(256, 256, QImage::Format_RGB32);
    std::mt19937 rng{quint32(n)};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | (rng() & 0xffffffu);
    }
    image.setPixel(0, 0, 0xff000000u | quint32(n & 0xffffff));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ImageCache::Options cacheOptions(const QString& folder)
{
    ImageCache::Options o;
    o.diskFolder = folder;
    o.diskMaxBytes = kDiskBound;
    o.retries = 0;
    return o;
}

// Child: caches images from `argv[3]` on until killed.
int fillerMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto http = std::make_shared<FakeHttpClient>();
    http->on(HttpMethod::Get, QStringLiteral("https://img.kestrova.test/page-"), [](const HttpRequest& r) {
        const qint64 n = r.url.path().section(QLatin1Char('-'), 1).section(QLatin1Char('.'), 0, 0).toLongLong();
        return FakeHttpClient::response(200, imageBytes(n), "image/png");
    }, true);
    ImageCache cache(http, cacheOptions(QString::fromLocal8Bit(argv[2])));
    for (qint64 n = QByteArray(argv[3]).toLongLong();; ++n) {
        test::await(cache.inspect(QUrl(addressOf(n))));
        if (!test::waitForDiskWrites(cache))
            return 1;
        std::printf("done %lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    }
}

// Whether process `pid` has a file open in `dir` (a write under way). Linux only.
bool writingNow(qint64 pid, const QString& dir)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget().startsWith(dir + QLatin1Char('/')))
            return true;
    return false;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstImageCacheKill : public QObject {
    Q_OBJECT

private slots:
    void killedFillerLeavesOnlyWholeImages();
};

void TstImageCacheKill::killedFillerLeavesOnlyWholeImages()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("images"));
    const int kills = qEnvironmentVariableIsSet("KESTROVA_IMAGE_CACHE_KILLS")
                          ? qEnvironmentVariableIntValue("KESTROVA_IMAGE_CACHE_KILLS")
                          : 12;
    const quint32 seed = qEnvironmentVariableIsSet("KESTROVA_IMAGE_CACHE_KILL_SEED")
                             ? quint32(qEnvironmentVariableIntValue("KESTROVA_IMAGE_CACHE_KILL_SEED"))
                             : quint32(QDateTime::currentMSecsSinceEpoch());
    std::mt19937 rng(seed);

    // The disk name of every address handed out so far, and its image.
    QHash<QString, qint64> stepOfName;
    auto nameOf = [](qint64 n) {
        return QString::fromLatin1(
            QCryptographicHash::hash(QUrl(addressOf(n)).toString(QUrl::FullyEncoded).toUtf8(),
                                     QCryptographicHash::Sha256)
                .toHex());
    };

    qint64 lastDone = -1;
    qint64 next = 0;
    int duringWrite = 0;
    int leftovers = 0;
    for (int round = 0; round < kills; ++round) {
        const QString where = QStringLiteral("seed %1, kill %2: ").arg(seed).arg(round);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kFillerFlag), folder, QString::number(next)});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));

        QByteArray pending;
        auto readReports = [&] {
            pending += child.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QList<QByteArray> parts = pending.left(end).split(' ');
                pending.remove(0, end + 1);
                if (parts.size() == 2 && parts[0] == "done")
                    lastDone = std::max(lastDone, parts[1].toLongLong());
            }
        };
        const qint64 wanted = lastDone + 1 + qint64(rng() % 6);
        while (lastDone < wanted) {
            QVERIFY2(child.waitForReadyRead(30000), qPrintable(where + "the filler child stalled"));
            readReports();
        }
        // Anywhere (a random delay), or every other time as soon as a file is being written.
        bool writing = false;
        if (round % 2 == 0) {
            QThread::usleep(rng() % 20000);
            writing = writingNow(child.processId(), folder);
        } else {
            QElapsedTimer waited;
            waited.start();
            while (!(writing = writingNow(child.processId(), folder)) && waited.elapsed() < 2000)
                QThread::usleep(50);
        }
        duringWrite += writing ? 1 : 0;
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        readReports();
        for (qint64 n = next; n <= lastDone + 2; ++n)
            stepOfName.insert(nameOf(n), n);
        next = lastDone + 1;

        // Every file is a whole image of its own address, or a temporary file of a write.
        const QStringList files = QDir(folder).entryList(QDir::Files);
        for (const QString& name : files) {
            if (const auto it = stepOfName.constFind(name); it != stepOfName.cend()) {
                QVERIFY2(readAll(QDir(folder).filePath(name)) == imageBytes(*it),
                         qPrintable(where + QStringLiteral("the file of image %1 is not that image").arg(*it)));
            } else {
                QVERIFY2(name.size() == 71 && stepOfName.contains(name.left(64))
                             && isSaveFileTemporaryName(name, name.left(64)),
                         qPrintable(where + QStringLiteral("unexpected file %1").arg(name)));
                ++leftovers;
                // Aged as on a later day: the next start removes it.
                QFile aged(QDir(folder).filePath(name));
                QVERIFY(aged.open(QIODevice::ReadWrite));
                QVERIFY(aged.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                         QFileDevice::FileModificationTime));
            }
        }

        // The next start serves the last image whose download had ended from disk (the
        // network is gone) as that very image, and keeps no leftover.
        auto offline = std::make_shared<FakeHttpClient>();
        ImageCache after(offline, cacheOptions(folder));
        const QUrl last(addressOf(lastDone));
        QVERIFY2(after.isOnDisk(last), qPrintable(where + QStringLiteral("image %1 is gone").arg(lastDone)));
        const QImage served = test::await(after.load(last, ImageDecodeLimits{}));
        QCOMPARE(served, QImage::fromData(imageBytes(lastDone)).convertToFormat(served.format()));
        QVERIFY(offline->requests().empty());
        // The first image stored after the start makes the cache look over its folder.
        offline->onJson(HttpMethod::Get, addressOf(-1), 200, imageBytes(-1));
        QVERIFY(test::await(after.prefetch(QUrl(addressOf(-1)), ImageDecodeLimits{})));
        QVERIFY(test::waitForDiskWrites(after));
        stepOfName.insert(nameOf(-1), -1);
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            QVERIFY2(stepOfName.contains(name), qPrintable(where + name + QStringLiteral(" was left")));
    }
    qInfo("%d kills (seed %u), %d during a write, %lld images cached, %d temporary files cleared",
          kills, seed, duringWrite, static_cast<long long>(lastDone + 1), leftovers);
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], kFillerFlag) == 0)
        return fillerMain(argc, argv);
    // Long runs (many kills) go past QtTest's 5-minute limit of a test function: give them
    // 2 s a kill on top of it, unless a limit is set.
    if (qEnvironmentVariableIsSet("KESTROVA_IMAGE_CACHE_KILLS") && !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT",
                QByteArray::number(300000 + 2000LL * qEnvironmentVariableIntValue("KESTROVA_IMAGE_CACHE_KILLS")));
    QCoreApplication app(argc, argv);
    TstImageCacheKill tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_image_cache_kill.moc"
