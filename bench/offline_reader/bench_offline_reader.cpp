// Offline reading benchmark. The application runs in an offscreen window under the
// software renderer against the reference service, signed in. It downloads chapter 1 of
// the long webtoon (200 tall strips) through its own download queue, turns on fault rules
// so that every address of the source sites fails, then opens the chapter several times
// from the home page and measures, each time, the time from the route change to the first
// page band drawn. The first opening also compiles the reader's QML; the image memory
// cache is emptied before every opening, so each one reads and decodes from the archive.
// Goal: the first page drawn within 150 ms of the route opening.
#include "app/app_host.h"
#include "app/kestrova_app.h"
#include "app/startup.h"
#include "async_test.h"
#include "navigation/routes.h"
#include "platform/build_config.h"
#include "platform/chapter_archive.h"
#include "platform/http.h"
#include "platform/image_cache.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "reference_server.h"
#include "screens/reader_screen_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/download_queue.h"
#include "services/service_registry.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kestrova;

namespace {

// Runs the whole application in a window, downloads one chapter through its download queue, then
// makes the three source sites answer every path with 503 and times repeated openings of that
// chapter's reader route. run prepares the reference service, a registered account and a startup
// platform whose preferences live in a temporary folder. It waits for the startup phase "running",
// then logs in. Each opening polls the window through waitUntil, findIn and firstBandDrawn while
// the event loop runs, and records three moments. chapterRequests, read before the openings and
// again at the end, counts the site requests the openings caused.
constexpr double kGoalMs = 150;
const QString kSlug = QStringLiteral("ruban-sans-fin");

// Polls `done` and runs pending events for up to 5 ms between checks. `done` is tested before the
// deadline, so a condition that holds when time runs out still returns true, and with `ms` 0 it is
// still checked once.
bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Looks first inside the current item of rootStack, so the screen on top wins over another page in
// the window that holds an object of the same name. Otherwise it searches the whole window.
QObject* findIn(QQuickWindow* window, const QString& name)
{
    if (auto* stack = window->findChild<QObject*>(QStringLiteral("rootStack")))
        if (auto* top = stack->property("currentItem").value<QObject*>())
            if (auto* found = top->findChild<QObject*>(name))
                return found;
    return window->findChild<QObject*>(name);
}

// A page band of the first page, on screen, with its image ready.
bool firstBandDrawn(QQuickItem* item)
{
    // An invisible item hides its whole subtree, so the search does not go below it.
    if (!item->isVisible())
        return false;
    if (item->objectName() == QLatin1String("pageBand_0") && item->property("status").toInt() == 1)
        return true;
    for (QQuickItem* child : item->childItems())
        if (firstBandDrawn(child))
            return true;
    return false;
}

// Requests the source sites received for the chapter's page or its images.
int chapterRequests(const test::ReferenceServer& server)
{
    // Matches a log line with a bracketed site name, an upper-case method and a path. Capture 2 is
    // the path, which is counted when it is the chapter's page or lies under the chapter's uploads
    // folder.
    static const QRegularExpression line(QStringLiteral(" \\[(preload|readerarea|primary)\\] [A-Z]+ (\\S+) "));
    int n = 0;
    for (const QString& l : server.log().split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch()
            && (m.captured(2) == QStringLiteral("/manga/%1/chapitre/1").arg(kSlug)
                || m.captured(2).startsWith(QStringLiteral("/uploads/%1/1/").arg(kSlug))))
            ++n;
    }
    return n;
}

