#pragma once
// Helpers for running coroutine code from Qt Test functions.
#include <QCoroTask>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace kestrova::test {

// Runs a task to completion on a nested event loop and returns its result.
// Exceptions thrown by the task propagate.
template<typename T>
T await(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

inline void await(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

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
