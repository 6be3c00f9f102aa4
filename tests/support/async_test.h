#pragma once
// Helpers for running coroutine code from Qt Test functions.
#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <exception>
#include <optional>

namespace kestrova::test {

// Runs a task to completion on a nested event loop and returns its result.
// Exceptions thrown by the task propagate. (QCoro::waitFor of QCoro 0.8 does not do
// that: a task that throws leaves its event loop running forever.)
template<typename T>
T await(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<T> result;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<void>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

// A temporary HOME/XDG tree so QStandardPaths and the keyring stay inside the test.
class IsolatedHome {
public:
    IsolatedHome()
    {
        QVERIFY2(m_dir.isValid(), "temporary dir");
        const QString root = m_dir.path();
        qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
        qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
        QDir().mkpath(root + "/data");
        QDir().mkpath(root + "/config");
        QDir().mkpath(root + "/cache");
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

} // namespace kestrova::test
