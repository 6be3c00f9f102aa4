#pragma once
// Persistent key-value preference store (texts, booleans, integers, reals) with an
// in-memory copy: reads are immediate, writes are awaited.
#include "errors.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <variant>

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

// One JSON file. Writes replace it atomically (temporary file, flush, rename).
// A damaged file found when opening is renamed aside (kept) with a log line and
// the store starts empty.
class JsonFilePreferenceStore : public PreferenceStore {
public:
    // `filePath` empty -> defaultFilePath().
    explicit JsonFilePreferenceStore(const QString& filePath = QString());

    // "<app data folder>/preferences.json"; KESTROVA_PREFERENCES_FILE overrides it.
    static QString defaultFilePath();

    QString filePath() const { return m_path; }

    std::optional<Value> get(const QString& key) const override;
    bool containsKey(const QString& key) const override;
    QStringList keys() const override;
    QCoro::Task<void> set(const QString& key, Value value) override;
    QCoro::Task<void> remove(const QString& key) override;
    QCoro::Task<void> clear() override;

private:
    void load();
    void persist(); // throws PreferenceWriteError

    QString m_path;
    std::map<QString, Value> m_values;
    QStringList m_order; // insertion order of keys, kept in the file
    bool m_damagedStillInPlace = false; // set aside failed at open: retried before any write
};

} // namespace kestrova
