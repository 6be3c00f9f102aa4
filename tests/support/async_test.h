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
// QCoro::waitFor (0.8) never returns when the task throws (its runner never quits the
// nested loop), so the exception is caught inside the loop and rethrown outside it.
template<typename T>
QCoro::Task<std::optional<T>> catching(QCoro::Task<T> task, std::exception_ptr* error)
{
    try {
        co_return std::optional<T>(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
    co_return std::nullopt;
}

inline QCoro::Task<bool> catching(QCoro::Task<void> task, std::exception_ptr* error)
{
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
    co_return true;
}
} // namespace detail

// Runs a task to completion on a nested event loop and returns its result.
// Exceptions thrown by the task propagate.
template<typename T>
T await(QCoro::Task<T>&& task)
{
    std::exception_ptr error;
    std::optional<T> result = QCoro::waitFor(detail::catching(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<void>&& task)
{
    std::exception_ptr error;
    QCoro::waitFor(detail::catching(std::move(task), &error));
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
