// Download benchmark against the reference service: chapter 1 of its long webtoon
// (200 strips of 800 x 2,400-6,000 pixels).
//   queue: DownloadQueue downloads the chapter into a CBZ (chapter page, extraction,
//          every image fetched, checked and written, archive synced and renamed), each
//          run in a fresh process: wall time from the request to "Terminé", peak RSS;
//   curl:  curl --parallel --parallel-max N fetching the chapter page and the same image
//          addresses to /dev/null: wall time. The page is in curl's list because the
//          queue has to fetch it too; curl still gets it alongside the images, where the
//          queue needs it before it knows any image.
// The server's images are generated once before any measured run. Prints the median of
// each and their ratio.
#include "async_test.h"
#include "html/document.h"
#include "platform/build_config.h"
#include "platform/chapter_archive.h"
#include "platform/http.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"
#include "reference_server.h"
#include "services/download_queue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace kestrova;

namespace {

double peakMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// CPU time (user + system) of this process, or of its waited-for children, in ms.
double cpuMs(int who)
{
    struct rusage usage {};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// "load average 1.23 0.98 0.75" from /proc/loadavg: the machine is shared, so the
// figures come with the load they were measured under.
QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "load average unknown";
    const QList<QByteArray> fields = f.readAll().split(' ');
    return "load average " + fields.mid(0, 3).join(' ');
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

const QString kSlug = QStringLiteral("ruban-sans-fin");

// Child: one queue run. Prints "queue <ms> <peak MiB> <archive bytes> <cpu ms>", and with
// KESTROVA_BENCH_TIMELINE set, when each stage ended (on the error output).
int runQueue(const QString& primaryBase, const QString& primaryHost, const QString& ca, int concurrency)
{
    BuildConfig config = BuildConfig::defaults();
    config.primaryBase = primaryBase;
    config.primaryHost = primaryHost;
    config.extraCaFile = ca;
    // KESTROVA_BENCH_LOG=1 keeps the queue's log (on the benchmark's error output).
    setLogToStderr(qEnvironmentVariableIsSet("KESTROVA_BENCH_LOG"));
    QTemporaryDir dir;
    DownloadQueue::Options options;
    options.folder = dir.filePath(QStringLiteral("downloads"));
    options.maxConcurrentChapters = 1;
    options.maxRequestsPerSite = concurrency;
    const HttpClientOptions http = HttpClientOptions::fromConfig(config);
    DownloadQueue queue(std::make_shared<MemoryPreferenceStore>(), [http] { return std::make_shared<QtHttpClient>(http); },
                        config, options);
    queue.start();
    DownloadRequest request;
    request.slug = kSlug;
    request.chapter = 1;
    request.workTitle = QStringLiteral("Le Ruban sans Fin");
    request.chapterUrlPattern = primaryBase + QStringLiteral("/manga/") + kSlug + QStringLiteral("/chapitre/{chapter}");
    // As in the running program, where other clients have long been made: the process
    // reads the system's root certificates once, on its first client with an extra CA.
    {
        QtHttpClient warm(http);
        try {
            test::await(warm.head(QUrl(primaryBase + QStringLiteral("/"))));
        } catch (const std::exception&) {
        }
    }
    const bool timeline = qEnvironmentVariableIsSet("KESTROVA_BENCH_TIMELINE");
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    double listed = -1, firstWritten = -1, allWritten = -1;
    QObject::connect(&queue, &DownloadQueue::changed, &loop, [&] {
        const auto e = queue.entry(kSlug, 1);
        if (!e)
            return;
        const double now = double(timer.nsecsElapsed()) / 1e6;
        if (listed < 0 && e->pagesTotal > 0)
            listed = now;
        if (firstWritten < 0 && e->pagesDone > 0)
            firstWritten = now;
        if (allWritten < 0 && e->pagesTotal > 0 && e->pagesDone == e->pagesTotal)
            allWritten = now;
        if (e->state == DownloadState::Done || e->state == DownloadState::Failed)
            loop.quit();
    });
    queue.enqueue(request);
    loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const double cpu = cpuMs(RUSAGE_SELF) - cpuBefore;
    if (timeline)
        std::fprintf(stderr, "  queue: pages listed %.0f ms, first page written %.0f, last %.0f, archive in place %.0f\n",
                     listed, firstWritten, allWritten, ms);
    const auto e = queue.entry(kSlug, 1);
    if (!e || e->state != DownloadState::Done) {
        std::fprintf(stderr, "download failed: %s\n", e ? qPrintable(e->reason) : "no entry");
        return 1;
    }
    const ChapterArchiveReader reader(queue.downloadedArchive(kSlug, 1));
    if (reader.pageCount() != 200) {
        std::fprintf(stderr, "archive holds %d pages\n", reader.pageCount());
        return 1;
    }
    std::printf("queue %.1f %.1f %lld %.1f\n", ms, peakMiB(), static_cast<long long>(e->archiveBytes), cpu);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 7 && QByteArray(argv[1]) == "--queue-run") {
        QGuiApplication app(argc, argv);
        return runQueue(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                        QByteArray(argv[5]).toInt());
    }
    QGuiApplication app(argc, argv);
    int runs = 5;
    int concurrency = 4;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--concurrency"))
            concurrency = std::max(1, args[++i].toInt());
    }
    setLogToStderr(false);
    test::ReferenceServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "reference service: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const BuildConfig config = server.config();

