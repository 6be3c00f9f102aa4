// JsonFilePreferenceStore: the preferences as one JSON object in one file.
//
// The interface thread owns the values. A change updates them at once and schedules a
// hand-over for the end of the current pass of the event loop, so that a burst of changes
// leaves as one write. The hand-over takes a snapshot of the values (copies of implicitly
// shared texts: a few pointer copies, whatever their size) and gives it to the writer
// thread, which turns it into JSON and writes the file. The writer holds at most one
// snapshot waiting: a newer one replaces it, and the write of the newer one answers the
// waiters of both. It works through the snapshots one at a time, in the order they were
// taken, so an older state never lands over a newer one.
//
// Every write rewrites the whole file through QSaveFile (temporary file in the same
// folder, flushed and synced, then renamed over the old one), so a crash at any point
// leaves either the previous file or the new one, never a partial one.
#include "json.h"
#include "log.h"
#include "preferences.h"
#include "stray_files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cmath>
#include <condition_variable>
#include <coroutine>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova {

// The tasks waiting for one hand-over's write. Interface thread only.
struct JsonFilePreferenceStore::Batch {
    std::vector<std::coroutine_handle<>> waiters;
    bool done = false;
    std::optional<QString> failure;
};

namespace {

const char* kPathVariable = "KESTROVA_PREFERENCES_FILE";

// What one write takes to the writer thread.
struct Snapshot {
    std::vector<std::pair<QString, PreferenceStore::Value>> values; // in file order
    // Values replaced or removed since the last hand-over, released with the snapshot on the
    // writer thread: freeing a text of several megabytes costs the interface thread a
    // millisecond or more.
    std::vector<PreferenceStore::Value> retired;
};

// Converts one JSON value of the file; std::nullopt for a type the store never writes.
std::optional<PreferenceStore::Value> fromJson(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::string:
        return PreferenceStore::Value(qs(v.get_ref<const std::string&>()));
    case Json::value_t::boolean:
        return PreferenceStore::Value(v.get<bool>());
    case Json::value_t::number_integer:
        return PreferenceStore::Value(qint64(v.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return PreferenceStore::Value(qint64(u));
    }
    case Json::value_t::number_float:
        return PreferenceStore::Value(v.get<double>());
    default:
        return std::nullopt;
    }
}

// A free name beside `path` for a damaged file: "<path>.damaged-<UTC time>[-n]".
QString asidePath(const QString& path)
{
    const QString base = path + QStringLiteral(".damaged-")
                         + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    QString candidate = base;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = base + QLatin1Char('-') + QString::number(n);
    return candidate;
}

Json toJson(const PreferenceStore::Value& value)
{
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>)
                return Json(ss(v));
            else if constexpr (std::is_same_v<T, bool>)
                return Json(v);
            else if constexpr (std::is_same_v<T, qint64>)
                return Json(std::int64_t(v));
            else
                return Json(v); // double: written with a fraction or exponent ("16.0")
        },
        value);
}

// Writes `values` as the whole file; throws PreferenceWriteError. Writer thread.
void writeFile(const QString& path, const Snapshot& snapshot, bool& damagedStillInPlace)
{
    if (damagedStillInPlace) {
        if (!QFile::exists(path) || QFile::rename(path, asidePath(path))) {
            damagedStillInPlace = false;
        } else {
            throw PreferenceWriteError(
                QStringLiteral("Cannot write preferences to %1: the damaged file there could not be "
                               "moved aside")
                    .arg(path));
        }
    }

    Json doc = Json::object();
    for (const auto& [key, value] : snapshot.values)
        doc[ss(key)] = toJson(value);
    const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace);
    doc = Json(); // the text alone from here on: at most one copy of a big value besides it

    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw PreferenceWriteError(QStringLiteral("Cannot write preferences to %1: cannot create folder %2")
                                       .arg(path, info.absolutePath()));

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw PreferenceWriteError(QStringLiteral("Cannot write preferences to %1: %2")
                                       .arg(path, file.errorString()));
    const qint64 size = qint64(text.size());
    if (file.write(text.data(), size) != size || file.write("\n", 1) != 1) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw PreferenceWriteError(QStringLiteral("Cannot write preferences to %1: %2").arg(path, why));
    }
    if (!file.commit())
        throw PreferenceWriteError(QStringLiteral("Cannot write preferences to %1: %2")
                                       .arg(path, file.errorString()));
}

} // namespace

// Suspends a change's task until the write carrying the change has finished.
// Always co_await a named awaiter: GCC 12 miscompiles `co_await WriteAwaiter{changed()}`
// (it runs one more shared_ptr destructor than it constructs, on memory never initialised).
struct JsonFilePreferenceStore::WriteAwaiter {
    std::shared_ptr<Batch> batch;

    bool await_ready() const noexcept { return batch->done; }
    void await_suspend(std::coroutine_handle<> waiter) { batch->waiters.push_back(waiter); }
    void await_resume() const
    {
        if (batch->failure)
            throw PreferenceWriteError(*batch->failure);
    }
};

// The writer thread and what it shares with the interface thread, under one mutex.
class JsonFilePreferenceStore::Writer {
public:
    struct Outcome {
        quint64 number;
        std::optional<QString> failure;
    };

