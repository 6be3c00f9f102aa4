// Reader benchmark. The application runs in an offscreen window under the software
// renderer against the reference service, signed in, and scrolls a chapter of its long
// webtoon from top to bottom at a steady speed:
//   strips: chapter 1, 200 tall strips - peak RSS, RSS once the first 10 pages are
//           passed and at the end, frame-time percentiles;
//   tall:   chapter 2, one 800 x 50,000 strip - peak RSS, time to the first drawn band,
//           frame-time percentiles.
//   limited: the strips of chapter 1 with the width limit at 1,000 on a 1920 x 1080
//           window (the strip centred, pages decoded for 1,000) - the same figures;
//   spreads: a 14-page manga chapter in the paged reader with double pages on a
//           1920 x 1080 window, a spread turned every 8 frames, 120 turns (the chapter
//           read through again from its first spread at each end) - peak RSS, frame times.
// Without a mode it runs them all, each in a fresh process, and prints every figure.
#include "app/app_host.h"
#include "app/kestrova_app.h"
#include "navigation/routes.h"
#include "app/startup.h"
#include "async_test.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "reference_server.h"
#include "screens/reader_screen_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/service_registry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kestrova;

namespace {

// Resident and peak resident memory of this process, in MiB.
double statusMiB(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}
double rssMiB() { return statusMiB("VmRSS:"); }
double peakMiB() { return statusMiB("VmHWM:"); }

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QObject* findIn(QQuickWindow* window, const QString& name)
{
    if (auto* stack = window->findChild<QObject*>(QStringLiteral("rootStack")))
        if (auto* top = stack->property("currentItem").value<QObject*>())
            if (auto* found = top->findChild<QObject*>(name))
                return found;
    return window->findChild<QObject*>(name);
}

int runMode(const QString& mode, double speed, QSize size)
{
    test::ReferenceServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "reference service: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    BuildConfig::setInstance(server.config());
    QTemporaryDir home;
    prepareApplicationLook(QStringLiteral(":/assets/fonts"));

    // A signed-in user, as on a real first reading.
    HttpClientOptions options;
    options.extraCaFile = server.config().extraCaFile;
    ApiService api(std::make_shared<QtHttpClient>(options), std::make_shared<MemoryPreferenceStore>(), server.config());
    test::await(api.registerUser(QStringLiteral("banc"), QStringLiteral("banc@exemple.test"),
                                 QStringLiteral("Kestrova1!")));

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

    // The modes' reader preferences, stored before the application starts.
    const bool spreads = mode == QLatin1String("spreads");
    {
        JsonFilePreferenceStore store(prefsFile);
        if (mode == QLatin1String("limited"))
            test::await(store.setInt(QStringLiteral("verticalMaxWidth"), 1000));
        if (spreads) {
            test::await(store.setString(QStringLiteral("readingDirection"), QStringLiteral("ltr")));
            test::await(store.setString(QStringLiteral("doublePage"), QStringLiteral("always")));
        }
    }

    setLogToStderr(false);
    AppStartup startup(std::move(p));
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadApplicationWindow(engine, &startup);
    if (!window)
        return 1;
    window->resize(size);
    startup.main();
    if (!waitUntil([&] { return startup.phase() == QLatin1String("running"); }, 20000))
        return 1;
    test::await(startup.registry()->auth()->login(QStringLiteral("banc@exemple.test"), QStringLiteral("Kestrova1!"), false));

    const int chapter = mode == QLatin1String("tall") ? 2 : spreads ? 3 : 1;
    const QString work = spreads ? QStringLiteral("heritiere-du-nord") : QStringLiteral("ruban-sans-fin");
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    startup.app()->router()->go(QStringLiteral("/reader/%1/%2").arg(work).arg(chapter));
    ReaderScreenState* reader = nullptr;
    if (!waitUntil([&] {
            reader = qobject_cast<ReaderScreenState*>(findIn(window, QStringLiteral("readerState")));
            return reader && !reader->isLoading() && reader->totalPages() > 0;
        }, 60000)) {
        std::fprintf(stderr, "the chapter did not load\n");
        return 1;
    }
    const double loadedMs = double(sinceOpen.nsecsElapsed()) / 1e6;
    // The first band drawn: an image band that is ready.
    double firstBandMs = -1;
    waitUntil([&] {
        // Delegates are items of the visual tree, not QObject children of their view.
        std::function<bool(QQuickItem*)> drawn = [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String("pageBand_0") && item->isVisible()
                && item->property("status").toInt() == 1)
                return true;
            for (QQuickItem* child : item->childItems())
                if (drawn(child))
                    return true;
            return false;
        };
        if (drawn(window->contentItem())) {
            firstBandMs = double(sinceOpen.nsecsElapsed()) / 1e6;
            return true;
        }
        return false;
    }, 60000);

