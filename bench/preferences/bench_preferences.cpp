// Preference changes with a large catalogue cached in the same file.
//
// The "UiThread" benchmarks time what the interface thread spends on one change: the
// call itself plus the events it leaves for the same thread (the hand-over to the
// writer). Waiting until the value is on disk is not counted there; the "Persisted"
// benchmarks time the whole way to the disk for comparison.
//
// The file lives in KESTROVA_BENCH_DIR (default: a temporary folder).
#include "models/manga.h"
#include "platform/json.h"
#include "platform/preferences.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <memory>
#include <random>
#include <vector>

using namespace kestrova;

namespace {

constexpr int kWorks = 5000;

const char* const kWords[] = {
    "ombre", "lame", "royaume", "dragon", "académie", "sorcier", "destin", "héritier", "chasseur",
    "démon", "empereur", "tour", "donjon", "céleste", "guerrier", "légende", "retour", "secret",
    "lune", "sang", "ciel", "abîme", "flamme", "murmure", "éveil", "serment", "couronne", "lien",
};
const char* const kGenres[] = {"Action", "Aventure", "Comédie", "Drame", "Fantasy", "Horreur",
                               "Romance", "Sci-Fi", "Slice of Life", "Surnaturel", "Isekai", "Arts martiaux"};

QString words(std::mt19937& rng, int count)
{
    std::uniform_int_distribution<int> pick(0, int(std::size(kWords)) - 1);
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(QString::fromUtf8(kWords[pick(rng)]));
    return out.join(QLatin1Char(' '));
}

// One catalogue record as the service sends it, in its stored JSON form.
Json makeWork(std::mt19937& rng, int i)
{
    Manga m;
    const QString title = words(rng, 3) + QLatin1Char(' ') + QString::number(i);
    m.id = QStringLiteral("66%1").arg(i, 22, 16, QLatin1Char('0'));
    m.title = title.left(1).toUpper() + title.mid(1);
    m.slug = title.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
    m.description = words(rng, 55) + QLatin1Char('.');    // ~400 characters
    m.synopsis = words(rng, 30) + QLatin1Char('.');
    m.authors = {words(rng, 2), words(rng, 2)};
    std::uniform_int_distribution<int> genre(0, int(std::size(kGenres)) - 1);
    for (int g = 0; g < 4; ++g)
        m.genres.append(QString::fromUtf8(kGenres[genre(rng)]));
    m.coverUrl = QStringLiteral("https://covers.kestrova.test/%1/cover-large.webp").arg(m.slug);
    m.type = MangaType(i % 4);
    m.status = MangaStatus(i % 3);
    m.rating = std::uniform_real_distribution<double>(5.0, 9.9)(rng);
    m.chapterCount = std::uniform_int_distribution<int>(1, 400)(rng);
    m.updatedAt = DateTime::fromMillisecondsSinceEpoch(1700000000000LL + qint64(i) * 3600000, true);
    m.isNew = i % 17 == 0;
    m.artist = words(rng, 2);
    m.releaseYear = 2000 + i % 25;
    m.chapterUrlPattern = QStringLiteral("https://primary.kestrova.test/%1-chapitre-{chapter}/").arg(m.slug);
    return m.toJson();
}

// The JSON text of one history entry (the shape the reader saves every few seconds).
QString progressEntry(qint64 n)
{
    Json e = Json::object();
    e["mangaSlug"] = "ombre-lame-royaume-12";
    e["chapterNumber"] = 12;
    e["currentPage"] = n % 60;
    e["totalPages"] = 60;
    e["progress"] = double(n % 60) / 60.0 * 100.0;
    e["timestamp"] = ss(kestrova::Clock::nowUtc().toIso8601String());
    return dumpJson(e);
}

// Awaits a task on a local event loop; rethrows its failure.
void awaitTask(QCoro::Task<void>&& task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<void> t, std::exception_ptr* err, bool* d, QEventLoop* l) -> QCoro::Task<void> {
        try {
            co_await t;
        } catch (...) {
            *err = std::current_exception();
        }
        *d = true;
        l->quit();
    }(std::move(task), &error, &done, &loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

// A preference file like a long-time user's: the catalogue cache, the history, the
// favourites and the settings.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    QString mangaCache;
    qint64 fileSize = 0;

    Fixture()
        : dir(qEnvironmentVariable("KESTROVA_BENCH_DIR", QDir::tempPath())
              + QStringLiteral("/kestrova-bench-prefs-XXXXXX"))
    {
        path = dir.filePath(QStringLiteral("preferences.json"));
        std::mt19937 rng(42);
        Json cache = Json::array();
        for (int i = 0; i < kWorks; ++i)
            cache.push_back(makeWork(rng, i));
        mangaCache = dumpJson(cache);
        Json favourites = Json::array();
        for (int i = 0; i < 40; ++i)
            favourites.push_back(cache[size_t(i * 100)]);
        Json history = Json::array();
        for (int i = 0; i < 50; ++i)
            history.push_back(parseJson(progressEntry(i)));

        JsonFilePreferenceStore store(path);
        awaitTask(store.setBool(QStringLiteral("first_launch_completed"), true));
        awaitTask(store.setBool(QStringLiteral("auto_login"), true));
        awaitTask(store.setString(QStringLiteral("saved_email"), QStringLiteral("lecteur@exemple.test")));
        awaitTask(store.setInt(QStringLiteral("themeIndex"), 2));
        awaitTask(store.setString(QStringLiteral("readingDirection"), QStringLiteral("vertical")));
        awaitTask(store.setString(QStringLiteral("pageSize"), QStringLiteral("fit-width")));
        awaitTask(store.setDouble(QStringLiteral("zoomLevel"), 1.0));
        awaitTask(store.setString(QStringLiteral("mangaCache"), mangaCache));
        awaitTask(store.setString(QStringLiteral("bookmarks_data"), dumpJson(favourites)));
        awaitTask(store.setString(QStringLiteral("readingHistoryCache"), dumpJson(history)));
        awaitTask(store.setString(QStringLiteral("currentReadingProgress"), progressEntry(0)));
        fileSize = QFileInfo(path).size();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

using SteadyClock = std::chrono::steady_clock;

// CPU time of the calling thread, in milliseconds (0 where the platform has no such clock).
double threadCpuMs()
{
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
#else
    return 0.0;
#endif
}

// On a loaded machine a few iterations are stretched by the scheduler: the median and the
// interface thread's own CPU time tell the work apart from the waiting.
void reportSpread(benchmark::State& state, std::vector<double> wallMs, double cpuMs)
{
    if (wallMs.empty())
        return;
    std::sort(wallMs.begin(), wallMs.end());
    state.counters["median_ms"] = wallMs[wallMs.size() / 2];
    state.counters["max_ms"] = wallMs.back();
    state.counters["ui_cpu_ms"] = cpuMs / double(wallMs.size());
}

// One change of `key` per iteration; times the interface thread's part only (the call and
// the events it posts to this thread), then waits for the disk untimed.
template<typename MakeValue>
void uiThreadCost(benchmark::State& state, const QString& key, MakeValue makeValue)
{
    Fixture& f = fixture();
    JsonFilePreferenceStore store(f.path);
    qint64 n = 0;
    std::vector<double> wallMs;
    double cpuMs = 0;
    for (auto _ : state) {
        const QString value = makeValue(++n);
        const double cpuStart = threadCpuMs();
        const auto start = SteadyClock::now();
        QCoro::Task<void> task = store.setString(key, value);
        QCoreApplication::processEvents();
        const auto end = SteadyClock::now();
        cpuMs += threadCpuMs() - cpuStart;
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        wallMs.push_back(seconds * 1e3);
        awaitTask(std::move(task));
    }
    state.counters["file_MB"] = double(f.fileSize) / 1e6;
    reportSpread(state, std::move(wallMs), cpuMs);
}

void BM_SetProgress_UiThread(benchmark::State& state)
{
    uiThreadCost(state, QStringLiteral("currentReadingProgress"), progressEntry);
}

// The catalogue cache itself rewritten (after every catalogue fetch); the caller's own
// encoding of the list is not counted.
void BM_SetMangaCache_UiThread(benchmark::State& state)
{
    const QString base = fixture().mangaCache;
    uiThreadCost(state, QStringLiteral("mangaCache"), [&](qint64 n) {
        QString v = base;
        v[1] = QLatin1Char(n % 2 ? ' ' : '\n'); // a changed value, same size
        return v;
    });
}

// Call to completion: the change is on disk when the task ends.
void BM_SetProgress_Persisted(benchmark::State& state)
{
    Fixture& f = fixture();
    JsonFilePreferenceStore store(f.path);
    qint64 n = 0;
    std::vector<double> wallMs;
    for (auto _ : state) {
        const QString value = progressEntry(++n);
        const auto start = SteadyClock::now();
        awaitTask(store.setString(QStringLiteral("currentReadingProgress"), value));
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(seconds);
        wallMs.push_back(seconds * 1e3);
    }
    reportSpread(state, std::move(wallMs), 0);
    state.counters.erase("ui_cpu_ms");
}

} // namespace

// A fixed number of iterations: each one also waits for a whole write of the file.
BENCHMARK(BM_SetProgress_UiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_SetMangaCache_UiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_SetProgress_Persisted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
