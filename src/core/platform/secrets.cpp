/*
 * Keeps secrets in a std::map in memory. Every operation first checks the configured failure text,
 * and when it is set, throws SecretStoreError without reading or changing the map.
 */
#include "secrets.h"

namespace kestrova {

QCoro::Task<std::optional<QString>> MemorySecretStore::read(const QString& key)
{
    if (!m_failure.isEmpty())
        throw SecretStoreError(m_failure);
    auto it = m_values.find(key);
    if (it == m_values.end())
        co_return std::nullopt;
    // A copy: QCoro 0.8's co_return of an lvalue moves from it.
    co_return std::optional<QString>(it->second);
}

QCoro::Task<void> MemorySecretStore::write(const QString& key, const QString& value)
{
    if (!m_failure.isEmpty())
        throw SecretStoreError(m_failure);
    // Overwrites any existing value for the key.
    m_values[key] = value;
    co_return;
}

QCoro::Task<void> MemorySecretStore::remove(const QString& key)
{
    if (!m_failure.isEmpty())
        throw SecretStoreError(m_failure);
    // Erasing an absent key does nothing, which matches the rule that removing an absent key is
    // not an error.
    m_values.erase(key);
    co_return;
}

} // namespace kestrova