    // The image addresses, the reader's way.
    QtHttpClient http(HttpClientOptions::fromConfig(config));
    const QString chapterUrl = server.primaryBase() + QStringLiteral("/manga/") + kSlug + QStringLiteral("/chapitre/1");
    const HttpResponse page = test::await(http.get(QUrl(chapterUrl)));
    const ChapterExtraction extraction = extractChapterPagesSync(HtmlDocument::parse(page.body), chapterUrl, config);
    if (extraction.pages.size() != 200) {
        std::fprintf(stderr, "%lld pages found\n", static_cast<long long>(extraction.pages.size()));
        return 1;
    }
    QTemporaryDir dir;
    const QString curlConfig = dir.filePath(QStringLiteral("urls.curl"));
    {
        QFile f(curlConfig);
        f.open(QIODevice::WriteOnly);
        f.write("url = \"" + chapterUrl.toUtf8() + "\"\noutput = \"/dev/null\"\n");
        for (const QString& url : extraction.pages)
            f.write("url = \"" + url.toUtf8() + "\"\noutput = \"/dev/null\"\n");
    }
    double curlCpu = 0; // CPU time of the last curl run
    const auto curl = [&] {
        const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--parallel"),
                                         QStringLiteral("--parallel-max"), QString::number(concurrency),
                                         QStringLiteral("--cacert"), server.caFile(), QStringLiteral("--config"), curlConfig});
        p.waitForFinished(-1);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        curlCpu = cpuMs(RUSAGE_CHILDREN) - cpuBefore;
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? ms : -1.0;
    };
    std::printf("warming the service's image cache (the strips are generated on first request)...\n");
    std::fflush(stdout);
    if (curl() < 0) {
        std::fprintf(stderr, "curl failed\n");
        return 1;
    }

    const QByteArray loadBefore = loadAverage();
    std::vector<double> curlMs, queueMs, peaks, curlCpus, queueCpus;
    qint64 archiveBytes = 0;
    for (int i = 0; i < runs; ++i) {
        const double c = curl();
        if (c < 0) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        curlMs.push_back(c);
        curlCpus.push_back(curlCpu);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(app.applicationFilePath(), {QStringLiteral("--queue-run"), server.primaryBase(), config.primaryHost,
                                                server.caFile(), QString::number(concurrency), QStringLiteral("-")});
        child.waitForFinished(-1);
        const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
        if (child.exitCode() != 0 || out.size() != 5) {
            std::fprintf(stderr, "queue run failed\n");
            return 1;
        }
        queueMs.push_back(out[1].toDouble());
        peaks.push_back(out[2].toDouble());
        archiveBytes = out[3].toLongLong();
        queueCpus.push_back(out[4].toDouble());
        std::printf("run %d: curl %.0f ms (CPU %.0f ms), queue %.0f ms (CPU %.0f ms), queue peak RSS %.1f MiB\n", i + 1,
                    c, curlCpu, queueMs.back(), queueCpus.back(), peaks.back());
        std::fflush(stdout);
    }
    const double c = median(curlMs);
    const double q = median(queueMs);
    std::printf("\n200 strips, %d requests at once, %d runs (medians); %s before, %s after\n", concurrency, runs,
                loadBefore.constData(), loadAverage().constData());
    std::printf("curl --parallel:  %.0f ms (CPU %.0f ms; chapter page and images)\n", c, median(curlCpus));
    std::printf("download queue:   %.0f ms (%.2fx curl; target <= 1.30x) (CPU %.0f ms)\n", q, q / c, median(queueCpus));
    std::printf("queue peak RSS:   %.1f MiB (max of runs %.1f; target <= 250)\n", median(peaks),
                *std::max_element(peaks.begin(), peaks.end()));
    std::printf("archive size:     %.1f MiB\n", double(archiveBytes) / (1024.0 * 1024.0));
    return 0;
}
