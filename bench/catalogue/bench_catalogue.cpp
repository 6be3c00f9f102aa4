// Catalogue benchmark. A catalogue of 5,000 generated works is put in the list kept on the
// device ("manga_list"); the application starts signed in against the reference service
// (covers from it, the catalogue request held back so the cached list stays on screen) in
// an offscreen window under the software renderer. Measured:
//   1. one filter pass at a keystroke over the 5,000 works (search index built once per list, at its first search);
//   2. the time from the cache read to the first frame showing the grid;
//      and the longest the interface thread went without serving its event loop meanwhile;
//   3. the frame times while the grid scrolls from top to bottom (covers loading as they
//      come into view): median, 99th percentile and worst, beside the same scroll of a
//      bare GridView of the same size, cells and covers with a plain Image delegate (the
//      floor, measured in the same run), and the memory in use after the scroll.
#include "app/app_host.h"
#include "app/kestrova_app.h"
#include "app/startup.h"
#include "async_test.h"
#include "catalogue/catalogue_filter.h"
#include "catalogue/manga_list_model.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/reachability.h"
#include "platform/secrets.h"
#include "reference_server.h"
#include "screens/home_content_state.h"
#include "services/api_service.h"
#include "services/storage_service.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kestrova;

namespace {

const char* const kWords[] = {
    "lame",   "dragon",  "ombre",    "étoile", "sabre",   "royaume", "esprit",  "tour",    "marée",  "givre",
    "cendre", "lune",    "forgeron", "chasse", "relique", "empire",  "nuage",   "minuit",  "brume",  "orage",
    "jardin", "alchimie", "pacte",   "voie",   "cœur",    "flamme",  "abysse",  "couronne", "aube",  "écho"};
const char* const kGenres[] = {"Action", "Aventure", "Fantastique", "Romance", "Mystère", "Comédie", "Drame",
                               "Horreur", "Science-fiction", "Arts martiaux", "Surnaturel", "Tranche de vie"};
const char* const kDemoSlugs[] = {"solo-leveling", "one-piece", "omniscient-readers-viewpoint", "lame-du-crepuscule",
                                  "jardin-des-astres", "tour-aux-mille-etages", "chroniques-de-vellmar",
                                  "le-dernier-alchimiste", "ombres-de-kyoto", "coeur-de-givre"};

QString word(QRandomGenerator& r) { return QString::fromUtf8(kWords[r.bounded(int(std::size(kWords)))]); }

// Works shaped like the service's: a title of two or three words, a description of
// twenty, one or two authors, two or three genres, a cover on the reference service.
QList<Manga> generateCatalogue(int count, const QString& coverBase)
{
    QRandomGenerator r(2024);
    QList<Manga> out;
    out.reserve(count);
    const DateTime now = Clock::now();
    for (int i = 0; i < count; ++i) {
        Manga m;
        m.id = QStringLiteral("gen-%1").arg(i);
        m.slug = QStringLiteral("oeuvre-%1").arg(i, 5, 10, QLatin1Char('0'));
        QString title = word(r) + QLatin1Char(' ') + word(r);
        title[0] = title[0].toUpper();
        m.title = title + QStringLiteral(" %1").arg(i);
        QStringList description;
        for (int w = 0; w < 20; ++w)
            description << word(r);
        m.description = description.join(QLatin1Char(' ')) + QLatin1Char('.');
        m.synopsis = m.description;
        m.authors = {QStringLiteral("Auteur %1").arg(r.bounded(400))};
        if (r.bounded(3) == 0)
            m.authors << QStringLiteral("Dessin %1").arg(r.bounded(400));
        const int genres = 2 + r.bounded(2);
        for (int g = 0; g < genres; ++g)
            m.genres << QString::fromUtf8(kGenres[r.bounded(int(std::size(kGenres)))]);
        // A distinct address per work: each card loads its own picture.
        m.coverUrl = coverBase + QStringLiteral("covers/") + QString::fromLatin1(kDemoSlugs[i % 10])
                     + QStringLiteral(".jpg?w=%1").arg(i);
        m.rating = 3.5 + r.bounded(15) / 10.0;
        m.chapterCount = 10 + r.bounded(400);
        m.updatedAt = now.addMicroseconds(-qint64(r.bounded(720)) * 3600 * 1000 * 1000);
        out.append(m);
    }
    return out;
}

struct Stats {
    double median = 0, p99 = 0, max = 0;
};

Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    s.max = v.back();
    return s;
}