    // `wake` is called on the writer thread after each write.
    Writer(QString path, bool damagedStillInPlace, std::function<void()> wake)
        : m_path(std::move(path)), m_damagedStillInPlace(damagedStillInPlace), m_wake(std::move(wake))
    {
        m_thread = std::thread([this] { run(); });
    }

    // Finishes the queued write, then stops.
    ~Writer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // Queues write `number` of `values`, replacing a queued write that has not started.
    void submit(quint64 number, std::shared_ptr<const Snapshot> values)
    {
        std::shared_ptr<const Snapshot> replaced;
        {
            std::lock_guard lock(m_mutex);
            replaced = std::exchange(m_queued, std::move(values)); // released outside the lock
            m_queuedNumber = number;
        }
        m_changed.notify_all();
    }

    // Blocks until nothing is queued or being written.
    void waitIdle()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_queued && !m_writing; });
    }

    std::vector<Outcome> takeOutcomes()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_outcomes, {});
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_queued || m_stopping; });
            if (!m_queued)
                return;
            std::shared_ptr<const Snapshot> values = std::exchange(m_queued, nullptr);
            const quint64 number = m_queuedNumber;
            m_writing = true;
            lock.unlock();

            std::optional<QString> failure;
            try {
                writeFile(m_path, *values, m_damagedStillInPlace);
            } catch (const std::exception& e) {
                failure = errorText(e);
            } catch (...) {
                failure = QStringLiteral("Cannot write preferences to %1").arg(m_path);
            }
            values.reset();

            lock.lock();
            m_writing = false;
            m_outcomes.push_back({number, std::move(failure)});
            m_changed.notify_all();
            lock.unlock();
            m_wake();
            lock.lock();
        }
    }

    const QString m_path;
    bool m_damagedStillInPlace; // writer thread only

    std::mutex m_mutex;
    std::condition_variable m_changed; // a write queued, finished, or the stop asked
    std::shared_ptr<const Snapshot> m_queued;
    quint64 m_queuedNumber = 0;
    bool m_writing = false;
    bool m_stopping = false;
    std::vector<Outcome> m_outcomes;

    std::function<void()> m_wake;
    std::thread m_thread;
};

JsonFilePreferenceStore::JsonFilePreferenceStore(const QString& filePath)
    : m_path(filePath.isEmpty() ? defaultFilePath() : filePath), m_context(std::make_unique<QObject>())
{
    // A write killed between its link and its rename leaves its temporary file behind:
    // opening removes those of this file (its own temporary names only, once a minute old).
    const QFileInfo info(m_path);
    removeStraySaveFileTemporaries(info.absolutePath(), {info.fileName()});
    load();
    // What is still pending is written before the event loop ends for good, which also
    // covers a store that outlives the application object.
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, m_context.get(),
                         [this] { flushAtExit("à la fermeture de l'application"); });
}

JsonFilePreferenceStore::~JsonFilePreferenceStore()
{
    flushAtExit("à la fermeture du stockage");
    m_writer.reset();
    deliverOutcomes();
    m_context.reset(); // drops the hand-overs and wake-ups still posted to it
}

QString JsonFilePreferenceStore::defaultFilePath()
{
    const QString over = qEnvironmentVariable(kPathVariable);
    if (!over.isEmpty())
        return over;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
           + QStringLiteral("/preferences.json");
}

void JsonFilePreferenceStore::load()
{
    m_values.clear();
    m_order.clear();

    QFile file(m_path);
    if (!file.exists())
        return;

    QString problem;
    Json doc;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = QStringLiteral("lecture impossible: ") + file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        file.close();
        try {
            doc = parseJson(bytes);
            if (!doc.is_object())
                problem = QStringLiteral("le contenu n'est pas un objet JSON");
        } catch (const std::exception& e) {
            problem = errorText(e);
        }
    }

    std::map<QString, Value> values;
    QStringList order;
    if (problem.isEmpty()) {
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            const QString key = qs(it.key());
            const auto value = fromJson(it.value());
            if (!value) {
                problem = QStringLiteral("valeur non prise en charge (%1) pour la clé \"%2\"")
                              .arg(jsonTypeName(it.value()), key);
                break;
            }
            if (values.emplace(key, *value).second)
                order.append(key);
            else
                values[key] = *value; // duplicate key in the file: last one wins
        }
    }

    if (problem.isEmpty()) {
        m_values = std::move(values);
        m_order = std::move(order);
        return;
    }

    // The parser's message quotes what it last read, which can be a whole value.
    if (problem.size() > 300)
        problem = problem.left(300) + QStringLiteral("…");

    // Keep the damaged file for inspection and start empty; never write over it.
    const QString aside = asidePath(m_path);
    if (QFile::rename(m_path, aside)) {
        logLine(QStringLiteral("⚠️ Fichier de préférences endommagé (%1): mis de côté sous %2, "
                               "démarrage avec des préférences vides")
                    .arg(problem, aside));
    } else {
        m_damagedStillInPlace = true;
        logLine(QStringLiteral("⚠️ Fichier de préférences endommagé (%1): impossible de le mettre "
                               "de côté sous %2, il ne sera pas remplacé")
                    .arg(problem, aside));
    }
}

