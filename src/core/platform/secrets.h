#pragma once
// Protected credential store (Secret Service on Linux, Credential Manager on Windows).
// Values never appear in a log line.
#include "errors.h"

#include <QCoroTask>
#include <QString>
#include <map>
#include <optional>

namespace kestrova {

// Any failure of the platform store. The text names the operation and the key,
// never the value.
class SecretStoreError : public Error {
public:
    using Error::Error;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Absent -> std::nullopt. Failures throw SecretStoreError.
    virtual QCoro::Task<std::optional<QString>> read(const QString& key) = 0;
    virtual QCoro::Task<void> write(const QString& key, const QString& value) = 0;
    // Removing an absent key is not an error.
    virtual QCoro::Task<void> remove(const QString& key) = 0;
};

// QtKeychain-backed store; entries live under the service name (default "Kestrova").
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(const QString& serviceName = QStringLiteral("Kestrova"));
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<void> write(const QString& key, const QString& value) override;
    QCoro::Task<void> remove(const QString& key) override;

private:
    QString m_service;
};

// In-memory store for tests; can be told to fail.
class MemorySecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<void> write(const QString& key, const QString& value) override;
    QCoro::Task<void> remove(const QString& key) override;

    void setFailure(const QString& errorText) { m_failure = errorText; } // empty = no failure
    const std::map<QString, QString>& values() const { return m_values; }

private:
    std::map<QString, QString> m_values;
    QString m_failure;
};

} // namespace kestrova
