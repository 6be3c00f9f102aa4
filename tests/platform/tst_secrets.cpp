// KeychainSecretStore against the real Secret Service (gnome-keyring started by
// scripts/test-session.sh), and its error path without any D-Bus session.
#include "async_test.h"
#include "platform/log.h"
#include "platform/secrets.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>
#include <QtTest>
#include <cstdio>
#include <cstring>

using namespace kestrova;
using kestrova::test::await;

namespace {

// main runs the child path only when argv[1] equals this flag and exactly one more argument
// follows. errorsReachCaller starts this same executable with the flag and the service name.
const char* kNoBusFlag = "--without-session-bus";
// The child writes this value, and the parent checks that no error text contains it. It must
// therefore be distinctive enough never to appear by chance in a platform message.
const QString kSecretValue = QStringLiteral("s3cr3t-value-never-shown");

// Child process run without a session bus: tries each operation and prints one line
// per operation, "<op>: ok" or "<op>: error: <text>".
int runWithoutBus(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // argv[2] is the parent's m_service, so the child works under the same service name as the
    // test that started it.
    KeychainSecretStore store(QString::fromLocal8Bit(argv[2]));
    const QString key = QStringLiteral("auth_token");
    // Each operation runs inside its own try block, so a failure in one does not stop the next. A
    // SecretStoreError gives "error: <text>". Any other std::exception is labelled differently, so
    // the parent's startsWith check fails on it instead of accepting it. Each line is flushed at
    // once so it reaches the parent's pipe without waiting on a buffer.
    auto report = [](const char* op, auto&& run) {
        QString line = QString::fromLatin1(op) + QStringLiteral(": ");
        try {
            run();
            line += QStringLiteral("ok");
        } catch (const SecretStoreError& e) {
            line += QStringLiteral("error: ") + e.toString();
        } catch (const std::exception& e) {
            line += QStringLiteral("other exception: ") + QString::fromUtf8(e.what());
        }
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    };
    // This order must stay write, read, remove, because the parent matches the three lines against
    // ops[] by index.
    report("write", [&] { await(store.write(key, kSecretValue)); });
    report("read", [&] { await(store.read(key)); });
    report("remove", [&] { await(store.remove(key)); });
    // The child exits with 0 even when all three operations fail. The parent reads exit code 0 as
    // "every operation was tried and reported".
    return 0;
}

} // namespace

class TstSecrets : public QObject {
    Q_OBJECT

    // A service name of its own per run, so parallel runs never see each other's entries.
    const QString m_service = QStringLiteral("kestrova-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Every name handed out by key() is recorded here, duplicates included. cleanupTestCase then
    // removes each one, so entries from a failed test do not stay under m_service.
    QStringList m_keysUsed;

    // Returns the name unchanged. Its only effect is recording the name for cleanup.
    QString key(const QString& name)
    {
        m_keysUsed.append(name);
        return name;
    }

private slots:
    void initTestCase()
    {
        // Failing here stops the whole case before any slot reaches the Secret Service without a
        // session.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no D-Bus session: run under dbus-run-session -- scripts/test-session.sh");
    }

    void cleanupTestCase()
    {
        // Only m_service is cleaned here. Entries under the "-other" service must be removed by
        // the test that made them.
        KeychainSecretStore store(m_service);
        for (const QString& k : m_keysUsed)
            await(store.remove(k));
    }

    void setGetRemove_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("token") << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig");
        QTest::newRow("unicode and emoji") << QStringLiteral("mot de passe é ü 🚀 «»");
        QTest::newRow("spaces and newline") << QStringLiteral("  a b\nc\t");
        QTest::newRow("long") << QString(8192, QLatin1Char('x'));
        // This row expects an empty value to read back as a present empty string, not as nullopt.
        QTest::newRow("empty") << QString();
    }
    void setGetRemove()
    {
        QFETCH(QString, value);
        KeychainSecretStore store(m_service);
        const QString k = key(QStringLiteral("saved_password"));

        LogCapture log;
        // Every row reuses the same key. This check therefore also proves that the previous row's
        // remove took effect.
        QCOMPARE(await(store.read(k)), std::nullopt);
        await(store.write(k, value));
        QCOMPARE(await(store.read(k)), std::optional<QString>(value));

        // A second instance (as after a restart) reads the same entry.
        KeychainSecretStore again(m_service);
        QCOMPARE(await(again.read(k)), std::optional<QString>(value));

        await(store.remove(k));
        QCOMPARE(await(store.read(k)), std::nullopt);
        await(store.remove(k)); // absent: not an error
        // An empty value is skipped, because every log contains the empty string.
        QVERIFY2(value.isEmpty() || !log.joined().contains(value), "a value reached the log");
    }

