// One running Kestrova per profile: the hand-off message, the socket name, and real
// processes handing locations to each other, surviving a crashed instance and shrugging off
// peers that send garbage or nothing.
#include "app/single_instance.h"
#include "platform/log.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;

namespace {
// A peer process started with a profile; collects its standard output.
struct Peer {
    // The started peer process, run asynchronously. Tests poll its output until an expected line
    // shows up.
    QProcess process;
    // Output is accumulated here because readAllStandardOutput drains what it returns. Later polls
    // can then still find earlier lines.
    QString out;

    // The peer executable's path comes from a build-time macro. "--profile <folder>" comes first,
    // then any extra arguments such as a location.
    explicit Peer(const QString& profile, const QStringList& extra = {})
    {
        process.setProgram(QStringLiteral(KESTROVA_INSTANCE_PEER_BIN));
        process.setArguments(QStringList{QStringLiteral("--profile"), profile} + extra);
        process.start();
    }
    // The process is only stopped if it still runs. It gets 3 seconds to end after stdin closes,
    // and is then killed and waited for again.
    ~Peer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel(); // ends a running instance cleanly
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
    // Appends whatever arrived since the last call and returns everything seen so far.
    QString output()
    {
        out += QString::fromUtf8(process.readAllStandardOutput());
        return out;
    }
};

// Runs a peer (or the application) to its end; returns its exit code.
int runToEnd(QProcess& p)
{
    // A process still running after 15 seconds is killed and counts as -1. A crash also gives -1,
    // so only a normal exit yields its exit code.
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
} // namespace

class TstSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void messages_data();
    void messages();
    void serverNames();
    void twoProcesses();
    void crashedInstanceLeavesStaleSocket();
    void hostilePeers_data();
    void hostilePeers();
    void silentPeerDoesNotBlockOthers();
    void applicationHandsOff();
};

void TstSingleInstance::messages_data()
{
    // Each row gives the raw bytes, whether decode must accept them, and the location they carry.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("location"); // "" = nothing
    // The accepted form is "KESTROVA/1 OPEN", optionally followed by one space and a location
    // starting with "/", then exactly one newline. With no location, only the window is raised.
    QTest::newRow("just raise") << QByteArray("KESTROVA/1 OPEN\n") << true << "";
    QTest::newRow("location") << QByteArray("KESTROVA/1 OPEN /reader/solo-leveling/3\n") << true
                              << "/reader/solo-leveling/3";
    QTest::newRow("utf-8 location") << QString("KESTROVA/1 OPEN /home/manga/été\n").toUtf8() << true
                                    << "/home/manga/été";
    QTest::newRow("empty") << QByteArray() << false << "";
    QTest::newRow("no newline") << QByteArray("KESTROVA/1 OPEN /home") << false << "";
    QTest::newRow("two lines") << QByteArray("KESTROVA/1 OPEN /home\nKESTROVA/1 OPEN /history\n") << false << "";
    QTest::newRow("trailing bytes") << QByteArray("KESTROVA/1 OPEN /home\nxx") << false << "";
    QTest::newRow("other version") << QByteArray("KESTROVA/2 OPEN /home\n") << false << "";
    QTest::newRow("no version") << QByteArray("KESTROVA/ OPEN /home\n") << false << "";
    QTest::newRow("unknown command") << QByteArray("KESTROVA/1 QUIT\n") << false << "";
    QTest::newRow("garbage") << QByteArray("GET / HTTP/1.1\n") << false << "";
    // Locations must start with "/", so a bare word or a web address is refused.
    QTest::newRow("location without slash") << QByteArray("KESTROVA/1 OPEN home\n") << false << "";
    QTest::newRow("web address") << QByteArray("KESTROVA/1 OPEN https://exemple.test/\n") << false << "";
    // The "\r" before the newline counts as a control character, so a CRLF line ending is refused.
    QTest::newRow("control character") << QByteArray("KESTROVA/1 OPEN /home\r\n") << false << "";
    QTest::newRow("spaces around the location") << QByteArray("KESTROVA/1 OPEN  /home\n") << false << "";
    QTest::newRow("invalid utf-8") << QByteArray("KESTROVA/1 OPEN /home/\xff\xfe\n") << false << "";
    // A 5000-byte location exceeds the accepted length.
    QTest::newRow("too long") << QByteArray("KESTROVA/1 OPEN /" + QByteArray(5000, 'a') + "\n") << false << "";
}

void TstSingleInstance::messages()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, valid);
    QFETCH(QString, location);
    const instance_message::Decoded d = instance_message::decode(message);
    QCOMPARE(d.valid, valid);
    // An error text is present exactly when the message is invalid.
    QCOMPARE(d.error.isEmpty(), valid);
    if (valid) {
        QCOMPARE(d.location.value_or(QString()), location);
        // What a later start sends is what the running one reads.
        const std::optional<QString> sent = location.isEmpty() ? std::nullopt : std::optional<QString>(location);
        QCOMPARE(instance_message::encode(sent), message);
    }
}