// The preference store of the run, noting when the list kept on the device is read.
class TimingPreferenceStore : public PreferenceStore {
public:
    explicit TimingPreferenceStore(std::shared_ptr<PreferenceStore> inner) : m_inner(std::move(inner)) {}
    std::optional<Value> get(const QString& key) const override
    {
        if (key == QLatin1String("manga_list")) {
            lastListRead.start();
            ++listReads;
        }
        return m_inner->get(key);
    }
    bool containsKey(const QString& key) const override { return m_inner->containsKey(key); }
    QStringList keys() const override { return m_inner->keys(); }
    QCoro::Task<void> set(const QString& key, Value value) override { return m_inner->set(key, std::move(value)); }
    QCoro::Task<void> remove(const QString& key) override { return m_inner->remove(key); }
    QCoro::Task<void> clear() override { return m_inner->clear(); }

    mutable QElapsedTimer lastListRead;
    mutable int listReads = 0;

private:
    std::shared_ptr<PreferenceStore> m_inner;
};

void collect(QQuickItem* root, const QString& name, QQuickItem** out)
{
    if (!root || *out)
        return;
    if (root->objectName() == name) {
        *out = root;
        return;
    }
    for (QQuickItem* c : root->childItems())
        collect(c, name, out);
}

QQuickItem* findItem(QQuickWindow* w, const QString& name)
{
    QQuickItem* found = nullptr;
    collect(w->contentItem(), name, &found);
    return found;
}

bool shown(QQuickItem* item)
{
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0)
            return false;
    return item != nullptr;
}

void collectPrefix(QQuickItem* root, const QString& prefix, QQuickItem** out)
{
    if (!root || *out)
        return;
    if (root->objectName().startsWith(prefix)) {
        *out = root;
        return;
    }
    for (QQuickItem* c : root->childItems())
        collectPrefix(c, prefix, out);
}

// The resident memory of the process, in MB (0 where /proc is missing).
double residentMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Runs the event loop until `done` or `ms` have passed.
bool spin(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Scrolls `grid` of `window` from where it is to its end at `speed` px/s, moving it at each
// frame by the time since the last one; gives the frame times in ms.
std::vector<double> scrollToEnd(QQuickWindow* window, QQuickItem* grid, double speed, double* travelled)
{
    std::vector<double> frames;
    QElapsedTimer clock;
    double lastFrame = -1;
    double position = grid->property("contentY").toDouble();
    const double start = position;
    bool scrolling = true;
    const QMetaObject::Connection c = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (!scrolling)
            return;
        const double now = clock.nsecsElapsed() / 1e6;
        if (lastFrame >= 0)
            frames.push_back(now - lastFrame);
        const double dt = lastFrame >= 0 ? now - lastFrame : 16.0;
        lastFrame = now;
        const double end = grid->property("contentHeight").toDouble() + grid->property("originY").toDouble()
                           - grid->height() + grid->property("bottomMargin").toDouble();
        position = std::min(end, position + speed * dt / 1000.0);
        grid->setProperty("contentY", position);
        if (position >= end)
            scrolling = false;
        window->update();
    });
    clock.start();
    window->update();
    spin([&] { return !scrolling; }, 600000);
    QObject::disconnect(c);
    *travelled = position - start;
    return frames;
}

// The floor: a bare GridView of the same geometry, cells and covers, with a plain Image
// delegate decoding each cover at the card's size, in a window of the same size.
const char* const kFloorQml = R"(
import QtQuick
Window {
    color: "white"
    GridView {
        objectName: "floorGrid"
        x: gridX; y: gridY; width: gridWidth; height: gridHeight
        cellWidth: cellW; cellHeight: cellH
        cacheBuffer: gridHeight
        reuseItems: true
        clip: true
        model: covers
        delegate: Image {
            required property string modelData
            width: cardW; height: cardH
            source: modelData
            sourceSize.width: cardW
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
        }
    }
}
)";

} // namespace

// Every cell of the grid in view holds its card.
bool screenfulBuilt(QQuickItem* grid, QQuickItem* cells)
{
    const double top = grid->property("contentY").toDouble(), bottom = top + grid->height();
    int inView = 0;
    for (QQuickItem* cell : cells->childItems()) {
        if (!cell->isVisible() || cell->y() + cell->height() <= top || cell->y() >= bottom
            || !cell->property("card").isValid())
            continue;
        if (!cell->property("card").value<QQuickItem*>())
            return false;
        ++inView;
    }
    return inView > 0;
}

