#pragma once
// Helpers for running coroutine code from Qt Test functions.
#include "crash_signals.h"

#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <exception>
#include <optional>
#include <type_traits>

namespace kestrova::test {

namespace detail {
template<typename T>
struct Outcome {
    std::optional<T> value;
};
template<>
struct Outcome<void> {};

// QCoro::waitFor (0.8) never leaves its loop when the task throws, so this runner records
// the outcome itself and always ends the loop.
template<typename T>
QCoro::Task<void> runInto(QCoro::Task<T> task, Outcome<T>* out, std::exception_ptr* error,
                          bool* done, QEventLoop* loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            out->value.emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}
} // namespace detail

// Runs a task to completion on a nested event loop and returns its result.
// Exceptions thrown by the task propagate.
template<typename T>
T await(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    detail::Outcome<T> out;
    std::exception_ptr error;
    bool done = false;
    detail::runInto<T>(std::move(task), &out, &error, &done, &loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out.value);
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