void TstSingleInstance::serverNames()
{
    // mkpath creates both a and a/b, so every spelling below names a real folder.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("a/b"));
    const QString a = dir.path() + "/a";
    // The name depends on the profile folder and a user string. The user strings here are only
    // sample values.
    const QString name = SingleInstance::serverNameFor(a, "1000:mina");
    QVERIFY(name.startsWith("kestrova-"));
    // The same folder however it is spelled.
    QCOMPARE(SingleInstance::serverNameFor(a + "/", "1000:mina"), name);
    QCOMPARE(SingleInstance::serverNameFor(dir.path() + "/a/b/..", "1000:mina"), name);
    // Another profile, another user: another socket.
    QVERIFY(SingleInstance::serverNameFor(dir.path() + "/a/b", "1000:mina") != name);
    QVERIFY(SingleInstance::serverNameFor(a, "1001:lea") != name);
    // Short enough for a socket path in the usual runtime folders.
    QVERIFY(name.size() < 50);
}

// A second start hands its location (or nothing) to the first and exits 0; another profile
// runs side by side.
void TstSingleInstance::twoProcesses()
{
    QTemporaryDir home;
    const QString profileA = home.path() + "/a";
    const QString profileB = home.path() + "/b";
    Peer first(profileA);
    // A peer that becomes the instance prints "READY listening". Waiting for that line ensures
    // later starts find it.
    QTRY_VERIFY_WITH_TIMEOUT(first.output().contains("READY listening"), 10000);

    QProcess second;
    second.start(KESTROVA_INSTANCE_PEER_BIN, {"--profile", profileA, "/reader/solo-leveling/3"});
    // A later start on the same profile exits 0 once it has handed off. The first instance then
    // prints "OPEN " followed by the location.
    QCOMPARE(runToEnd(second), 0);
    QTRY_VERIFY_WITH_TIMEOUT(first.output().contains("OPEN /reader/solo-leveling/3\n"), 5000);

    QProcess third;
    third.start(KESTROVA_INSTANCE_PEER_BIN, {"--profile", profileA});
    QCOMPARE(runToEnd(third), 0);
    // A hand-off without a location shows up as "OPEN -".
    QTRY_VERIFY_WITH_TIMEOUT(first.output().contains("OPEN -\n"), 5000);

    Peer other(profileB);
    QTRY_VERIFY_WITH_TIMEOUT(other.output().contains("READY listening"), 10000);
    QProcess toB;
    toB.start(KESTROVA_INSTANCE_PEER_BIN, {"--profile", profileB, "/history"});
    QCOMPARE(runToEnd(toB), 0);
    QTRY_VERIFY_WITH_TIMEOUT(other.output().contains("OPEN /history\n"), 5000);
    // Profile B's message must not reach profile A's instance.
    QVERIFY(!first.output().contains("/history"));
}

// A killed instance leaves its socket file and lock behind: the next start becomes the
// instance instead of waiting for an answer that never comes.
void TstSingleInstance::crashedInstanceLeavesStaleSocket()
{
    QTemporaryDir home;
    const QString profile = home.path() + "/p";
    // Builds an instance object only to learn the socket path. It is never started.
    const QString socketPath = SingleInstance({profile, SingleInstance::currentUser()}).serverPath();
    {
        Peer crashed(profile);
        QTRY_VERIFY_WITH_TIMEOUT(crashed.output().contains("READY listening"), 10000);
        // A kill gives the peer no chance to clean up. The socket file and the lock file checked
        // below are therefore left behind.
        crashed.process.kill();
        QVERIFY(crashed.process.waitForFinished(5000));
    }
    QVERIFY(QFileInfo::exists(socketPath));
    QVERIFY(QFileInfo::exists(profile + "/kestrova.lock"));

    // This start must become the instance despite the leftover files. Its "READY listening" line
    // and the later hand-off prove it.
    Peer next(profile);
    QTRY_VERIFY_WITH_TIMEOUT(next.output().contains("READY listening"), 10000);
    QProcess later;
    later.start(KESTROVA_INSTANCE_PEER_BIN, {"--profile", profile, "/home"});
    QCOMPARE(runToEnd(later), 0);
    QTRY_VERIFY_WITH_TIMEOUT(next.output().contains("OPEN /home\n"), 5000);
}

void TstSingleInstance::hostilePeers_data()
{
    QTest::addColumn<QByteArray>("sent");
    // Each row is what a misbehaving peer writes after connecting. An empty row writes nothing at
    // all.
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("garbage line") << QByteArray("hello\n");
    QTest::newRow("half a message") << QByteArray("KESTROVA/1 OPEN /ho");
    // 20000 bytes with no newline.
    QTest::newRow("endless line") << QByteArray(20000, 'x');
    QTest::newRow("newer version") << QByteArray("KESTROVA/9 OPEN /home\n");
    // The explicit length 5 keeps the leading NUL byte. Without it, the literal would be read as
    // an empty string.
    QTest::newRow("binary") << QByteArray("\0\1\2\3\n", 5);
}

