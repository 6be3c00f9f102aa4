// KeychainSecretStore: the platform's credential store through QtKeychain (Secret
// Service on Linux). Nothing here logs, and error texts never carry a value.
#include "secrets.h"

#include <QCoroSignal>
#include <memory>
#include <qt6keychain/keychain.h>

namespace kestrova {
namespace {

// Owns one job for the duration of an operation. QtKeychain must not see its job
// deleted while it runs (its backends call back into it), so a job still running when
// the operation is abandoned is left to delete itself once it finishes.
class JobOwner {
public:
    explicit JobOwner(QKeychain::Job* job) : m_job(job), m_finished(std::make_shared<bool>(false))
    {
        m_job->setAutoDelete(false);
        m_job->setInsecureFallback(false); // never a plain-text file instead of the keyring
        QObject::connect(m_job, &QKeychain::Job::finished, m_job,
                         [flag = m_finished](QKeychain::Job*) { *flag = true; });
    }
    ~JobOwner()
    {
        if (*m_finished)
            m_job->deleteLater();
        else
            m_job->setAutoDelete(true);
    }
    JobOwner(const JobOwner&) = delete;
    JobOwner& operator=(const JobOwner&) = delete;

    // Starts the job and completes once it has finished.
    QCoro::Task<void> run()
    {
        m_job->start();
        if (!*m_finished)
            co_await qCoro(m_job, &QKeychain::Job::finished);
    }

private:
    QKeychain::Job* m_job;
    std::shared_ptr<bool> m_finished;
};

SecretStoreError failure(const char* operation, const QString& key, const QKeychain::Job& job)
{
    return SecretStoreError(QStringLiteral("Credential store: cannot %1 \"%2\": %3")
                                .arg(QLatin1String(operation), key, job.errorString()));
}

} // namespace

KeychainSecretStore::KeychainSecretStore(const QString& serviceName) : m_service(serviceName) {}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(const QString& key)
{
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    JobOwner owner(job);
    job->setKey(key);
    co_await owner.run();
    switch (job->error()) {
    case QKeychain::NoError:
        co_return job->textData();
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        throw failure("read", key, *job);
    }
}

QCoro::Task<void> KeychainSecretStore::write(const QString& key, const QString& value)
{
    auto* job = new QKeychain::WritePasswordJob(m_service);
    JobOwner owner(job);
    job->setKey(key);
    job->setTextData(value);
    co_await owner.run();
    if (job->error() != QKeychain::NoError)
        throw failure("write", key, *job);
}

QCoro::Task<void> KeychainSecretStore::remove(const QString& key)
{
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    JobOwner owner(job);
    job->setKey(key);
    co_await owner.run();
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw failure("remove", key, *job);
}

} // namespace kestrova