    void overwriteReplaces()
    {
        KeychainSecretStore store(m_service);
        const QString k = key(QStringLiteral("auth_token"));
        await(store.write(k, QStringLiteral("first")));
        await(store.write(k, QStringLiteral("second")));
        QCOMPARE(await(store.read(k)), std::optional<QString>(QStringLiteral("second")));
        await(store.remove(k));
        // After an overwrite, a single remove must leave nothing behind. That holds only if the
        // second write replaced the entry rather than adding one beside it.
        QCOMPARE(await(store.read(k)), std::nullopt); // no older copy left behind
    }

    // Keys and service names keep entries apart, also with operations in flight together.
    void entriesKeptApart()
    {
        KeychainSecretStore store(m_service);
        KeychainSecretStore other(m_service + QStringLiteral("-other"));
        const QString token = key(QStringLiteral("auth_token"));
        const QString id = key(QStringLiteral("unique_id"));

        // All three writes are started before any of them is awaited, so they are in flight
        // together. Reads follow the same pattern.
        auto w1 = store.write(token, QStringLiteral("token-value"));
        auto w2 = store.write(id, QStringLiteral("id-value"));
        auto w3 = other.write(token, QStringLiteral("other-value"));
        await(std::move(w1));
        await(std::move(w2));
        await(std::move(w3));

        auto r1 = store.read(token);
        auto r2 = store.read(id);
        auto r3 = other.read(token);
        QCOMPARE(await(std::move(r1)), std::optional<QString>(QStringLiteral("token-value")));
        QCOMPARE(await(std::move(r2)), std::optional<QString>(QStringLiteral("id-value")));
        QCOMPARE(await(std::move(r3)), std::optional<QString>(QStringLiteral("other-value")));

        await(store.remove(token));
        // Removing token from store must leave both store's id and other's token in place.
        QCOMPARE(await(store.read(id)), std::optional<QString>(QStringLiteral("id-value")));
        QCOMPARE(await(other.read(token)), std::optional<QString>(QStringLiteral("other-value")));
        await(other.remove(token));
        await(store.remove(id));
    }

    // Without a usable session bus every operation fails with the platform's own text,
    // naming the operation and the key but never the value; nothing falls back to a
    // plain file. Runs in a child process: the bus connection is made once per process.
    void errorsReachCaller_data()
    {
        // An empty busAddress means the variable is removed from the child's environment rather
        // than set to empty.
        QTest::addColumn<QString>("busAddress"); // empty: variable unset
        QTest::addColumn<QString>("platformText");
        // platformText is a substring the error must carry, taken from the D-Bus library's own
        // message for that case.
        QTest::newRow("no session bus") << QString() << "Cannot autolaunch D-Bus without X11 $DISPLAY";
        QTest::newRow("bus address pointing at nothing")
            << "unix:path=" + QDir::tempPath() + "/kestrova-no-bus-" + QUuid::createUuid().toString(QUuid::Id128)
            << "Could not connect: No such file or directory";
    }
    void errorsReachCaller()
    {
        QFETCH(QString, busAddress);
        QFETCH(QString, platformText);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (busAddress.isEmpty())
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        // With DISPLAY gone, the unset-address case fails with the library's autolaunch message
        // instead of starting a bus.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A child process is used because the bus connection is made once per process, and this
        // process already holds one.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kNoBusFlag), m_service});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // Exactly one line per operation is expected. Empty pieces from the trailing newline are
        // dropped by SkipEmptyParts.
        QCOMPARE(lines.size(), 3);
        const char* ops[] = {"write", "read", "remove"};
        for (int i = 0; i < 3; ++i) {
            const QString prefix = QString::fromLatin1(ops[i]) + QStringLiteral(": error: ");
            QVERIFY2(lines[i].startsWith(prefix), qPrintable(lines[i]));
            const QString text = lines[i].mid(prefix.size()); // the error's own text
            QVERIFY2(text.contains(QString::fromLatin1(ops[i])), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("\"auth_token\"")), qPrintable(text));
            QVERIFY2(text.contains(platformText), qPrintable(text));
            QVERIFY2(!text.contains(kSecretValue), qPrintable(text));
        }
    }
};

int main(int argc, char** argv)
{
    // argc 3 means the program name, the flag and the service name.
    if (argc == 3 && std::strcmp(argv[1], kNoBusFlag) == 0)
        return runWithoutBus(argc, argv);
    QCoreApplication app(argc, argv);
    TstSecrets tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_secrets.moc"
