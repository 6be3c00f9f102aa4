// A writer process killed with SIGKILL at random moments, again and again, over the same
// preference file: what it had been told was written must still be there, and the file
// must always open cleanly.
//
// The child (this executable started with --writer) writes a stream like the program's:
// reading progress with its history every step, favourites now and then, the whole
// catalogue cache now and then (sometimes without waiting for it, as the catalogue
// refresh does), and bursts of changes made over several passes of the event loop. It
// prints "done <key> <n>" when the task of a change ends. Every value written is a pure
// function of its key and a step number n, so the parent can tell a value that was
// written from anything else, and which step it comes from.
//
// KESTROVA_PREFERENCE_KILLS sets the number of kills (default 30); KESTROVA_PREFERENCE_KILL_SEED
// replays a run.
#include "async_test.h"
#include "models/manga.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

using namespace kestrova;

namespace {

const char* kWriterFlag = "--writer";

const QString kProgress = QStringLiteral("currentReadingProgress");
const QString kHistory = QStringLiteral("readingHistoryCache");
const QString kFavourites = QStringLiteral("bookmarks_data");
const QString kCache = QStringLiteral("mangaCache");
const QString kTheme = QStringLiteral("themeIndex");
const QString kZoom = QStringLiteral("zoomLevel"); // written once by the parent, never by the child
const QStringList kStreamKeys{kProgress, kHistory, kFavourites, kCache, kTheme};

Manga work(qint64 n, int i)
{
    Manga m;
    m.id = QStringLiteral("w-%1-%2").arg(n).arg(i);
    m.slug = QStringLiteral("oeuvre-%1").arg(i);
    m.title = QStringLiteral("Œuvre « %1 »").arg(i);
    m.description = QString(300, QLatin1Char('a' + i % 26)) + QStringLiteral(" — fin.");
    m.authors = {QStringLiteral("Autrice %1").arg(i % 50)};
    m.genres = {QStringLiteral("Action"), QStringLiteral("Fantasy")};
    m.coverUrl = QStringLiteral("https://covers.kestrova.test/%1.webp").arg(m.slug);
    m.chapterCount = i % 300 + 1;
    m.rating = 7.5;
    m.updatedAt = DateTime::fromMillisecondsSinceEpoch(1700000000000LL + i * 1000LL, true);
    m.chapterUrlPattern = QStringLiteral("https://primary.kestrova.test/%1-chapitre-{chapter}/").arg(m.slug);
    return m;
}

Json progressEntry(qint64 n)
{
    Json e = Json::object();
    e["mangaSlug"] = ss(QStringLiteral("oeuvre-%1").arg(n % 40));
    e["chapterNumber"] = n;
    e["currentPage"] = n % 37;
    e["totalPages"] = 37;
    e["progress"] = double(n % 37) / 37.0 * 100.0;
    e["timestamp"] = ss(DateTime::fromMillisecondsSinceEpoch(1700000000000LL + n * 5000, true).toIso8601String());
    return e;
}

// The catalogue cache of step n: 1,500 works (about 1 MB), the first one naming the step.
QString cacheText(qint64 n)
{
    static const std::string tail = [] {
        std::string s;
        for (int i = 1; i < 1500; ++i)
            s += "," + dumpJson(work(0, i).toJson()).toStdString();
        return s;
    }();
    return QString::fromStdString("[" + dumpJson(work(n, 0).toJson()).toStdString() + tail + "]");
}

// The value of `key` at step n.
PreferenceStore::Value valueAt(const QString& key, qint64 n)
{
    if (key == kProgress)
        return dumpJson(progressEntry(n));
    if (key == kHistory) {
        Json list = Json::array();
        for (qint64 i = n; i > n - 20 && i >= 0; --i)
            list.push_back(progressEntry(i));
        return dumpJson(list);
    }
    if (key == kFavourites) {
        Json list = Json::array();
        for (int i = 0; i <= n % 25; ++i)
            list.push_back(work(n, i).toJson());
        return dumpJson(list);
    }
    if (key == kCache)
        return cacheText(n);
    return n; // themeIndex
}

// The step a stored value comes from; -1 when it is not a value the writer produces.
qint64 stepOf(const QString& key, const PreferenceStore::Value& value)
{
    qint64 n = -1;
    try {
        if (key == kTheme) {
            n = std::get<qint64>(value);
        } else {
            const Json doc = parseJson(std::get<QString>(value));
            if (key == kProgress)
                n = doc.at("chapterNumber").get<qint64>();
            else if (key == kHistory)
                n = doc.at(0).at("chapterNumber").get<qint64>();
            else
                n = qs(doc.at(0).at("id").get<std::string>()).section(QLatin1Char('-'), 1, 1).toLongLong();
        }
    } catch (const std::exception&) {
        return -1;
    }
    return n >= 0 && valueAt(key, n) == value ? n : -1;
}

// Awaits `task` and reports the step of its change as written.
QCoro::Task<void> reportWhenDone(QCoro::Task<void> task, QString key, qint64 n)
{
    try {
        co_await task;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write of %s failed: %s\n", qPrintable(key), e.what());
        std::_Exit(3);
    }
    std::printf("done %s %lld\n", qPrintable(key), static_cast<long long>(n));
    std::fflush(stdout);
}

// Child: writes from step `argv[3]` on until killed.
int writerMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    JsonFilePreferenceStore store(QString::fromLocal8Bit(argv[2]));
    qint64 n = QByteArray(argv[3]).toLongLong();
    std::mt19937 rng{quint32(n)};
    for (;; ++n) {
        std::vector<QCoro::Task<void>> waits;
        const int kind = int(rng() % 10);
        // Every step: the reader's save, progress and history changed together.
        waits.push_back(reportWhenDone(store.set(kProgress, valueAt(kProgress, n)), kProgress, n));
        waits.push_back(reportWhenDone(store.set(kHistory, valueAt(kHistory, n)), kHistory, n));
        if (kind < 2) {
            waits.push_back(reportWhenDone(store.set(kFavourites, valueAt(kFavourites, n)), kFavourites, n));
        } else if (kind < 4) {
            waits.push_back(reportWhenDone(store.set(kCache, valueAt(kCache, n)), kCache, n));
        } else if (kind < 5) {
            (void)store.set(kCache, valueAt(kCache, n)); // started, not awaited
        } else if (kind < 7) {
            // A burst over several passes: each pass is handed over while the last write runs.
            for (int i = 0; i < 4; ++i) {
                waits.push_back(reportWhenDone(store.set(kTheme, valueAt(kTheme, n)), kTheme, n));
                QCoreApplication::processEvents();
                ++n;
            }
        }
        for (QCoro::Task<void>& t : waits)
            test::await(std::move(t));
    }
}