// Records a change of the in-memory copy: its write is handed over at the end of this pass
// of the event loop, together with the other changes of the pass.
std::shared_ptr<JsonFilePreferenceStore::Batch> JsonFilePreferenceStore::changed()
{
    if (!m_openBatch)
        m_openBatch = std::make_shared<Batch>();
    std::shared_ptr<Batch> batch = m_openBatch;
    if (!QCoreApplication::instance()) {
        handOver(false); // no event loop to gather a burst in
    } else if (!m_handOverPosted) {
        m_handOverPosted = true;
        QMetaObject::invokeMethod(
            m_context.get(),
            [this] {
                m_handOverPosted = false;
                handOver(false);
            },
            Qt::QueuedConnection);
    }
    return batch;
}

// Gives a snapshot of the values to the writer. Without `force`, only when something
// changed since the last hand-over.
void JsonFilePreferenceStore::handOver(bool force)
{
    if (!m_openBatch && !force)
        return;
    auto values = std::make_shared<Snapshot>();
    values->values.reserve(size_t(m_order.size()));
    for (const QString& key : m_order)
        values->values.emplace_back(key, m_values.at(key));
    values->retired = std::exchange(m_retired, {});

    const quint64 number = ++m_submitted;
    if (m_openBatch)
        m_inFlight.emplace_back(number, std::exchange(m_openBatch, nullptr));
    if (!m_writer) {
        QObject* context = m_context.get();
        m_writer = std::make_unique<Writer>(m_path, m_damagedStillInPlace, [this, context] {
            QMetaObject::invokeMethod(context, [this] { deliverOutcomes(); }, Qt::QueuedConnection);
        });
    }
    m_writer->submit(number, std::move(values));
}

// Answers the waiters of the finished writes. Their tasks go on from the event loop, never
// from inside a call on this store.
void JsonFilePreferenceStore::deliverOutcomes()
{
    if (!m_writer)
        return;
    std::vector<std::coroutine_handle<>> resume;
    for (Writer::Outcome& outcome : m_writer->takeOutcomes()) {
        m_finished = outcome.number;
        m_lastFailure = outcome.failure;
        // A write also answers the earlier hand-overs it replaced in the queue.
        while (!m_inFlight.empty() && m_inFlight.front().first <= outcome.number) {
            Batch& batch = *m_inFlight.front().second;
            batch.done = true;
            batch.failure = outcome.failure;
            resume.insert(resume.end(), batch.waiters.begin(), batch.waiters.end());
            m_inFlight.pop_front();
        }
    }
    if (resume.empty())
        return;
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [resume = std::move(resume)] {
                for (std::coroutine_handle<> waiter : resume)
                    waiter.resume();
            },
            Qt::QueuedConnection);
}

void JsonFilePreferenceStore::flush()
{
    deliverOutcomes(); // a write that failed in the meantime is written again
    const bool lastFailed = m_finished == m_submitted && m_lastFailure;
    if (m_openBatch || lastFailed)
        handOver(true);
    if (!m_writer)
        return;
    m_writer->waitIdle();
    deliverOutcomes();
    if (m_lastFailure)
        throw PreferenceWriteError(*m_lastFailure);
}

void JsonFilePreferenceStore::flushAtExit(const char* when)
{
    try {
        flush();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("❌ Préférences non enregistrées %1: %2")
                    .arg(QString::fromUtf8(when), errorText(e)));
    }
}

std::optional<PreferenceStore::Value> JsonFilePreferenceStore::get(const QString& key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

bool JsonFilePreferenceStore::containsKey(const QString& key) const { return m_values.count(key) > 0; }

QStringList JsonFilePreferenceStore::keys() const { return m_order; }

QCoro::Task<void> JsonFilePreferenceStore::set(const QString& key, Value value)
{
    // JSON has no NaN or infinity: such a value would come back as null and make the
    // whole file unreadable at the next start.
    if (const double* d = std::get_if<double>(&value); d && !std::isfinite(*d))
        throw PreferenceWriteError(
            QStringLiteral("Cannot store preference \"%1\": %2 is not a finite number").arg(key).arg(*d));

    if (auto it = m_values.find(key); it != m_values.end()) {
        m_retired.push_back(std::exchange(it->second, std::move(value)));
    } else {
        m_values.emplace(key, std::move(value));
        m_order.append(key);
    }
    WriteAwaiter written{changed()};
    co_await written;
}

QCoro::Task<void> JsonFilePreferenceStore::remove(const QString& key)
{
    auto node = m_values.extract(key);
    if (node.empty())
        co_return;
    m_retired.push_back(std::move(node.mapped()));
    m_order.removeOne(key);
    WriteAwaiter written{changed()};
    co_await written;
}

QCoro::Task<void> JsonFilePreferenceStore::clear()
{
    for (auto& [key, value] : m_values)
        m_retired.push_back(std::move(value));
    m_values.clear();
    m_order.clear();
    WriteAwaiter written{changed()};
    co_await written;
}

} // namespace kestrova