int main(int argc, char* argv[])
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QT_QUICK_CONTROLS_STYLE", "Material");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"works", "number of generated works", "N", "5000"});
    parser.addOption({"speed", "scroll speed in pixels per second", "PX", "6000"});
    parser.addOption({"first-frame-only", "stop after the first grid frame (for profiling the start)"});
    parser.addHelpOption();
    parser.process(app);
    const int workCount = std::max(1, parser.value("works").toInt());
    const double speed = std::max(100.0, parser.value("speed").toDouble());
    setLogToStderr(false);

    test::ReferenceServer server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "reference service: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    BuildConfig::setInstance(server.config());
    const QList<Manga> catalogue = generateCatalogue(workCount, server.coverBase());

    // ---- 1. The filter pass at a keystroke ------------------------------------------------
    {
        QElapsedTimer build;
        build.start();
        const auto indexed = IndexedList::make(catalogue);
        (void)indexed->index(); // built at the list's first search
        const double indexMs = build.nsecsElapsed() / 1e6;
        const QSet<QString> noIds;
        MangaListModel model;
        std::vector<double> passes, withModel;
        const QStringList typed{"d", "dr", "dra", "drag", "drago", "dragon", "a", "ac", "act", "acti", "actio",
                                "action", "z", "zz", "auteur 1", "é", "ét", "éto", "étoile"};
        for (int round = 0; round < 30; ++round) {
            for (const QString& q : typed) {
                FilterInput in{indexed, nullptr, &noIds, q, false};
                QElapsedTimer t;
                t.start();
                FilterResult result = filterMangas(in);
                passes.push_back(t.nsecsElapsed() / 1e6);
                model.setResult(std::move(result));
                withModel.push_back(t.nsecsElapsed() / 1e6);
            }
        }
        const Stats s = stats(passes), m = stats(withModel);
        std::printf("works: %d\n", workCount);
        std::printf("search index build (once per list, at its first search): %.2f ms\n", indexMs);
        std::printf("filter pass at a keystroke: median %.3f ms, p99 %.3f ms, worst %.3f ms (goal <= 2 ms)\n",
                    s.median, s.p99, s.max);
        std::printf("filter pass + grid model update: median %.3f ms, p99 %.3f ms, worst %.3f ms\n", m.median, m.p99,
                    m.max);
        std::fflush(stdout);
    }

    // ---- The application, signed in, with the generated list kept on the device ------------
    auto secrets = std::make_shared<MemorySecretStore>();
    {
        auto prefs = std::make_shared<MemoryPreferenceStore>();
        ApiService api(QtHttpClient::createDefault(), prefs);
        test::await(api.registerUser("banc", "banc@exemple.test", "Catalogue1!"));
        const Json answer = test::await(api.login("banc@exemple.test", "Catalogue1!"));
        QString token = qs(answer.value("token", std::string()));
        if (token.startsWith(QLatin1String("Bearer ")))
            token = token.mid(7);
        test::await(secrets->write("auth_token", token));
    }
    const QString prefsFile = home.filePath("preferences.json");
    {
        auto file = std::make_shared<JsonFilePreferenceStore>(prefsFile);
        test::await(file->setBool("first_launch_completed", true));
        StorageService storage(file, secrets);
        test::await(storage.saveMangaList(catalogue));
    }
    // The catalogue and recent requests are held back: the cached list stays on screen.
    server.addFault({.path = "/api/mangas", .delayMs = 120000});
    server.addFault({.path = "/api/mangas/recently-updated", .delayMs = 120000});

    auto timing = std::make_shared<TimingPreferenceStore>(std::make_shared<JsonFilePreferenceStore>(prefsFile));
    StartupPlatform platform;
    platform.createIOClient = []() -> QCoro::Task<std::shared_ptr<HttpClient>> {
        co_return std::shared_ptr<HttpClient>(QtHttpClient::createDefault());
    };
    platform.preferenceStore = [timing]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        co_return std::shared_ptr<PreferenceStore>(timing);
    };
    platform.secretStore = [secrets]() { return std::shared_ptr<SecretStore>(secrets); };
    platform.initializeDiscord = [] {};
    platform.setPreferredOrientations = []() -> QCoro::Task<void> { co_return; };
    platform.initializePresence = []() -> QCoro::Task<void> { co_return; };
    platform.reachabilityMonitor = []() { return std::make_unique<ManualReachabilityMonitor>(); };

    prepareApplicationLook(":/assets/fonts");
    AppStartup startup(platform);
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadApplicationWindow(engine, &startup);
    if (!window)
        return 1;
    window->resize(1400, 900);
    window->show();

    // ---- 2. Cache read to the first frame of the grid --------------------------------------
    // With KESTROVA_BENCH_TIMELINE=1, the window's frame stages and the interface thread's
    // blocks over 4 ms are printed, in ms from the cache read, up to the first grid frame.
    const bool timeline = qEnvironmentVariableIntValue("KESTROVA_BENCH_TIMELINE") != 0;
    std::vector<std::pair<double, QString>> events;
    auto note = [&](const QString& what) {
        if (timeline && timing->listReads > 0)
            events.emplace_back(timing->lastListRead.nsecsElapsed() / 1e6, what);
    };
    QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [&] { note("sync"); }, Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::beforeRendering, window, [&] { note("render"); }, Qt::DirectConnection);
    QObject::connect(window, &QQuickWindow::afterRendering, window, [&] { note("rendered"); }, Qt::DirectConnection);
    // A frame shows the grid when, as it is synchronised, the grid is on screen with the
    // cards of every cell in view built (a cell shows a placeholder until its card is).
    // The page is built again once the authentication service has started: a grid found
    // early may be gone by the next frame.
    QPointer<QQuickItem> grid;
    bool frameShowsGrid = false;
    double firstFrameMs = -1;
    int readsAtFirstFrame = 0;
    QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [&] {
        if (!grid)
            grid = findItem(window, "mangaGrid");
        QQuickItem* cells = grid ? grid->property("contentItem").value<QQuickItem*>() : nullptr;
        frameShowsGrid = grid && shown(grid) && grid->property("count").toInt() > 0 && cells
                         && screenfulBuilt(grid, cells);
    }, Qt::DirectConnection);
    // One clock for the first frame's moment and the block probe's ticks below.
    QElapsedTimer benchClock;
    benchClock.start();
    qint64 firstFrameAtNs = -1;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (firstFrameMs < 0 && frameShowsGrid && timing->listReads > 0) {
            firstFrameMs = timing->lastListRead.nsecsElapsed() / 1e6;
            firstFrameAtNs = benchClock.nsecsElapsed();
            readsAtFirstFrame = timing->listReads;
        }
    });
    // The split: until the page's state leaves its loading state with the stored list
    // (read, decoded, filtered), then to the frame (cards built and drawn).
    double stateReadyMs = -1;
    QPointer<HomeContentState> watchedState;
    QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [&] {
        if (watchedState || stateReadyMs >= 0)
            return;
        QQuickItem* page = findItem(window, "homeContent");
        auto* state = page ? qobject_cast<HomeContentState*>(page->property("state").value<QObject*>()) : nullptr;
        if (!state)
            return;
        watchedState = state;
        QObject::connect(state, &HomeContentState::changed, window, [&, state] {
            if (stateReadyMs < 0 && timing->listReads > 0 && !state->isLoading()) {
                stateReadyMs = timing->lastListRead.nsecsElapsed() / 1e6;
                note("the page's state holds the list");
            }
        });
    }, Qt::DirectConnection);
    // The longest the interface thread went without serving its event loop from the cache
    // read to the first grid frame, and on to the whole list in the grid (a 1 ms timer
    // noting the gaps between its ticks).
    // A block that is still going on when the first frame is swapped (the cards built,
    // synchronised and drawn without a return to the event loop) counts up to that frame.
    double stallToFirstFrame = 0, stallToWholeList = 0;
    bool wholeListShown = false;
    qint64 lastTickNs = -1;
    QTimer stallProbe;
    stallProbe.setTimerType(Qt::PreciseTimer);
    stallProbe.setInterval(1);
    QObject::connect(&stallProbe, &QTimer::timeout, window, [&] {
        const qint64 nowNs = benchClock.nsecsElapsed();
        if (timing->listReads > 0 && lastTickNs >= 0) {
            const double gap = double(nowNs - lastTickNs) / 1e6;
            if (firstFrameAtNs < 0 || lastTickNs < firstFrameAtNs) {
                const qint64 endNs = firstFrameAtNs < 0 ? nowNs : std::min(nowNs, firstFrameAtNs);
                const double untilFrame = double(endNs - lastTickNs) / 1e6;
                if (untilFrame > 4)
                    note(QStringLiteral("block of %1 ms ends").arg(untilFrame, 0, 'f', 1));
                stallToFirstFrame = std::max(stallToFirstFrame, untilFrame);
            }
            if (!wholeListShown)
                stallToWholeList = std::max(stallToWholeList, gap);
        }
        lastTickNs = nowNs;
    });
    stallProbe.start();
    startup.main();
    if (!spin([&] { return firstFrameMs >= 0; }, 60000)) {
        std::fprintf(stderr, "the grid never showed\n");
        return 1;
    }
    const bool whole = spin([&] { return grid && grid->property("count").toInt() >= workCount; }, 60000);
    const double wholeListMs = timing->lastListRead.nsecsElapsed() / 1e6;
    wholeListShown = true;
    stallProbe.stop();
    std::printf("cache read -> first grid frame: %.1f ms (goal <= 150 ms; list read %d time(s))\n", firstFrameMs,
                readsAtFirstFrame);
    if (stateReadyMs >= 0)
        std::printf("  of which: until the page holds the decoded list %.1f ms; then cards built and drawn %.1f ms\n",
                    stateReadyMs, firstFrameMs - stateReadyMs);
    std::printf("  longest interface-thread block until that frame: %.1f ms (goal <= 16 ms)\n", stallToFirstFrame);
    for (const auto& [at, what] : events)
        if (at <= firstFrameMs + 0.01)
            std::printf("    %8.1f ms  %s\n", at, qPrintable(what));
    if (parser.isSet("first-frame-only"))
        return 0;
    if (whole)
        std::printf("cache read -> whole list in the grid: about %.0f ms; longest block until then %.1f ms\n",
                    wholeListMs, stallToWholeList);
    else
        std::printf("the whole list never reached the grid (%d of %d works)\n", grid->property("count").toInt(),
                    workCount);
    std::fflush(stdout);

    // ---- 3. Scrolling the grid from top to bottom ------------------------------------------
    spin([] { return false; }, 1500); // the first covers arrive, the content has faded in
    double travelled = 0;
    const Stats f = stats(scrollToEnd(window, grid, speed, &travelled));
    const double rss = residentMb();

    // ---- The floor, in the same run ----------------------------------------------------------
    QQuickItem* card = nullptr;
    collectPrefix(grid, QStringLiteral("mangaCard_"), &card);
    const QPointF gridPos = grid->mapToScene(QPointF(0, 0));
    QStringList covers;
    for (const Manga& m : catalogue)
        covers.append(m.coverUrl);
    QQmlContext floorContext(engine.rootContext());
    floorContext.setContextProperty("gridX", gridPos.x());
    floorContext.setContextProperty("gridY", gridPos.y());
    floorContext.setContextProperty("gridWidth", grid->width());
    floorContext.setContextProperty("gridHeight", grid->height());
    floorContext.setContextProperty("cellW", grid->property("cellWidth"));
    floorContext.setContextProperty("cellH", grid->property("cellHeight"));
    floorContext.setContextProperty("cardW", card ? card->width() : grid->property("cellWidth").toDouble());
    floorContext.setContextProperty("cardH", card ? card->height() : grid->property("cellHeight").toDouble());
    floorContext.setContextProperty("covers", covers);
    window->hide();
    QSslConfiguration::setDefaultConfiguration(server.sslConfiguration()); // the floor's covers come over TLS too
    QQmlComponent floorComponent(&engine);
    floorComponent.setData(kFloorQml, QUrl(QStringLiteral("qrc:/bench/Floor.qml")));
    std::unique_ptr<QObject> floorObject(floorComponent.create(&floorContext));
    auto* floorWindow = qobject_cast<QQuickWindow*>(floorObject.get());
    if (!floorWindow) {
        std::fprintf(stderr, "floor: %s\n", qPrintable(floorComponent.errorString()));
        return 1;
    }
    floorWindow->resize(window->size());
    floorWindow->show();
    QQuickItem* floorGrid = findItem(floorWindow, "floorGrid");
    bool floorDrawn = false;
    QObject::connect(floorWindow, &QQuickWindow::frameSwapped, floorWindow, [&] { floorDrawn = true; });
    spin([&] { return floorDrawn; }, 10000);
    spin([] { return false; }, 1500); // its first covers arrive
    double floorTravelled = 0;
    const Stats b = stats(scrollToEnd(floorWindow, floorGrid, speed, &floorTravelled));

    std::printf("scroll top to bottom: %.0f px at %.0f px/s: median %.1f ms, p99 %.1f ms, worst %.1f ms "
                "(goal median <= 16.7 ms, p99 <= 25 ms where the floor allows)\n",
                travelled, speed, f.median, f.p99, f.max);
    std::printf("floor (bare GridView, plain Image delegate): %.0f px: median %.1f ms, p99 %.1f ms, worst %.1f ms\n",
                floorTravelled, b.median, b.p99, b.max);
    std::printf("ratio to the floor: median %.2fx, p99 %.2fx (goal <= 1.3x)\n", b.median > 0 ? f.median / b.median : 0.0,
                b.p99 > 0 ? f.p99 / b.p99 : 0.0);
    std::printf("resident memory after the scroll, catalogue on screen: %.0f MB (goal <= 300 MB)\n", rss);
    return 0;
}
