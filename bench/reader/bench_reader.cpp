// Reader benchmark. The application runs in an offscreen window under the software
// renderer against the reference service, signed in, and scrolls a chapter of its long
// webtoon from top to bottom at a steady speed:
//   strips: chapter 1, 200 tall strips - peak RSS, RSS once the first 10 pages are
//           passed and at the end, frame-time percentiles;
//   tall:   chapter 2, one 800 x 50,000 strip - peak RSS, time to the first drawn band,
//           frame-time percentiles;
//   limited: the strips of chapter 1 with the width limit at 1,000 on a 1920 x 1080
//           window (the strip centred, pages decoded for 1,000) - the same figures;
//   spreads: a 14-page manga chapter in the paged reader with double pages on a
//           1920 x 1080 window, a spread turned every 8 frames, 120 turns (the chapter
//           read through again from its first spread at each end) - peak RSS, frame times.
//   next:   chapters of a 53-chapter work - the time from "Chapitre suivant" to the next
//           chapter's first page drawn, after reading 90 % of the chapter with the next
//           chapter prepared meanwhile, and after reading half of it (nothing prepared);
//           the median of --runs runs (default 5) each.
//   open:   chapters of the same work - the time from opening a chapter's route to its
//           first page drawn (and to the work's record and the page list on the way),
//           the median of --runs runs (default 5), each on a chapter not opened before.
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
#include "reader/next_chapter_preparation.h"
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

