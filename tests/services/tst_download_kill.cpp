// A process downloading chapters, killed with SIGKILL at random moments (half of the
// time while it has a temporary archive open): at each next start the queue is whole,
// nothing is left running, no temporary archive remains, every chapter the child had
// reported finished is still finished, and every archive in the folder is whole. The
// last child then finishes the queue.
//
// The child (this executable started with --downloader) serves its chapters from a
// scripted client (each page a pure function of its number) and prints "done <chapter>"
// once a finished chapter is saved. KESTROVA_DOWNLOAD_KILLS sets the number of kills
// (default 8); KESTROVA_DOWNLOAD_KILL_SEED replays a run.
#include "async_test.h"
#include "fake_http_client.h"
#include "platform/chapter_archive.h"
#include "platform/log.h"
#include "services/download_queue.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <random>

using namespace kestrova;
using kestrova::test::FakeHttpClient;

namespace {

const char* kChildFlag = "--downloader";
constexpr int kChapters = 6;
constexpr int kPages = 16;
const QString kSite = QStringLiteral("https://scans.kestrova.test");

// Page p: noise, so that it does not compress, with p in its first pixel; about 100 KB.
QByteArray pageBytes(int p)
{
    QImage image(180, 180, QImage::Format_RGB32);
    std::mt19937 rng{quint32(p)};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | (rng() & 0xffffffu);
    }
    image.setPixel(0, 0, 0xff000000u | quint32(p));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

DownloadQueue::Options queueOptions(const QString& folder)
{
    DownloadQueue::Options o;
    o.folder = folder;
    o.minFreeBytes = 0;
    o.retry.backoff = std::chrono::milliseconds(10);
    return o;
}

BuildConfig siteConfig()
{
    BuildConfig c = BuildConfig::defaults();
    c.primaryBase = kSite;
    c.primaryHost = QStringLiteral("scans.kestrova.test");
    return c;
}

// Child: downloads every chapter until killed; exits 0 once all are finished.
int childMain(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    setLogToStderr(false);
    const QString root = QString::fromLocal8Bit(argv[2]);
    QList<QByteArray> pages;
    for (int p = 1; p <= kPages; ++p)
        pages << pageBytes(p);
    auto http = std::make_shared<FakeHttpClient>();
    http->setDelay(std::chrono::milliseconds(40));
    for (int c = 1; c <= kChapters; ++c) {
        QByteArray html = "<html><body>";
        for (int p = 1; p <= kPages; ++p)
            html += "<img class=\"chapter-img\" src=\"" + kSite.toUtf8() + "/img/" + QByteArray::number(p) + ".png\">";
        html += "</body></html>";
        http->on(HttpMethod::Get, kSite + QStringLiteral("/manga/w/chapitre/%1").arg(c), [html](const HttpRequest&) {
            return FakeHttpClient::response(200, html, "text/html");
        });
    }
    http->on(HttpMethod::Get, kSite + QStringLiteral("/img/"), [pages](const HttpRequest& r) {
        const int p = r.url.path().section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0).toInt();
        return FakeHttpClient::response(200, pages.value(p - 1), "image/png");
    }, true);

    auto store = std::make_shared<JsonFilePreferenceStore>(root + QStringLiteral("/downloads.json"));
    DownloadQueue queue(store, [http] { return http; }, siteConfig(), queueOptions(root + QStringLiteral("/downloads")));
    const auto allDone = [&queue] {
        const auto entries = queue.entries();
        return entries.size() == kChapters && std::all_of(entries.begin(), entries.end(), [](const DownloadEntry& e) {
                   return e.state == DownloadState::Done;
               });
    };
    QObject::connect(&queue, &DownloadQueue::entryChanged, &app, [&](const QString& slug, int chapter) {
        if (!queue.isDownloaded(slug, chapter))
            return;
        store->flush(); // reported only once it is saved
        std::printf("done %d\n", chapter);
        std::fflush(stdout);
        if (allDone())
            app.exit(0);
    });
    for (int c = 1; c <= kChapters; ++c) {
        DownloadRequest r;
        r.slug = QStringLiteral("w");
        r.chapter = c;
        r.workTitle = QStringLiteral("W");
        r.chapterUrlPattern = kSite + QStringLiteral("/manga/w/chapitre/{chapter}");
        queue.enqueue(r); // already queued after the first run: refused, nothing changes
    }
    queue.start();
    if (allDone())
        return 0;
    return app.exec();
}

// Whether process `pid` has a temporary archive open. Linux only.
bool writingArchive(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget().endsWith(QStringLiteral(".cbz.part")))
            return true;
    return false;
}

} // namespace

