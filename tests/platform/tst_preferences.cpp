// JsonFilePreferenceStore against real files in a temporary folder.
#include "async_test.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace kestrova;
using kestrova::test::await;
using Value = PreferenceStore::Value;

Q_DECLARE_METATYPE(PreferenceStore::Value)

namespace {

const char* kWriterFlag = "--write-loop";

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Sets the modification time of `path` (a link itself, not what it points to) an hour back.
bool makeOld(const QString& path)
{
    const timespec hourAgo{::time(nullptr) - 3600, 0};
    const timespec times[2]{hourAgo, hourAgo};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The writer child's payload for round n: "<n>:" followed by a long filler, long
// enough that each write of the file takes a while and a kill lands inside one.
QString payload(qint64 n)
{
    return QString::number(n) + QLatin1Char(':') + QString(2 * 1024 * 1024, QLatin1Char('a' + n % 26));
}

// The round number a payload encodes; -1 when it is not a whole payload.
qint64 payloadRound(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    bool ok = false;
    const qint64 n = text.left(colon).toLongLong(&ok);
    if (colon < 0 || !ok || text != payload(n))
        return -1;
    return n;
}

// Child process: rewrites the "payload" preference of `path` in a tight loop, printing
// "wrote <n>" after each completed write, until it is killed.
int writeLoop(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    JsonFilePreferenceStore store(QString::fromLocal8Bit(argv[2]));
    qint64 n = payloadRound(store.getString(QStringLiteral("payload")).value_or(QString()));
    if (n < 0)
        return 3;
    for (;;) {
        ++n;
        test::await(store.setString(QStringLiteral("payload"), payload(n)));
        std::printf("wrote %lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    }
}

QStringList damagedFilesIn(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("preferences.json.damaged-*")}, QDir::Files);
}

// Counts the writes of one file: each write puts a new file in place under its name.
class WriteCounter {
public:
    explicit WriteCounter(const QString& filePath)
        : m_name(QFile::encodeName(QFileInfo(filePath).fileName())),
          m_fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        QVERIFY(m_fd >= 0);
        QVERIFY(::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(filePath).absolutePath()).constData(),
                                    IN_CREATE | IN_MOVED_TO) >= 0);
    }
    ~WriteCounter() { ::close(m_fd); }

    int count()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return m_count;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && m_name == event->name)
                    ++m_count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    QByteArray m_name;
    int m_fd;
    int m_count = 0;
};

struct Outcomes {
    int ok = 0;
    int failed = 0;
};

// Lets `task` run to its end on its own and counts how it ended.
QCoro::Task<void> track(QCoro::Task<void> task, Outcomes* outcomes)
{
    try {
        co_await task;
        ++outcomes->ok;
    } catch (const PreferenceWriteError&) {
        ++outcomes->failed;
    }
}

// The value of `key` in the file as it is on disk now (no store involved).
Json inFile(const QString& path, const char* key)
{
    const Json doc = parseJson(readAll(path));
    return doc.contains(key) ? doc.at(key) : Json();
}

} // namespace

class TstPreferences : public QObject {
    Q_OBJECT

