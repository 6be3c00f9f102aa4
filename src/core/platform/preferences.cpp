/*
 * Implements the typed getters and setters over the virtual get and set, plus the in-memory store.
 * Each getter reads the raw variant and accepts only its own alternative. getDouble also widens an
 * integer. The memory store updates its map before checking m_failWrites, so a failing write still
 * leaves the new value readable.
 */
#include "preferences.h"

namespace kestrova {
namespace {
// Absent key gives nullopt, the matching alternative gives its value, and any other alternative
// throws PreferenceTypeError naming typeName.
template<typename T>
std::optional<T> typed(const PreferenceStore& store, const QString& key, const char* typeName)
{
    const auto v = store.get(key);
    if (!v)
        return std::nullopt;
    if (const T* p = std::get_if<T>(&*v))
        return *p;
    throw PreferenceTypeError(QStringLiteral("Preference \"%1\" is not a %2")
                                  .arg(key, QLatin1String(typeName)));
}
} // namespace

std::optional<QString> PreferenceStore::getString(const QString& key) const
{
    return typed<QString>(*this, key, "text");
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const
{
    return typed<bool>(*this, key, "boolean");
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const
{
    return typed<qint64>(*this, key, "integer");
}

std::optional<double> PreferenceStore::getDouble(const QString& key) const
{
    // An integer is widened first: a stored 3 reads as 3.0. Any other non-double value falls
    // through to typed, which throws with "real number".
    const auto v = get(key);
    if (v)
        if (const qint64* i = std::get_if<qint64>(&*v))
            return double(*i);
    return typed<double>(*this, key, "real number");
}

QCoro::Task<void> PreferenceStore::setString(const QString& key, const QString& value)
{
    co_await set(key, Value(value));
}

QCoro::Task<void> PreferenceStore::setBool(const QString& key, bool value)
{
    co_await set(key, Value(value));
}

QCoro::Task<void> PreferenceStore::setInt(const QString& key, qint64 value)
{
    co_await set(key, Value(value));
}

QCoro::Task<void> PreferenceStore::setDouble(const QString& key, double value)
{
    co_await set(key, Value(value));
}

std::optional<PreferenceStore::Value> MemoryPreferenceStore::get(const QString& key) const
{
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return it->second;
}

bool MemoryPreferenceStore::containsKey(const QString& key) const { return m_values.count(key) > 0; }

// Keys come out in std::map order, sorted by key, not in insertion order.
QStringList MemoryPreferenceStore::keys() const
{
    QStringList out;
    for (const auto& [k, v] : m_values)
        out.append(k);
    return out;
}

QCoro::Task<void> MemoryPreferenceStore::set(const QString& key, Value value)
{
    // Stored before the failure check, so the map keeps the new value even when the write throws.
    m_values[key] = std::move(value);
    if (m_failWrites)
        throw PreferenceWriteError(QStringLiteral("Preference write failed for \"%1\"").arg(key));
    co_return;
}

QCoro::Task<void> MemoryPreferenceStore::remove(const QString& key)
{
    m_values.erase(key);
    if (m_failWrites)
        throw PreferenceWriteError(QStringLiteral("Preference write failed for \"%1\"").arg(key));
    co_return;
}

QCoro::Task<void> MemoryPreferenceStore::clear()
{
    // Unlike set and remove, clear ignores m_failWrites and never throws.
    m_values.clear();
    co_return;
}

} // namespace kestrova
