#pragma once
// Persistent key-value preference store (texts, booleans, integers, reals) with an
// in-memory copy: reads are immediate, writes are awaited.
#include "errors.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kestrova {

// A value read with the wrong getter (e.g. getString on a boolean).
class PreferenceTypeError : public TypeError {
public:
    using TypeError::TypeError;
};

// The preference file could not be written. The in-memory copy keeps the new value.
class PreferenceWriteError : public Error {
public:
    using Error::Error;
};

class PreferenceStore {
public:
    using Value = std::variant<QString, bool, qint64, double>;

    virtual ~PreferenceStore() = default;

    // Absent key -> std::nullopt; a value of another type -> PreferenceTypeError.
    // getDouble also accepts an integer value.
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;

    virtual std::optional<Value> get(const QString& key) const = 0;
    virtual bool containsKey(const QString& key) const = 0;
    virtual QStringList keys() const = 0;

    // Each updates the in-memory copy at once, then persists; throws PreferenceWriteError
    // when persisting fails.
    QCoro::Task<void> setString(const QString& key, const QString& value);
    QCoro::Task<void> setBool(const QString& key, bool value);
    QCoro::Task<void> setInt(const QString& key, qint64 value);
    QCoro::Task<void> setDouble(const QString& key, double value);

    virtual QCoro::Task<void> set(const QString& key, Value value) = 0;
    virtual QCoro::Task<void> remove(const QString& key) = 0;
    virtual QCoro::Task<void> clear() = 0;

    // Blocks until every change made so far is persisted; throws PreferenceWriteError when
    // persisting fails. For the rare caller that cannot await (the end of the program).
    virtual void flush() {}
};

// Keeps everything in memory (tests, and a fallback when no file can be used).
class MemoryPreferenceStore : public PreferenceStore {
public:
    std::optional<Value> get(const QString& key) const override;
    bool containsKey(const QString& key) const override;
    QStringList keys() const override;
    QCoro::Task<void> set(const QString& key, Value value) override;
    QCoro::Task<void> remove(const QString& key) override;
    QCoro::Task<void> clear() override;

    // Makes the next writes throw PreferenceWriteError (tests of failure paths).
    void setFailWrites(bool fail) { m_failWrites = fail; }

protected:
    std::map<QString, Value> m_values;
    bool m_failWrites = false;
};

// One JSON file, written by a writer thread of its own so that a change never makes the
// interface thread wait for the disk or spend time encoding the whole file.
//
// Reads and changes act on the in-memory copy at once. The changes made in one pass of the
// event loop are written together (one write), as are those made while a write is running;
// writes reach the file in the order of the changes. The task of each change ends when the
// write that carried it has finished, and throws PreferenceWriteError if that write failed.
// Each write replaces the file atomically (temporary file, flush, rename), so a crash leaves
// the old file or the new one.
//
// Whatever is still pending is written by `flush()`, when the application is about to quit,
// and by the destructor.
//
// A damaged file found when opening is renamed aside (kept) with a log line and the store
// starts empty.
class JsonFilePreferenceStore : public PreferenceStore {
public:
    // `filePath` empty -> defaultFilePath().
    explicit JsonFilePreferenceStore(const QString& filePath = QString());
    ~JsonFilePreferenceStore() override;

    JsonFilePreferenceStore(const JsonFilePreferenceStore&) = delete;
    JsonFilePreferenceStore& operator=(const JsonFilePreferenceStore&) = delete;

    // "<app data folder>/preferences.json"; KESTROVA_PREFERENCES_FILE overrides it.
    static QString defaultFilePath();

    QString filePath() const { return m_path; }

    std::optional<Value> get(const QString& key) const override;
    bool containsKey(const QString& key) const override;
    QStringList keys() const override;
    QCoro::Task<void> set(const QString& key, Value value) override;
    QCoro::Task<void> remove(const QString& key) override;
    QCoro::Task<void> clear() override;

    // Blocks until the file holds every value of the in-memory copy (writing what is
    // pending, or again what failed last time); throws PreferenceWriteError if that write
    // fails. The tasks of the changes carried still end through the event loop.
    void flush() override;

private:
    struct Batch;
    struct WriteAwaiter;
    class Writer;

    void load();
    std::shared_ptr<Batch> changed();
    void handOver(bool force);
    void deliverOutcomes();
    void flushAtExit(const char* when);

    QString m_path;
    std::map<QString, Value> m_values;
    QStringList m_order; // insertion order of keys, kept in the file
    bool m_damagedStillInPlace = false; // set aside failed at open: retried before any write

    // Interface-thread bookkeeping of the writes.
    std::vector<Value> m_retired; // replaced or removed values, released by the writer
    std::shared_ptr<Batch> m_openBatch; // the waiters of the changes not yet handed over
    std::deque<std::pair<quint64, std::shared_ptr<Batch>>> m_inFlight; // handed over, by write number
    bool m_handOverPosted = false;
    quint64 m_submitted = 0; // number of the last write handed over
    quint64 m_finished = 0;  // number of the last write whose outcome is known
    std::optional<QString> m_lastFailure; // of write m_finished

    std::unique_ptr<QObject> m_context; // receives the posted hand-overs and outcomes
    std::unique_ptr<Writer> m_writer;   // started by the first write
};
} // namespace kestrova