class TstDownloadKill : public QObject {
    Q_OBJECT

private slots:
    void killedDownloaderLeavesAWholeQueue();
};

void TstDownloadKill::killedDownloaderLeavesAWholeQueue()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    const QString folder = root + QStringLiteral("/downloads");
    const int kills = qEnvironmentVariableIsSet("KESTROVA_DOWNLOAD_KILLS")
                          ? qEnvironmentVariableIntValue("KESTROVA_DOWNLOAD_KILLS")
                          : 8;
    const quint32 seed = qEnvironmentVariableIsSet("KESTROVA_DOWNLOAD_KILL_SEED")
                             ? quint32(qEnvironmentVariableIntValue("KESTROVA_DOWNLOAD_KILL_SEED"))
                             : quint32(QDateTime::currentMSecsSinceEpoch());
    std::mt19937 rng(seed);
    QList<QByteArray> pages;
    for (int p = 1; p <= kPages; ++p)
        pages << pageBytes(p);

    QSet<int> reported;
    int duringWrite = 0;
    int killed = 0;
    bool finished = false;
    for (int round = 0; round <= kills && !finished; ++round) {
        const QString where = QStringLiteral("seed %1, run %2: ").arg(seed).arg(round);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag), root});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        QByteArray pending;
        const auto readReports = [&] {
            pending += child.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QList<QByteArray> parts = pending.left(end).split(' ');
                pending.remove(0, end + 1);
                if (parts.size() == 2 && parts[0] == "done")
                    reported.insert(parts[1].toInt());
            }
        };

        if (round == kills) {
            // The last run goes to the end.
            QVERIFY2(child.waitForFinished(120000), qPrintable(where + "the last child did not finish"));
            readReports();
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            finished = true;
        } else {
            bool writing = false;
            if (round % 2 == 0) {
                QThread::usleep(100000 + rng() % 400000);
                writing = writingArchive(child.processId());
            } else {
                QElapsedTimer waited;
                waited.start();
                while (!(writing = writingArchive(child.processId())) && waited.elapsed() < 5000
                       && child.state() == QProcess::Running)
                    QThread::usleep(200 + rng() % 2000);
            }
            duringWrite += writing ? 1 : 0;
            child.kill();
            QVERIFY(child.waitForFinished(30000));
            readReports();
            if (child.exitStatus() == QProcess::NormalExit)
                finished = true; // it finished before the kill
            else
                ++killed;
        }

        // Every archive in the folder is whole; the rest are temporary archives.
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.endsWith(QStringLiteral(".part")))
                continue;
            const ChapterArchiveReader reader(path);
            QVERIFY2(reader.status() == ChapterArchiveReader::Status::Ok && !reader.verify(),
                     qPrintable(where + path + QStringLiteral(" is not whole: ") + reader.problem()));
            QCOMPARE(reader.pageCount(), kPages);
            for (int p = 0; p < kPages; ++p)
                QVERIFY2(reader.readPage(p) == pages.at(p), qPrintable(where + path));
        }

        // The next start: the queue whole, nothing running, no temporary archive, every
        // reported chapter finished with its archive.
        auto store = std::make_shared<JsonFilePreferenceStore>(root + QStringLiteral("/downloads.json"));
        DownloadQueue queue(store, {}, siteConfig(), queueOptions(folder));
        const QList<DownloadEntry> entries = queue.entries();
        QVERIFY2(entries.size() == kChapters || (round == 0 && entries.isEmpty()),
                 qPrintable(where + QStringLiteral("%1 entries").arg(entries.size())));
        for (const DownloadEntry& e : entries)
            QVERIFY2(e.state == DownloadState::Done || e.state == DownloadState::Waiting,
                     qPrintable(where + downloadStateName(e.state)));
        for (int c : std::as_const(reported))
            QVERIFY2(!queue.downloadedArchive(QStringLiteral("w"), c).isEmpty(),
                     qPrintable(where + QStringLiteral("chapter %1 was reported finished").arg(c)));
        QDirIterator temporaries(folder, {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY2(!temporaries.hasNext(), qPrintable(where + QStringLiteral("a temporary archive is left")));
        if (finished) {
            QCOMPARE(queue.downloadedCount(QStringLiteral("w")), kChapters);
        }
    }
    QVERIFY(finished);
    QCOMPARE(reported.size(), kChapters);
    qInfo("%d kills (seed %u), %d while an archive was being written", killed, seed, duringWrite);
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0)
        return childMain(argc, argv);
    QGuiApplication app(argc, argv);
    TstDownloadKill tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_download_kill.moc"