    QString m_path; // preferences.json inside a fresh temporary folder per test
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("preferences.json"));
    }

    // Every value type comes back with its type and value in a second store on the same file.
    void roundTrip_data()
    {
        QTest::addColumn<Value>("value");
        QTest::newRow("text") << Value(QStringLiteral("Solo Leveling"));
        QTest::newRow("text unicode, quotes, newline")
            << Value(QStringLiteral("Chapitre « 12 » 🚀\n\"cité\" \\ fin"));
        QTest::newRow("empty text") << Value(QString());
        QTest::newRow("text that looks like a number") << Value(QStringLiteral("16"));
        QTest::newRow("true") << Value(true);
        QTest::newRow("false") << Value(false);
        QTest::newRow("int zero") << Value(qint64(0));
        QTest::newRow("int negative") << Value(qint64(-42));
        QTest::newRow("int max") << Value(std::numeric_limits<qint64>::max());
        QTest::newRow("int min") << Value(std::numeric_limits<qint64>::min());
        QTest::newRow("real 16.0 stays real") << Value(16.0);
        QTest::newRow("real 0.0") << Value(0.0);
        QTest::newRow("real 0.1") << Value(0.1);
        QTest::newRow("real tiny") << Value(-2.5e-300);
        QTest::newRow("real huge") << Value(1.7976931348623157e308);
    }
    void roundTrip()
    {
        QFETCH(Value, value);
        {
            JsonFilePreferenceStore writer(m_path);
            await(writer.set(QStringLiteral("before"), Value(qint64(1))));
            await(writer.set(QStringLiteral("key"), value));
            await(writer.set(QStringLiteral("after"), Value(QStringLiteral("x"))));
        }
        JsonFilePreferenceStore reader(m_path);
        const auto back = reader.get(QStringLiteral("key"));
        QVERIFY(back.has_value());
        QCOMPARE(back->index(), value.index());
        QVERIFY(*back == value);
        QCOMPARE(reader.keys(), (QStringList{"before", "key", "after"}));
    }

    void realStaysRealInFile()
    {
        JsonFilePreferenceStore store(m_path);
        await(store.setDouble(QStringLiteral("zoomLevel"), 16.0));
        await(store.setInt(QStringLiteral("themeIndex"), 16));
        const Json doc = parseJson(readAll(m_path));
        QVERIFY(doc.at("zoomLevel").is_number_float());
        QVERIFY(doc.at("themeIndex").is_number_integer());
        JsonFilePreferenceStore again(m_path);
        QCOMPARE(again.getDouble(QStringLiteral("zoomLevel")), std::optional<double>(16.0));
        QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, again.getInt(QStringLiteral("zoomLevel")));
        QCOMPARE(again.getInt(QStringLiteral("themeIndex")), std::optional<qint64>(16));
    }

    // Key order of the file is the order of first insertion; overwriting keeps the place,
    // removing and re-adding moves the key to the end.
    void keyOrderKept()
    {
        JsonFilePreferenceStore store(m_path);
        for (const char* k : {"zeta", "alpha", "mid", "beta"})
            await(store.setBool(QString::fromLatin1(k), true));
        await(store.setString(QStringLiteral("alpha"), QStringLiteral("changed")));
        await(store.remove(QStringLiteral("mid")));
        await(store.setInt(QStringLiteral("mid"), 3));
        const QStringList expected{"zeta", "alpha", "beta", "mid"};
        QCOMPARE(store.keys(), expected);
        QCOMPARE(JsonFilePreferenceStore(m_path).keys(), expected);
        QStringList inFile;
        const Json doc = parseJson(readAll(m_path));
        for (auto it = doc.begin(); it != doc.end(); ++it)
            inFile.append(qs(it.key()));
        QCOMPARE(inFile, expected);
    }

    void removeAndContains()
    {
        JsonFilePreferenceStore store(m_path);
        QVERIFY(!store.containsKey(QStringLiteral("auto_login")));
        await(store.setBool(QStringLiteral("auto_login"), false));
        QVERIFY(store.containsKey(QStringLiteral("auto_login")));
        await(store.setString(QStringLiteral("saved_email"), QStringLiteral("a@b.c")));

        await(store.remove(QStringLiteral("auto_login")));
        QVERIFY(!store.containsKey(QStringLiteral("auto_login")));
        QCOMPARE(store.getBool(QStringLiteral("auto_login")), std::nullopt);
        await(store.remove(QStringLiteral("never_set"))); // absent key: no error

        JsonFilePreferenceStore reopened(m_path);
        QVERIFY(!reopened.containsKey(QStringLiteral("auto_login")));
        QCOMPARE(reopened.getString(QStringLiteral("saved_email")), QStringLiteral("a@b.c"));

        await(reopened.clear());
        QVERIFY(reopened.keys().isEmpty());
        QVERIFY(JsonFilePreferenceStore(m_path).keys().isEmpty());
        QCOMPARE(parseJson(readAll(m_path)), Json::object());
    }

    // A getter of another type throws; getDouble alone also accepts an integer.
    void wrongTypeGetters_data()
    {
        QTest::addColumn<Value>("stored");
        QTest::addColumn<QString>("getter");
        QTest::newRow("text as bool") << Value(QStringLiteral("true")) << "bool";
        QTest::newRow("text as int") << Value(QStringLiteral("12")) << "int";
        QTest::newRow("text as double") << Value(QStringLiteral("1.5")) << "double";
        QTest::newRow("bool as text") << Value(true) << "string";
        QTest::newRow("bool as int") << Value(false) << "int";
        QTest::newRow("int as text") << Value(qint64(3)) << "string";
        QTest::newRow("int as bool") << Value(qint64(1)) << "bool";
        QTest::newRow("double as int") << Value(2.0) << "int";
        QTest::newRow("double as text") << Value(2.5) << "string";
    }
    void wrongTypeGetters()
    {
        QFETCH(Value, stored);
        QFETCH(QString, getter);
        {
            JsonFilePreferenceStore writer(m_path);
            await(writer.set(QStringLiteral("k"), stored));
        }
        JsonFilePreferenceStore store(m_path); // the type must also be wrong after a reload
        const QString k = QStringLiteral("k");
        if (getter == "string")
            QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, store.getString(k));
        else if (getter == "bool")
            QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, store.getBool(k));
        else if (getter == "int")
            QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, store.getInt(k));
        else
            QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, store.getDouble(k));
        QVERIFY(*store.get(k) == stored); // the value itself is untouched
    }

    void doubleGetterAcceptsInteger()
    {
        JsonFilePreferenceStore store(m_path);
        await(store.setInt(QStringLiteral("pageCount"), 7));
        QCOMPARE(store.getDouble(QStringLiteral("pageCount")), std::optional<double>(7.0));
    }

    // A file that is not what the store writes is set aside untouched, the store starts
    // empty with a log line, and the next write does not touch the set-aside copy.
    void damagedFileSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated JSON") << QByteArray("{\"themeIndex\": 2, \"readingDir");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("themeIndex=2\n");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("bare text") << QByteArray("\"x\"");
        QTest::newRow("null value") << QByteArray("{\"a\": 1, \"b\": null}");
        QTest::newRow("list value") << QByteArray("{\"a\": [1, 2]}");
        QTest::newRow("object value") << QByteArray("{\"a\": {\"b\": 1}}");
        QTest::newRow("integer too large") << QByteArray("{\"a\": 18446744073709551615}");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"a\": \"\xff\xfe\"}");
        QTest::newRow("long unterminated text") << "{\"a\": \"" + QByteArray(200000, 'x');
    }
    void damagedFileSetAside()
    {
        QFETCH(QByteArray, content);
        writeAll(m_path, content);

        LogCapture log;
        JsonFilePreferenceStore store(m_path);
        QVERIFY(store.keys().isEmpty());
        QVERIFY(!QFile::exists(m_path));
        const QStringList aside = damagedFilesIn(m_dir->path());
        QCOMPARE(aside.size(), 1);
        const QString asidePath = m_dir->filePath(aside.first());
        QCOMPARE(readAll(asidePath), content);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.contains(asidePath), qPrintable(log.joined()));
        QVERIFY2(log.joined().size() < 1000, "the log line quotes the whole file");

        await(store.setString(QStringLiteral("themeIndex"), QStringLiteral("new")));
        QCOMPARE(readAll(asidePath), content);
        QCOMPARE(JsonFilePreferenceStore(m_path).getString(QStringLiteral("themeIndex")),
                 QStringLiteral("new"));
        QCOMPARE(damagedFilesIn(m_dir->path()).size(), 1);
    }

    // Two damaged files in a row are both kept.
    void secondDamagedFileKeptToo()
    {
        writeAll(m_path, "first");
        { JsonFilePreferenceStore s(m_path); }
        writeAll(m_path, "second");
        { JsonFilePreferenceStore s(m_path); }
        QStringList contents;
        for (const QString& name : damagedFilesIn(m_dir->path()))
            contents.append(QString::fromUtf8(readAll(m_dir->filePath(name))));
        contents.sort();
        QCOMPARE(contents, (QStringList{"first", "second"}));
    }

    void goodFileLogsNothing()
    {
        writeAll(m_path, "{\"a\": 1, \"b\": 2.5, \"c\": true, \"d\": \"t\"}");
        LogCapture log;
        JsonFilePreferenceStore store(m_path);
        QCOMPARE(store.keys(), (QStringList{"a", "b", "c", "d"}));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.joined()));
        QVERIFY(damagedFilesIn(m_dir->path()).isEmpty());
    }

    // A failed write throws, keeps the new value in memory and leaves no file behind.
    void writeFailure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder path is a file") << "file-parent";
        QTest::newRow("read-only folder") << "read-only";
    }
    void writeFailure()
    {
        QFETCH(QString, kind);
        QString path;
        if (kind == "file-parent") {
            const QString blocker = m_dir->filePath(QStringLiteral("not-a-folder"));
            writeAll(blocker, "x");
            path = blocker + QStringLiteral("/sub/preferences.json");
        } else {
            if (::geteuid() == 0)
                QSKIP("permissions do not stop root");
            const QString folder = m_dir->filePath(QStringLiteral("ro"));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            path = folder + QStringLiteral("/preferences.json");
        }
        JsonFilePreferenceStore store(path);
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError,
                                 await(store.setString(QStringLiteral("k"), QStringLiteral("v"))));
        QCOMPARE(store.getString(QStringLiteral("k")), QStringLiteral("v"));
        QVERIFY(!QFile::exists(path));
        if (kind == "read-only")
            QFile::setPermissions(QFileInfo(path).absolutePath(), QFileDevice::ReadOwner
                                      | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // A number JSON cannot hold is refused instead of breaking the whole file.
    void nonFiniteRealRefused()
    {
        JsonFilePreferenceStore store(m_path);
        await(store.setDouble(QStringLiteral("zoomLevel"), 1.5));
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError,
                                 await(store.setDouble(QStringLiteral("zoomLevel"),
                                                       std::numeric_limits<double>::quiet_NaN())));
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError,
                                 await(store.setDouble(QStringLiteral("other"),
                                                       std::numeric_limits<double>::infinity())));
        QCOMPARE(store.getDouble(QStringLiteral("zoomLevel")), std::optional<double>(1.5));
        JsonFilePreferenceStore reopened(m_path);
        QCOMPARE(reopened.keys(), QStringList{"zoomLevel"});
    }

    // The default location: the environment override, else the app data folder; the
    // folder is created by the first write.
    void defaultLocation()
    {
        test::IsolatedHome home;
        QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
        QCoreApplication::setApplicationName(QStringLiteral("Kestrova"));

        const QByteArray saved = qgetenv("KESTROVA_PREFERENCES_FILE");
        qunsetenv("KESTROVA_PREFERENCES_FILE");
        const QString standard = JsonFilePreferenceStore::defaultFilePath();
        QCOMPARE(standard, home.path() + QStringLiteral("/data/Kestrova/Kestrova/preferences.json"));

        const QString over = home.path() + QStringLiteral("/a/b/prefs.json");
        qputenv("KESTROVA_PREFERENCES_FILE", over.toUtf8());
        QCOMPARE(JsonFilePreferenceStore::defaultFilePath(), over);
        {
            JsonFilePreferenceStore store;
            QCOMPARE(store.filePath(), over);
            await(store.setBool(QStringLiteral("first_launch_completed"), true));
        }
        QVERIFY(QFile::exists(over));
        QVERIFY(!QFile::exists(standard));
        if (saved.isNull())
            qunsetenv("KESTROVA_PREFERENCES_FILE");
        else
            qputenv("KESTROVA_PREFERENCES_FILE", saved);
    }

    // A change is visible at once; the call itself leaves the file alone, and the file
    // holds the change when the change's task ends.
    void changeInMemoryAtOnceOnDiskWhenTaskEnds()
    {
        JsonFilePreferenceStore store(m_path);
        QCoro::Task<void> task = store.setString(QStringLiteral("readingDirection"), QStringLiteral("rtl"));
        QCOMPARE(store.getString(QStringLiteral("readingDirection")), QStringLiteral("rtl"));
        QVERIFY(!QFile::exists(m_path));
        await(std::move(task));
        QCOMPARE(inFile(m_path, "readingDirection"), Json("rtl"));
    }

    // Changes made together (one pass of the event loop) leave as one write, and each of
    // their tasks ends with it.
    void burstIsOneWrite()
    {
        JsonFilePreferenceStore store(m_path);
        WriteCounter writes(m_path);
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < 20; ++i)
            tasks.push_back(store.setInt(QStringLiteral("k%1").arg(i), i));
        tasks.push_back(store.remove(QStringLiteral("k3")));
        tasks.push_back(store.setString(QStringLiteral("k0"), QStringLiteral("changed")));
        tasks.push_back(store.setDouble(QStringLiteral("zoomLevel"), 1.5));
        for (QCoro::Task<void>& task : tasks)
            await(std::move(task));
        QCOMPARE(writes.count(), 1);
        const JsonFilePreferenceStore reopened(m_path);
        QCOMPARE(reopened.keys().size(), 20);
        QVERIFY(!reopened.containsKey(QStringLiteral("k3")));
        QCOMPARE(reopened.getString(QStringLiteral("k0")), QStringLiteral("changed"));
        QCOMPARE(reopened.getInt(QStringLiteral("k19")), std::optional<qint64>(19));

        await(store.setBool(QStringLiteral("later"), true));
        QCOMPARE(writes.count(), 2);
    }

    // Changes handed over one pass after another while slow writes run: no write overtakes
    // a later one, every task ends, and when a task ends the file holds its change or a
    // later one.
    void laterChangeNeverOvertaken()
    {
        JsonFilePreferenceStore store(m_path);
        await(store.setString(QStringLiteral("mangaCache"), QString(4 * 1024 * 1024, QLatin1Char('m'))));
        constexpr int kSteps = 60;
        int ended = 0;
        QList<std::pair<qint64, qint64>> seenOnDisk; // (step, step in the file when its task ended)
        auto step = [&](qint64 n) -> QCoro::Task<void> {
            co_await store.setInt(QStringLiteral("step"), n);
            seenOnDisk.append({n, inFile(m_path, "step").get<qint64>()});
            ++ended;
        };
        std::vector<QCoro::Task<void>> tasks;
        for (int n = 1; n <= kSteps; ++n) {
            tasks.push_back(step(n));
            QCoreApplication::processEvents(); // hands this step over on its own
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended, kSteps, 30000);
        for (const auto& [n, onDisk] : seenOnDisk)
            QVERIFY2(onDisk >= n, qPrintable(QStringLiteral("step %1 ended with step %2 on disk").arg(n).arg(onDisk)));
        QCOMPARE(JsonFilePreferenceStore(m_path).getInt(QStringLiteral("step")), std::optional<qint64>(kSteps));
    }

    // A failed write fails the task of every change it carried; the values stay in memory
    // and reach the file with the next write that succeeds, whether a flush or a change.
    void failedWriteReachesEveryWaiter_data()
    {
        QTest::addColumn<bool>("retryByFlush");
        QTest::newRow("then flush") << true;
        QTest::newRow("then another change") << false;
    }
    void failedWriteReachesEveryWaiter()
    {
        QFETCH(bool, retryByFlush);
        const QString blocker = m_dir->filePath(QStringLiteral("not-a-folder"));
        writeAll(blocker, "x");
        const QString path = blocker + QStringLiteral("/preferences.json");
        JsonFilePreferenceStore store(path);

        Outcomes outcomes;
        track(store.setString(QStringLiteral("saved_email"), QStringLiteral("a@b.c")), &outcomes);
        track(store.setBool(QStringLiteral("auto_login"), true), &outcomes);
        track(store.setInt(QStringLiteral("themeIndex"), 3), &outcomes);
        track(store.remove(QStringLiteral("auto_login")), &outcomes);
        QTRY_COMPARE(outcomes.failed, 4);
        QCOMPARE(outcomes.ok, 0);
        QCOMPARE(store.keys(), (QStringList{"saved_email", "themeIndex"}));
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, store.flush());

        QVERIFY(QFile::remove(blocker)); // the folder can be made now
        if (retryByFlush)
            store.flush();
        else
            await(store.setString(QStringLiteral("pageSize"), QStringLiteral("fit-width")));
        const JsonFilePreferenceStore reopened(path);
        QCOMPARE(reopened.getString(QStringLiteral("saved_email")), QStringLiteral("a@b.c"));
        QCOMPARE(reopened.getInt(QStringLiteral("themeIndex")), std::optional<qint64>(3));
        QVERIFY(!reopened.containsKey(QStringLiteral("auto_login")));
    }

    // flush() writes what is pending before it returns, without the event loop; the
    // tasks of the changes it carried still end normally.
    void flushWritesPendingChangesAtOnce()
    {
        JsonFilePreferenceStore store(m_path);
        WriteCounter writes(m_path);
        QCoro::Task<void> task = store.setString(QStringLiteral("saved_email"), QStringLiteral("a@b.c"));
        store.flush();
        QCOMPARE(inFile(m_path, "saved_email"), Json("a@b.c"));
        QCOMPARE(writes.count(), 1);
        await(std::move(task));
        store.flush(); // nothing pending: no write
        QCOMPARE(writes.count(), 1);
    }

    // A store destroyed while a write runs and another change waits for its turn finishes
    // both; the tasks of both changes end after the store is gone.
    void destroyedWithWriteInFlight()
    {
        auto store = std::make_unique<JsonFilePreferenceStore>(m_path);
        Outcomes outcomes;
        track(store->setString(QStringLiteral("mangaCache"), QString(4 * 1024 * 1024, QLatin1Char('m'))),
              &outcomes);
        QCoreApplication::processEvents(); // handed over: the write runs now
        track(store->setString(QStringLiteral("currentReadingProgress"), QStringLiteral("{}")), &outcomes);
        store.reset();

        const JsonFilePreferenceStore reopened(m_path);
        QCOMPARE(reopened.keys(), (QStringList{"mangaCache", "currentReadingProgress"}));
        QCOMPARE(reopened.getString(QStringLiteral("mangaCache"))->size(), 4 * 1024 * 1024);
        QTRY_COMPARE(outcomes.ok, 2);
        QCOMPARE(outcomes.failed, 0);
    }

    // A change nobody awaits is written when the application is about to quit, even if the
    // store itself is never destroyed.
    void pendingChangeWrittenWhenApplicationQuits()
    {
        auto store = std::make_unique<JsonFilePreferenceStore>(m_path);
        (void)store->setBool(QStringLiteral("first_launch_completed"), true);
        QVERIFY(!QFile::exists(m_path));
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QCOMPARE(inFile(m_path, "first_launch_completed"), Json(true));
    }

    // A writer killed with SIGKILL in the middle of its writes leaves a readable file
    // holding either the last completed value or the one being written, and the other
    // keys intact. Even rounds kill right after a completed write was reported (so
    // mostly while the next one is prepared); odd rounds kill as soon as the file is
    // seen changing, which lands inside a write that modifies the file in place (and right
    // after the rename of a write that replaces it).
    // Opening clears the temporary files of writes killed midway: its own names only, in its
    // own folder, regular files only, and only once old enough not to be a write under way.
    void strayTemporaryFilesCleared_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind"); // "file", "folder", "link"
        QTest::addColumn<bool>("old");
        QTest::addColumn<bool>("removed");
        QTest::newRow("own temporary") << "preferences.json.aB3xYz" << "file" << true << true;
        QTest::newRow("own temporary, digits") << "preferences.json.123456" << "file" << true << true;
        QTest::newRow("own temporary, fresh") << "preferences.json.aB3xYz" << "file" << false << false;
        QTest::newRow("five characters") << "preferences.json.aB3xY" << "file" << true << false;
        QTest::newRow("seven characters") << "preferences.json.aB3xYzQ" << "file" << true << false;
        QTest::newRow("not a letter") << "preferences.json.aB3-Yz" << "file" << true << false;
        QTest::newRow("another file's") << "settings.json.aB3xYz" << "file" << true << false;
        QTest::newRow("damaged copy") << "preferences.json.damaged-20260101-000000000" << "file" << true << false;
        QTest::newRow("a folder") << "preferences.json.aB3xYz" << "folder" << true << false;
        QTest::newRow("a link") << "preferences.json.aB3xYz" << "link" << true << false;
    }

    void strayTemporaryFilesCleared()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, old);
        QFETCH(bool, removed);
        writeAll(m_path, R"({"zoomLevel": 16.0})");
        const QString target = m_dir->filePath(QStringLiteral("elsewhere.txt"));
        writeAll(target, "keep me");
        const QString stray = m_dir->filePath(name);
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(stray));
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(target, stray));
        else
            writeAll(stray, R"({"zoomLevel": 1)");
        if (old) { // the entry itself and, for a link, what it points to
            QVERIFY(makeOld(stray));
            QVERIFY(makeOld(target));
        }

        LogCapture log;
        JsonFilePreferenceStore store(m_path);
        QCOMPARE(store.getDouble(QStringLiteral("zoomLevel")), std::optional<double>(16.0));
        QCOMPARE(QFileInfo::exists(stray) || QFileInfo(stray).isSymLink(), !removed);
        QCOMPARE(readAll(target), QByteArray("keep me"));
        QVERIFY(log.lines().isEmpty());
    }

    void killedWriterLeavesOldOrNew()
    {
        {
            JsonFilePreferenceStore seed(m_path);
            await(seed.setString(QStringLiteral("readingDirection"), QStringLiteral("vertical")));
            await(seed.setString(QStringLiteral("payload"), payload(0)));
            await(seed.setDouble(QStringLiteral("zoomLevel"), 16.0));
        }
        const QStringList keys{"readingDirection", "payload", "zoomLevel"};

        for (int round = 0; round < 20; ++round) {
            const qint64 start = payloadRound(*JsonFilePreferenceStore(m_path).getString("payload"));
            QVERIFY(start >= 0);
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QString::fromLatin1(kWriterFlag), m_path});
            QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));

            qint64 last = start; // last write the child reported complete
            QByteArray out;
            auto takeOutput = [&] {
                out += child.readAllStandardOutput();
                const QList<QByteArray> lines = out.split('\n');
                for (qsizetype i = 0; i + 1 < lines.size(); ++i)
                    last = lines[i].mid(6).toLongLong();
            };
            while (last < start + 1 + round / 2) {
                QVERIFY2(child.waitForReadyRead(30000), "writer child stalled");
                takeOutput();
            }
            if (round % 2 == 1) {
                // Block on inotify rather than an event loop, to react within microseconds.
                const int fd = ::inotify_init1(IN_CLOEXEC);
                QVERIFY(fd >= 0);
                const auto closeFd = qScopeGuard([fd] { ::close(fd); });
                QVERIFY(::inotify_add_watch(fd, QFile::encodeName(m_path).constData(),
                                            IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) >= 0);
                pollfd pfd{fd, POLLIN, 0};
                QVERIFY2(::poll(&pfd, 1, 30000) == 1, "the writer child did not touch the file");
            }
            child.kill(); // SIGKILL
            QVERIFY(child.waitForFinished(30000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            takeOutput();

            LogCapture log;
            JsonFilePreferenceStore after(m_path);
            QVERIFY2(log.lines().isEmpty(),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(log.joined())));
            QVERIFY(damagedFilesIn(m_dir->path()).isEmpty());
            QCOMPARE(after.keys(), keys);
            const qint64 found = payloadRound(*after.getString(QStringLiteral("payload")));
            QVERIFY2(found == last || found == last + 1,
                     qPrintable(QStringLiteral("round %1: file holds write %2, last completed %3")
                                    .arg(round).arg(found).arg(last)));
            QCOMPARE(after.getDouble(QStringLiteral("zoomLevel")), std::optional<double>(16.0));
            QCOMPARE(after.getString(QStringLiteral("readingDirection")), QStringLiteral("vertical"));
        }
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], kWriterFlag) == 0)
        return writeLoop(argc, argv);
    QCoreApplication app(argc, argv);
    TstPreferences tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_preferences.moc"