    auto* flick = qobject_cast<QQuickItem*>(findIn(window, QString::fromLatin1(spreads ? "pageFlick" : "readerFlick")));
    if (!flick)
        return 1;
    int frameCount = 0;
    int turns = 0;
    const double rssStart = rssMiB();
    double rssAfter10 = -1;
    std::vector<double> frames;
    QElapsedTimer frameClock;
    QElapsedTimer total;
    bool done = false;
    double y = 0;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const double dt = frameClock.isValid() ? double(frameClock.nsecsElapsed()) / 1e6 : 0;
        frameClock.restart();
        if (dt > 0)
            frames.push_back(dt);
        if (rssAfter10 < 0 && reader->currentPage() >= 10)
            rssAfter10 = rssMiB();
        if (spreads) {
            // A spread turned every 8 frames, whether or not its pages have arrived.
            if (++frameCount % 8 == 0) {
                if (reader->canGoToNextPage())
                    reader->_goToNextPage();
                else
                    reader->_goToPage(0);
                if (++turns >= 120)
                    done = true;
            }
            window->update();
            return;
        }
        const double max = flick->property("contentHeight").toDouble() - flick->height();
        y = std::min(max, y + speed * dt / 1000.0);
        flick->setProperty("contentY", y);
        if (y >= max - 0.5 && total.elapsed() > 500)
            done = true;
        window->update();
    });
    total.start();
    window->update();
    waitUntil([&] { return done; }, 30 * 60 * 1000);
    QObject::disconnect(connection);
    const double rssEnd = rssMiB();

    std::printf("mode %s: chapter %d, %d pages, window %dx%d, %s, software renderer\n", qPrintable(mode), chapter,
                reader->totalPages(), size.width(), size.height(),
                spreads ? qPrintable(QStringLiteral("%1 turns, a spread every 8 frames, %2 spreads a chapter")
                                         .arg(turns)
                                         .arg(reader->display()->spreads().size()))
                        : qPrintable(QStringLiteral("%1 px/s").arg(speed)));
    std::printf("  chapter loaded after %.0f ms, first band drawn after %.0f ms\n", loadedMs, firstBandMs);
    std::printf("  RSS at the top %.1f MiB", rssStart);
    if (rssAfter10 >= 0)
        std::printf(", after 10 pages %.1f MiB", rssAfter10);
    std::printf(", at the end %.1f MiB, peak %.1f MiB\n", rssEnd, peakMiB());
    std::printf("  %zu frames in %.1f s: p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms\n", frames.size(),
                double(total.elapsed()) / 1000.0, percentile(frames, 50), percentile(frames, 90),
                percentile(frames, 99), percentile(frames, 100));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Material");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    double speed = 3000;
    QSize size;
    QString mode;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--speed") && i + 1 < args.size())
            speed = args[++i].toDouble();
        else if (args[i] == QLatin1String("--size") && i + 1 < args.size()) {
            const QStringList wh = args[++i].split('x');
            size = QSize(wh.value(0).toInt(), wh.value(1).toInt());
        } else
            mode = args[i];
    }
    // The big-screen modes run on a desktop window, the others on a small laptop's.
    const auto sizeFor = [&size](const QString& m) {
        if (size.isValid())
            return size;
        return m == QLatin1String("limited") || m == QLatin1String("spreads") ? QSize(1920, 1080) : QSize(1024, 768);
    };
    if (!mode.isEmpty())
        return runMode(mode, speed, sizeFor(mode));

    // Each in its own process so that each peak is its own.
    int status = 0;
    for (const QString& m : {QStringLiteral("strips"), QStringLiteral("tall"), QStringLiteral("limited"),
                             QStringLiteral("spreads")}) {
        const QSize s = sizeFor(m);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(),
                    {m, QStringLiteral("--speed"), QString::number(speed), QStringLiteral("--size"),
                     QStringLiteral("%1x%2").arg(s.width()).arg(s.height())});
        child.waitForFinished(-1);
        status |= child.exitCode();
    }
    return status;
}