// Returns -1 for an empty list. An even count averages the two middle values, so {10, 20, 30, 40}
// gives 25.
double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int run(int runs, QSize size)
{
    test::ReferenceServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "reference service: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Set before any client or the startup exists, so the application talks to the reference
    // service.
    BuildConfig::setInstance(server.config());
    QTemporaryDir home;
    prepareApplicationLook(QStringLiteral(":/assets/fonts"));

    HttpClientOptions options;
    options.extraCaFile = server.config().extraCaFile;
    // A separate client with in-memory preferences registers the account and fetches the work. The
    // work is needed to build the download request below.
    ApiService api(std::make_shared<QtHttpClient>(options), std::make_shared<MemoryPreferenceStore>(), server.config());
    test::await(api.registerUser(QStringLiteral("banc"), QStringLiteral("banc@exemple.test"),
                                 QStringLiteral("Kestrova1!")));
    const Manga work = test::await(api.getMangaDetails(kSlug));

    // Hooks that would reach the platform do nothing, and secrets stay in memory.
    StartupPlatform p;
    p.createIOClient = []() -> QCoro::Task<std::shared_ptr<HttpClient>> {
        co_return std::shared_ptr<HttpClient>(QtHttpClient::createDefault());
    };
    const QString prefsFile = home.filePath(QStringLiteral("preferences.json"));
    p.preferenceStore = [prefsFile]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        co_return std::shared_ptr<PreferenceStore>(std::make_shared<JsonFilePreferenceStore>(prefsFile));
    };
    auto secrets = std::make_shared<MemorySecretStore>();
    p.secretStore = [secrets]() { return std::shared_ptr<SecretStore>(secrets); };
    p.initializeDiscord = []() {};
    p.setPreferredOrientations = []() -> QCoro::Task<void> { co_return; };
    p.initializePresence = []() -> QCoro::Task<void> { co_return; };

    setLogToStderr(qEnvironmentVariableIsSet("KESTROVA_BENCH_LOG")); // the program's lines, to see where time goes
    AppStartup startup(std::move(p));
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadApplicationWindow(engine, &startup);
    if (!window)
        return 1;
    window->resize(size);
    startup.main();
    // Login and routing need the running services. After 20 s without that phase the run fails.
    if (!waitUntil([&] { return startup.phase() == QLatin1String("running"); }, 20000))
        return 1;
    test::await(startup.registry()->auth()->login(QStringLiteral("banc@exemple.test"), QStringLiteral("Kestrova1!"), false));
    AppRouter* router = startup.app()->router();
    router->go(QStringLiteral("/home"));

    DownloadQueue* queue = startup.registry()->downloads();
    // Any enqueue result other than Queued ends the run.
    if (!queue || queue->enqueue(DownloadRequest::fromManga(work, 1)) != DownloadQueue::EnqueueResult::Queued) {
        std::fprintf(stderr, "the chapter could not be queued\n");
        return 1;
    }
    QElapsedTimer downloading;
    downloading.start();
    // The download may take up to ten minutes.
    if (!waitUntil([&] { return queue->isDownloaded(kSlug, 1); }, 10 * 60 * 1000)) {
        std::fprintf(stderr, "the chapter was not downloaded\n");
        return 1;
    }
    const double downloadS = double(downloading.elapsed()) / 1000.0;
    const QString archive = queue->archivePath(kSlug, 1);
    const int pages = ChapterArchiveReader(archive).pageCount();

    // Added only after the download, which needed the sites. From here on, any request the reader
    // sends them fails with 503.
    for (const char* site : {"preload", "readerarea", "primary"}) {
        test::FaultRule rule;
        rule.site = QString::fromLatin1(site);
        rule.path = QStringLiteral("/*");
        rule.status = 503;
        rule.contentType = QStringLiteral("text/plain");
        server.addFault(rule);
    }
    // This baseline keeps the download's own requests out of the count printed at the end.
    const int requestsBefore = chapterRequests(server);

    std::vector<double> firstPage, loaded, created;
    for (int i = 0; i < runs; ++i) {
        // With the memory cache emptied, each opening reads and decodes its pages from the
        // archive.
        if (ImageCache* cache = ImageCache::instance())
            cache->clearMemory();
        QElapsedTimer sinceOpen;
        sinceOpen.start();
        router->go(QStringLiteral("/reader/%1/1").arg(kSlug));
        ReaderScreenState* reader = nullptr;
        double createdMs = -1;
        // The first poll that finds the reader state records its creation time. The wait ends once
        // loading is over with at least one page. A reader not reading from the download also
        // fails the run.
        if (!waitUntil([&] {
                reader = qobject_cast<ReaderScreenState*>(findIn(window, QStringLiteral("readerState")));
                if (reader && createdMs < 0)
                    createdMs = double(sinceOpen.nsecsElapsed()) / 1e6;
                return reader && !reader->isLoading() && reader->totalPages() > 0;
            }, 60000)
            || !reader->readingDownload()) {
            std::fprintf(stderr, "the chapter did not open from its archive\n");
            return 1;
        }
        loaded.push_back(double(sinceOpen.nsecsElapsed()) / 1e6);
        created.push_back(createdMs);
        if (!waitUntil([&] { return firstBandDrawn(window->contentItem()); }, 60000)) {
            std::fprintf(stderr, "the first page was not drawn\n");
            return 1;
        }
        firstPage.push_back(double(sinceOpen.nsecsElapsed()) / 1e6);

        router->go(QStringLiteral("/home"));
        // The results of both waits are ignored. The second condition is never true, so it always
        // pauses the full 300 ms while running events.
        waitUntil([&] { return !findIn(window, QStringLiteral("readerState")); }, 20000);
        waitUntil([] { return false; }, 300); // the leaving sync and the reader's teardown
    }

    std::printf("offline reading: chapter 1 of %s, %d pages from %s (%.1f MiB, downloaded in %.1f s)\n",
                qPrintable(kSlug), pages, qPrintable(QFileInfo(archive).fileName()),
                double(QFileInfo(archive).size()) / (1024.0 * 1024.0), downloadS);
    std::printf("  window %dx%d, software renderer, every source site failing; %d site request(s) for the chapter\n",
                size.width(), size.height(), chapterRequests(server) - requestsBefore);
    std::printf("  route open -> reader screen:    ");
    for (double ms : created)
        std::printf(" %.0f", ms);
    std::printf(" ms (median %.0f)\n", median(created));
    std::printf("  route open -> pages listed:     ");
    for (double ms : loaded)
        std::printf(" %.0f", ms);
    std::printf(" ms (median %.0f)\n", median(loaded));
    std::printf("  route open -> first page drawn: ");
    for (double ms : firstPage)
        std::printf(" %.0f", ms);
    std::printf(" ms\n");
    // Leaves out the first opening, which also compiles the reader's QML. With a single run
    // nothing is left out, so both printed figures are the same opening. front() is valid because
    // runs is at least 1 and each completed opening adds a value.
    std::vector<double> warm(firstPage.begin() + (firstPage.size() > 1 ? 1 : 0), firstPage.end());
    std::printf("  first opening %.0f ms; median of the later openings %.0f ms; goal <= %.0f ms\n", firstPage.front(),
                median(warm), kGoalMs);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // These are set before QGuiApplication is built, because the platform and the backend are
    // chosen at its construction.
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Material");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    int runs = 7;
    QSize size(1024, 768);
    // A flag is read only when a value follows it, so a trailing flag is ignored.
    for (int i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--size")) {
            // "800x600" gives 800 by 600. A missing or unparsable part becomes 0.
            const QStringList wh = args[++i].split('x');
            size = QSize(wh.value(0).toInt(), wh.value(1).toInt());
        }
    }
    return run(runs, size);
}
