#pragma once
// Helpers for running coroutine code from Qt Test functions.
#include <QCoroTask>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <exception>
#include <optional>

namespace kestrova::test {

namespace detail {
// QCoro::waitFor does not carry exceptions out of the task: catch them inside.
template<typename T>
QCoro::Task<void> capture(QCoro::Task<T>&& task, std::optional<T>& result, std::exception_ptr& error)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
}
inline QCoro::Task<void> captureVoid(QCoro::Task<void>&& task, std::exception_ptr& error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}
} // namespace detail

// Runs a task to completion on a nested event loop and returns its result.
// Exceptions thrown by the task propagate to the caller.
template<typename T>
T await(QCoro::Task<T>&& task)
{
    std::optional<T> result;
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), result, error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<void>&& task)
{
    std::exception_ptr error;
    QCoro::waitFor(detail::captureVoid(std::move(task), error));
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