// The first item drawing a page band ready for the page address ending in `pageEnd`.
bool bandDrawn(QQuickItem* item, const QString& pageEnd)
{
    if (item->objectName() == QLatin1String("pageBand_0") && item->isVisible() && item->property("status").toInt() == 1) {
        const QString source = QUrl::fromPercentEncoding(item->property("source").toUrl().toString().toUtf8());
        if (source.contains(pageEnd))
            return true;
    }
    for (QQuickItem* child : item->childItems())
        if (bandDrawn(child, pageEnd))
            return true;
    return false;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "Chapitre suivant" from chapter `from` of a work after the vertical list was scrolled
// to `fraction` of the chapter: the milliseconds until the next chapter's first page is
// drawn, or -1 when something did not happen in time. With `prepared`, waits for the
// next chapter's preparation (list and first pages) before the move.
double timeNextChapter(QQuickWindow* window, ReaderScreenState* reader, const QString& slug, int from,
                       double fraction, bool prepared)
{
    reader->_goToChapter(from);
    if (!waitUntil([&] {
            return reader->currentChapter() == from && !reader->isLoading() && !reader->isChangingChapter()
                && reader->hasNextChapter();
        }, 60000)) {
        std::fprintf(stderr, "chapter %d did not load\n", from);
        return -1;
    }
    auto* flick = qobject_cast<QQuickItem*>(findIn(window, QStringLiteral("readerFlick")));
    reader::NextChapterPreparation* preparation = reader->nextChapterPreparation();
    bool ready = false;
    const auto connection = QObject::connect(preparation, &reader::NextChapterPreparation::pagesPrefetched,
                                             preparation, [&](int chapter) { ready = chapter == from + 1; });
    // Scrolled there (the list's height grows as its pages arrive: set it again until it holds).
    const bool scrolled = flick && waitUntil([&] {
        const double max = flick->property("contentHeight").toDouble() - flick->height();
        if (max <= 0)
            return false;
        const double target = fraction * max;
        if (std::abs(flick->property("contentY").toDouble() - target) > 1)
            flick->setProperty("contentY", target);
        return prepared ? ready : reader->scrollController()->offset() > 0;
    }, 60000);
    QObject::disconnect(connection);
    if (!scrolled) {
        std::fprintf(stderr, "chapter %d: not scrolled, or the next chapter not prepared\n", from);
        return -1;
    }
    if (!prepared && preparation->state() != reader::NextChapterPreparation::State::Idle) {
        std::fprintf(stderr, "chapter %d: prepared although short of the threshold\n", from);
        return -1;
    }
    const QString firstPage = QStringLiteral("/uploads/%1/%2/1.jpg").arg(slug).arg(from + 1);
    QElapsedTimer clock;
    clock.start();
    reader->goToNextChapter(); // what "Chapitre suivant" calls
    if (!waitUntil([&] { return reader->currentChapter() == from + 1 && bandDrawn(window->contentItem(), firstPage); },
                   60000)) {
        std::fprintf(stderr, "chapter %d: first page not drawn\n", from + 1);
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

int runNextChapter(QQuickWindow* window, AppStartup& startup, int runs)
{
    const QString slug = QStringLiteral("chroniques-de-vellmar");
    startup.app()->router()->go(QStringLiteral("/reader/%1/1").arg(slug));
    ReaderScreenState* reader = nullptr;
    if (!waitUntil([&] {
            reader = qobject_cast<ReaderScreenState*>(findIn(window, QStringLiteral("readerState")));
            return reader && !reader->isLoading() && reader->totalPages() > 0;
        }, 60000)) {
        std::fprintf(stderr, "the chapter did not load\n");
        return 1;
    }
    // Every run moves between chapters of its own (2k+1 to 2k+2), never cached before.
    std::vector<double> with, without;
    int chapter = 1;
    for (int i = 0; i < runs; ++i) {
        const double ms = timeNextChapter(window, reader, slug, chapter, 0.9, true);
        chapter += 2;
        if (ms < 0)
            return 1;
        with.push_back(ms);
        const double plain = timeNextChapter(window, reader, slug, chapter, 0.5, false);
        chapter += 2;
        if (plain < 0)
            return 1;
        without.push_back(plain);
    }
    const auto list = [](const std::vector<double>& v) {
        QStringList out;
        for (double x : v)
            out << QString::number(x, 'f', 0);
        return out.join(QStringLiteral(", "));
    };
    std::printf("mode next: %s, window %dx%d, vertical reader, software renderer, %d runs each\n", qPrintable(slug),
                window->width(), window->height(), runs);
    std::printf("  \"Chapitre suivant\" to the next chapter's first page drawn:\n");
    std::printf("    prepared (90 %% read):     median %.0f ms (%s)\n", median(with), qPrintable(list(with)));
    std::printf("    not prepared (50 %% read): median %.0f ms (%s)\n", median(without), qPrintable(list(without)));
    std::fflush(stdout);
    return 0;
}

// Opening a chapter's route: the milliseconds from router.go("/reader/<slug>/<n>") to the
// first frame swapped after the chapter's first page band is ready, with the moments the
// work's record arrived and the page list was set on the way. Every run opens a chapter
// not opened before (nothing of it in the image cache).
int runOpen(QQuickWindow* window, AppStartup& startup, int runs)
{
    const QString slug = QStringLiteral("chroniques-de-vellmar");
    struct Times {
        double details = -1, pages = -1, band = -1, frame = -1;
    };
    std::vector<Times> all;
    // With KESTROVA_BENCH_TIMELINE=1, each run's log lines are printed with their moment.
    const bool timeline = qEnvironmentVariableIntValue("KESTROVA_BENCH_TIMELINE") != 0;
    for (int i = 0; i < runs; ++i) {
        const int chapter = 2 + i;
        LogCapture log;
        qsizetype logged = 0;
        const QString firstPage = QStringLiteral("/uploads/%1/%2/1.jpg").arg(slug).arg(chapter);
        Times t;
        bool swapped = false;
        const auto connection =
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
        QElapsedTimer clock;
        clock.start();
        startup.app()->router()->go(QStringLiteral("/reader/%1/%2").arg(slug).arg(chapter));
        const bool drawn = waitUntil([&] {
            const double now = double(clock.nsecsElapsed()) / 1e6;
            if (timeline) {
                const QStringList lines = log.lines();
                for (; logged < lines.size(); ++logged)
                    std::printf("  run %d %7.1f ms  %s\n", i + 1, now, qPrintable(lines.at(logged).left(110)));
            }
            auto* reader = qobject_cast<ReaderScreenState*>(findIn(window, QStringLiteral("readerState")));
            if (!reader || reader->currentChapter() != chapter)
                return false;
            if (t.details < 0 && reader->property("mangaTitle").toString().size() > 0)
                t.details = now;
            if (t.pages < 0 && !reader->isLoading() && reader->totalPages() > 0)
                t.pages = now;
            if (t.band < 0 && bandDrawn(window->contentItem(), firstPage)) {
                t.band = now;
                swapped = false;
                window->update();
            }
            if (t.band >= 0 && swapped) {
                t.frame = now;
                return true;
            }
            return false;
        }, 60000);
        QObject::disconnect(connection);
        if (!drawn) {
            std::fprintf(stderr, "chapter %d: first page not drawn\n", chapter);
            return 1;
        }
        all.push_back(t);
    }
    const auto column = [&](double Times::*field) {
        std::vector<double> v;
        QStringList text;
        for (const Times& t : all) {
            v.push_back(t.*field);
            text << QString::number(t.*field, 'f', 0);
        }
        return std::make_pair(median(v), text.join(QStringLiteral(", ")));
    };
    std::printf("mode open: %s, window %dx%d, vertical reader, software renderer, %d runs (chapters 2 to %d)\n",
                qPrintable(slug), window->width(), window->height(), runs, runs + 1);
    std::printf("  from opening the chapter's route (medians; each run's figure in brackets):\n");
    const auto row = [&](const char* what, double Times::*field) {
        const auto [m, list] = column(field);
        std::printf("    %-34s %6.0f ms  (%s)\n", what, m, qPrintable(list));
    };
    row("work's record shown:", &Times::details);
    row("page list set (loading view gone):", &Times::pages);
    row("first page band ready:", &Times::band);
    row("first page drawn (frame swapped):", &Times::frame);
    std::fflush(stdout);
    return 0;
}

int runMode(const QString& mode, double speed, QSize size, int runs)
{
    test::ReferenceServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "reference service: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    BuildConfig::setInstance(server.config());
    QTemporaryDir home;
    // Images cached by an earlier run would make every chapter look prepared.
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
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

    if (mode == QLatin1String("next"))
        return runNextChapter(window, startup, runs);
    if (mode == QLatin1String("open"))
        return runOpen(window, startup, runs);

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
    int runs = 5;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--speed") && i + 1 < args.size())
            speed = args[++i].toDouble();
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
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
        return runMode(mode, speed, sizeFor(mode), runs);

    // Each in its own process so that each peak is its own.
    int status = 0;
    for (const QString& m : {QStringLiteral("strips"), QStringLiteral("tall"), QStringLiteral("limited"),
                             QStringLiteral("spreads"), QStringLiteral("next"), QStringLiteral("open")}) {
        const QSize s = sizeFor(m);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(),
                    {m, QStringLiteral("--speed"), QString::number(speed), QStringLiteral("--size"),
                     QStringLiteral("%1x%2").arg(s.width()).arg(s.height()), QStringLiteral("--runs"),
                     QString::number(runs)});
        child.waitForFinished(-1);
        status |= child.exitCode();
    }
    return status;
}