// Whether process `pid` has a file open in `dir` other than `finalPath` (the temporary file of
// a write under way). Linux only; false elsewhere.
bool writingNow(qint64 pid, const QString& dir, const QString& finalPath)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (target.startsWith(dir + QLatin1Char('/')) && target != finalPath)
            return true;
    }
    return false;
}

struct Expectation {
    std::map<QString, qint64> done; // highest step reported written, per key
    qint64 highest = 0;             // highest step seen anywhere
};

} // namespace

class TstPreferencesKill : public QObject {
    Q_OBJECT

private slots:
    void killedWriterLosesNothingWritten();
};

void TstPreferencesKill::killedWriterLosesNothingWritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    {
        JsonFilePreferenceStore seed(path);
        for (const QString& key : kStreamKeys)
            test::await(seed.set(key, valueAt(key, 0)));
        test::await(seed.setDouble(kZoom, 16.0));
    }

    const int kills = qEnvironmentVariableIsSet("KESTROVA_PREFERENCE_KILLS")
                          ? qEnvironmentVariableIntValue("KESTROVA_PREFERENCE_KILLS")
                          : 30;
    const quint32 seed = qEnvironmentVariableIsSet("KESTROVA_PREFERENCE_KILL_SEED")
                             ? quint32(qEnvironmentVariableIntValue("KESTROVA_PREFERENCE_KILL_SEED"))
                             : quint32(QDateTime::currentMSecsSinceEpoch());
    std::mt19937 rng(seed);

    Expectation expect;
    int newerThanReported = 0; // kills after which the file held a change not yet reported
    int duringWrite = 0;       // kills that found a temporary file open (as far as can be seen)
    int checked = 0;           // kills after which the file was opened and every key checked
    qsizetype leftovers = 0;   // temporary files of interrupted writes found, then cleared
    // The fragment for the reliability report, written however the test ends.
    const auto report = qScopeGuard([&] {
        const QString folder = qEnvironmentVariable("KESTROVA_REPORT_DIR");
        if (folder.isEmpty())
            return;
        const bool passed = checked == kills && !QTest::currentTestFailed();
        QDir().mkpath(folder);
        QFile out(QDir(folder).filePath(QStringLiteral("kills.md")));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return;
        const QString text =
            QStringLiteral("## Crash during writes: preference file\n\n"
                           "A child process writes what the program writes (reading progress and the "
                           "history cache every step, favourites, the catalogue cache of about 1 MB, "
                           "bursts of small changes) and is killed with SIGKILL at random moments; after "
                           "each kill the file is opened again and every key checked against what the "
                           "child had reported written.\n\n"
                           "| Figure | Value |\n|---|---|\n"
                           "| Kills requested | %1 |\n"
                           "| Kills checked | %2 |\n"
                           "| Kills that landed during a write | %3 |\n"
                           "| Kills after which the file held a change not yet reported | %4 |\n"
                           "| Files checked (opened, every key verified) | %5 |\n"
                           "| Temporary files left by a kill, cleared at the next start | %6 |\n"
                           "| Lost or foreign values | %7 |\n"
                           "| Seed | %8 |\n\n"
                           "Result: %9\n")
                .arg(kills).arg(checked).arg(duringWrite).arg(newerThanReported).arg(checked)
                .arg(leftovers)
                .arg(passed ? QStringLiteral("0") : QStringLiteral("see the failure"))
                .arg(seed)
                .arg(passed ? QStringLiteral("passed.")
                            : QStringLiteral("FAILED at kill %1 (see the test log; replay with "
                                             "KESTROVA_PREFERENCE_KILL_SEED=%2).")
                                  .arg(checked).arg(seed));
        out.write(text.toUtf8());
    });
    for (int round = 0; round < kills; ++round) {
        const QString where = QStringLiteral("seed %1, kill %2: ").arg(seed).arg(round);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kWriterFlag), path, QString::number(expect.highest + 1)});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));

        QByteArray pending;
        int reported = 0;
        auto readReports = [&] {
            pending += child.readAllStandardOutput();
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QList<QByteArray> parts = pending.left(end).split(' ');
                pending.remove(0, end + 1);
                if (parts.size() != 3 || parts[0] != "done")
                    continue;
                const QString key = QString::fromLatin1(parts[1]);
                const qint64 n = parts[2].toLongLong();
                expect.done[key] = std::max(expect.done[key], n);
                expect.highest = std::max(expect.highest, n);
                ++reported;
            }
        };

        // The kill moment: after a random number of reported writes, then either a random
        // delay of up to 60 ms (anywhere in a write or between writes), or, every other
        // time, as soon as a write is seen under way (within 2 s; Linux only).
        const int reportsBeforeKill = int(rng() % 12) + 1;
        while (reported < reportsBeforeKill) {
            QVERIFY2(child.waitForReadyRead(30000), qPrintable(where + "the writer child stalled"));
            readReports();
        }
        bool writing = false;
        if (round % 2 == 0) {
            QThread::usleep(rng() % 60000);
            writing = writingNow(child.processId(), dir.path(), path);
        } else {
            QElapsedTimer waited;
            waited.start();
            while (!(writing = writingNow(child.processId(), dir.path(), path)) && waited.elapsed() < 2000)
                QThread::usleep(100);
        }
        duringWrite += writing ? 1 : 0;
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        readReports();

        LogCapture log;
        JsonFilePreferenceStore after(path);
        QVERIFY2(log.lines().isEmpty(), qPrintable(where + log.joined()));
        QCOMPARE(after.getDouble(kZoom), std::optional<double>(16.0));
        bool newer = false;
        for (const QString& key : kStreamKeys) {
            const auto value = after.get(key);
            QVERIFY2(value, qPrintable(where + key + " is missing"));
            const qint64 n = stepOf(key, *value);
            QVERIFY2(n >= 0, qPrintable(where + key + " holds a value that was never written"));
            QVERIFY2(n >= expect.done[key],
                     qPrintable(where + QStringLiteral("%1 holds step %2, but step %3 was reported written")
                                            .arg(key).arg(n).arg(expect.done[key])));
            newer = newer || n > expect.done[key];
            expect.highest = std::max(expect.highest, n);
        }
        newerThanReported += newer ? 1 : 0;

        // A kill between the link and the rename of a write leaves its temporary file: a
        // later start (here, as if a day later) clears it and keeps the file itself.
        const QStringList strays = QDir(dir.path()).entryList(QDir::Files).filter(QRegularExpression(
            QStringLiteral("^preferences\\.json\\.")));
        leftovers += strays.size();
        for (const QString& name : strays) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        if (!strays.isEmpty()) {
            JsonFilePreferenceStore later(path);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("preferences.json")});
            for (const QString& key : kStreamKeys)
                QCOMPARE(later.get(key), after.get(key));
        }
        ++checked;
    }
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files).isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("preferences.json")});
    qInfo("%d kills (seed %u), %d during a write, %d left a file holding a change not yet reported "
          "written, last step %lld, %lld temporary files cleared",
          kills, seed, duringWrite, newerThanReported, static_cast<long long>(expect.highest),
          static_cast<long long>(leftovers));
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], kWriterFlag) == 0)
        return writerMain(argc, argv);
    // Long runs (many kills) go past QtTest's 5-minute limit of a test function: give them
    // 2 s a kill on top of it, unless a limit is set.
    if (qEnvironmentVariableIsSet("KESTROVA_PREFERENCE_KILLS") && !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT",
                QByteArray::number(300000 + 2000LL * qEnvironmentVariableIntValue("KESTROVA_PREFERENCE_KILLS")));
    QCoreApplication app(argc, argv);
    TstPreferencesKill tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_preferences_kill.moc"