// Whatever a peer sends (or does not send), it is dropped within the time limit, nothing is
// opened, and the instance still serves the next start.
void TstSingleInstance::hostilePeers()
{
    QFETCH(QByteArray, sent);
    QTemporaryDir home;
    SingleInstance::Options options{home.path() + "/p", SingleInstance::currentUser()};
    // With a 300 ms peer timeout, a silent peer is dropped well inside the 3000 ms wait below.
    options.peerTimeout = std::chrono::milliseconds(300);
    SingleInstance instance(options);
    // Started with no location and no other instance running, it becomes the primary.
    QCOMPARE(instance.start(std::nullopt), SingleInstance::Role::Primary);
    QVERIFY(instance.isListening());
    QSignalSpy opened(&instance, &SingleInstance::activationRequested);

    QLocalSocket peer;
    peer.connectToServer(instance.serverPath());
    QTRY_COMPARE(peer.state(), QLocalSocket::ConnectedState);
    if (!sent.isEmpty())
        peer.write(sent);
    // Being disconnected by the instance is the expected outcome for every row.
    QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 3000);
    // Only an accepted message earns the "OK" reply, which the silent-peer test reads.
    QVERIFY(!peer.readAll().contains("OK"));
    QCOMPARE(opened.count(), 0);

    // After dropping the bad peer, the same instance must still accept a good message and emit
    // activationRequested with its location.
    QLocalSocket good;
    good.connectToServer(instance.serverPath());
    QTRY_COMPARE(good.state(), QLocalSocket::ConnectedState);
    good.write(instance_message::encode(QStringLiteral("/settings")));
    QTRY_COMPARE(opened.count(), 1);
    QCOMPARE(opened.first().first().toString(), QString("/settings"));
}

void TstSingleInstance::silentPeerDoesNotBlockOthers()
{
    QTemporaryDir home;
    SingleInstance::Options options{home.path() + "/p", SingleInstance::currentUser()};
    // A 60 second timeout keeps the silent connection open for the whole test. The good peer below
    // must be served while that connection still waits.
    options.peerTimeout = std::chrono::milliseconds(60000);
    SingleInstance instance(options);
    QCOMPARE(instance.start(std::nullopt), SingleInstance::Role::Primary);
    QSignalSpy opened(&instance, &SingleInstance::activationRequested);
    QLocalSocket silent;
    silent.connectToServer(instance.serverPath());
    QTRY_COMPARE(silent.state(), QLocalSocket::ConnectedState);

    QLocalSocket good;
    good.connectToServer(instance.serverPath());
    QTRY_COMPARE(good.state(), QLocalSocket::ConnectedState);
    good.write(instance_message::encode(std::nullopt));
    QTRY_COMPARE(opened.count(), 1);
    // A message without a location arrives as an empty string.
    QCOMPARE(opened.first().first().toString(), QString());
    // Waits until the reply has arrived or the instance has closed the connection, whichever comes
    // first.
    QTRY_VERIFY(good.bytesAvailable() > 0 || good.state() == QLocalSocket::UnconnectedState);
    QCOMPARE(good.readAll(), QByteArray("OK\n"));
    // The silent peer is still connected, so the good peer was served without waiting for it to
    // time out.
    QCOMPARE(silent.state(), QLocalSocket::ConnectedState);
}

// The kestrova executable itself: a link refused on the command line reaches nobody; a
// good link goes to the running instance of the same profile and the command exits 0.
void TstSingleInstance::applicationHandsOff()
{
    QTemporaryDir home;
    const QString profile = home.path() + "/data";
    Peer running(profile);
    QTRY_VERIFY_WITH_TIMEOUT(running.output().contains("READY listening"), 10000);

    // The application runs with the offscreen platform, with HOME and KESTROVA_PREFERENCES_FILE
    // inside the temporary folder. That setup must lead it to the running peer's profile, as the
    // last checks require.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("KESTROVA_PREFERENCES_FILE", profile + "/preferences.json");

    QProcess refused;
    refused.setProcessEnvironment(env);
    refused.start(KESTROVA_APP_BIN, {"kestrova://reader/solo-leveling/3?page=2"});
    // A link with a query part is refused on the command line. The process exits with 2 and writes
    // a message starting with "kestrova: " to standard error.
    QCOMPARE(runToEnd(refused), 2);
    QVERIFY(QString::fromUtf8(refused.readAllStandardError()).contains("kestrova: "));

    QProcess link;
    link.setProcessEnvironment(env);
    link.start(KESTROVA_APP_BIN, {"kestrova://reader/solo-leveling/3"});
    // The accepted link is handed to the running peer, and the command exits 0.
    QCOMPARE(runToEnd(link), 0);
    QTRY_VERIFY_WITH_TIMEOUT(running.output().contains("OPEN /reader/solo-leveling/3\n"), 5000);
    // Only the good link arrived.
    QCOMPARE(running.output().count("OPEN "), 1);
}

// Runs without a GUI application object. The application under test is started as a separate
// process.
QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_single_instance.moc"
