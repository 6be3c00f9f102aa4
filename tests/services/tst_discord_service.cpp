// DiscordService and the local IPC client: library loading (and the failure that
// stops start-up), the reader-mode rules, the record published, and the frames a
// fake Discord (a QLocalServer on a Unix socket in a temporary runtime folder)
// receives.
#include "async_test.h"
#include "platform/build_config.h"
#include "platform/discord_ipc.h"
#include "platform/log.h"
#include "services/discord_service.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace kestrova;
using kestrova::test::await;
using Opcode = DiscordIpcClient::Opcode;

namespace {

// Records what the service asks of the presence client.
struct Calls {
    // All clients created from one library share the same Calls, so this counts start() calls
    // across every client.
    int starts = 0;
    // updatePresence appends the record and clearPresence appends nullopt, so the list keeps
    // publishes and clears in their order.
    QList<std::optional<RichPresence>> published; // nullopt = clear
};

class RecordingClient : public PresenceClient {
public:
    // The Calls object is shared with the test, so the records outlive any client that the service
    // destroys.
    explicit RecordingClient(std::shared_ptr<Calls> calls) : m_calls(std::move(calls)) {}
    void start() override { ++m_calls->starts; }
    void updatePresence(const RichPresence& p) override { m_calls->published.append(p); }
    void clearPresence() override { m_calls->published.append(std::nullopt); }

private:
    std::shared_ptr<Calls> m_calls;
};

class RecordingLibrary : public PresenceLibrary {
public:
    explicit RecordingLibrary(std::shared_ptr<Calls> calls) : m_calls(std::move(calls)) {}
    // The application id is ignored. Each call counts one creation and returns a client that
    // records into the shared Calls.
    std::unique_ptr<PresenceClient> createClient(const QString&) override
    {
        ++created;
        return std::make_unique<RecordingClient>(m_calls);
    }
    int created = 0;

private:
    std::shared_ptr<Calls> m_calls;
};

// A stand-in for the Discord client: accepts connections on one socket path, answers
// the handshake with READY and records every frame.
class FakeDiscord : public QObject {
    Q_OBJECT
public:
    // removeServer deletes any socket file left at the path, so listen does not fail on it. Each
    // accepted connection replaces m_conn, so sendToClient and dropClient act on the latest
    // connection.
    bool listen(const QString& path)
    {
        QLocalServer::removeServer(path);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* s = m_server.nextPendingConnection()) {
                m_conn = s;
                ++connections;
                connect(s, &QLocalSocket::readyRead, this, [this, s] { read(s); });
            }
        });
        return m_server.listen(path);
    }
    // Encodes with the client's own frame format, so the client reads these frames the same way it
    // writes its own.
    void sendToClient(Opcode op, const Json& payload) { m_conn->write(DiscordIpcClient::encodeFrame(op, payload)); }
    void dropClient()
    {
        if (m_conn)
            m_conn->disconnectFromServer();
    }
    // Keeps only SET_ACTIVITY command frames. This includes the clear, which is a SET_ACTIVITY
    // with a null activity.
    QList<DiscordIpcClient::Frame> activityFrames() const
    {
        QList<DiscordIpcClient::Frame> out;
        for (const auto& f : frames)
            if (f.opcode == Opcode::Frame && f.payload.value("cmd", Json()) == "SET_ACTIVITY")
                out.append(f);
        return out;
    }

    QList<DiscordIpcClient::Frame> frames;
    int connections = 0;
    // When false, handshakes are still recorded, but no READY is sent back.
    bool answerHandshake = true;

signals:
    void frameReceived();

private:
    // One buffer serves every connection. Bytes are appended, whole frames are taken off in a
    // loop, and a partial frame stays until more data arrives.
    void read(QLocalSocket* s)
    {
        m_buffer += s->readAll();
        while (auto f = DiscordIpcClient::takeFrame(m_buffer)) {
            frames.append(*f);
            // Each handshake is answered with a READY dispatch, which is what lets the client
            // count as ready.
            if (f->opcode == Opcode::Handshake && answerHandshake)
                sendToClient(Opcode::Frame, Json{{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}});
            // Emitted once per decoded frame, after the frame is stored.
            emit frameReceived();
        }
    }

    QLocalServer m_server;
    QLocalSocket* m_conn = nullptr;
    QByteArray m_buffer;
};

} // namespace

class TstDiscordService : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void libraryThatCannotLoadFailsStartUpAndRetryLoadsIt();
    void libraryAndClientStartOncePerProcess();
    void updatesOutsideTheReaderAreRememberedNotPublished();
    void publishedRecord();
    void leavingClearsAndForgetsTheStartTimestamp();
    void updateWithoutClientInitializesFirst();
    void emptyApplicationIdLeavesPresenceIdle();
    void formatImageUrl_data();
    void formatImageUrl();

    void frameEncoding();
    void framesAgainstFakeDiscord();
    void nothingHappensWithoutDiscordAndNextUpdateConnects();
    void answersPingAndReconnectsAfterClose();
    void socketPathOrder();
    void skipsDeadSocketForNextName();

private:
    std::shared_ptr<Calls> m_calls;
    std::shared_ptr<RecordingLibrary> m_library;
    // The reader-mode listener that the service registered. Tests call it with true or false to
    // enter or leave the reader.
    std::function<void(bool)> m_listener;
    int m_registrations = 0;
    std::unique_ptr<QTemporaryDir> m_runtime;
};

void TstDiscordService::init()
{
    // The service keeps process-wide static state. Resetting it means each test starts with no
    // library loaded and no client.
    DiscordService::resetForTests();
    m_calls = std::make_shared<Calls>();
    m_library = std::make_shared<RecordingLibrary>(m_calls);
    m_listener = nullptr;
    m_registrations = 0;
    // Every load returns the same recording library, so its `created` counter and the shared Calls
    // see all activity.
    DiscordService::setLibraryLoader([lib = m_library] { return lib; });
    // Captures the listener instead of wiring it to the application, and counts how often the
    // service registers one.
    DiscordService::setReaderModeRegistrar([this](std::function<void(bool)> l) {
        ++m_registrations;
        m_listener = std::move(l);
    });
    m_runtime = std::make_unique<QTemporaryDir>();
    // Pointing XDG_RUNTIME_DIR at a fresh temporary folder makes the client's socket paths resolve
    // there, where only a FakeDiscord can listen.
    qputenv("XDG_RUNTIME_DIR", m_runtime->path().toUtf8());
    BuildConfig c = BuildConfig::defaults();
    // A non-empty application id, because an empty one turns presence off, as
    // emptyApplicationIdLeavesPresenceIdle shows.
    c.discordAppId = QStringLiteral("1100000000000000042");
    BuildConfig::setInstance(c);
}

void TstDiscordService::cleanup()
{
    DiscordService::resetForTests();
}

void TstDiscordService::libraryThatCannotLoadFailsStartUpAndRetryLoadsIt()
{
    int attempts = 0;
    bool fail = true;
    DiscordService::setLibraryLoader([&]() -> std::shared_ptr<PresenceLibrary> {
        ++attempts;
        if (fail)
            throw Error(QStringLiteral("Invalid argument(s): Failed to load dynamic library 'discord-rpc.dll'"));
        return m_library;
    });
    // A load failure propagates out of initializeDiscord.
    try {
        DiscordService::initializeDiscord();
        QFAIL("initializeDiscord should throw");
    } catch (const Error& e) {
        QVERIFY(e.toString().contains(QStringLiteral("discord-rpc.dll")));
    }
    // The failure leaves the library marked as not loaded, so the next start-up calls the loader
    // again.
    QVERIFY(!DiscordService::isLibraryLoaded());

    // "Réessayer": the next start-up tries again.
    fail = false;
    LogCapture log;
    DiscordService::initializeDiscord();
    QVERIFY(DiscordService::isLibraryLoaded());
    // Two attempts prove the failure was not remembered as a final result.
    QCOMPARE(attempts, 2);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("[DISCORD] Library initialized globally")});
}

void TstDiscordService::libraryAndClientStartOncePerProcess()
{
    int loads = 0;
    DiscordService::setLibraryLoader([&] {
        ++loads;
        return m_library;
    });
    LogCapture log;
    DiscordService::initializeDiscord();
    await(DiscordService::initialize());
    // A second start-up in the same process.
    DiscordService::initializeDiscord();
    await(DiscordService::initialize());
    QCOMPARE(loads, 1);
    QCOMPARE(m_library->created, 1);
    QCOMPARE(m_calls->starts, 1);
    QCOMPARE(m_registrations, 1);
    QVERIFY(DiscordService::isInitialized());
    QVERIFY(m_calls->published.isEmpty()); // starting publishes nothing
    QCOMPARE(log.lines(),
             QStringList({QStringLiteral("[DISCORD] Library initialized globally"),
                          QStringLiteral("[DISCORD] Démarrage avec ID: ") + BuildConfig::instance().discordAppId,
                          QStringLiteral("[DISCORD] Service initialized successfully")}));
}

void TstDiscordService::updatesOutsideTheReaderAreRememberedNotPublished()
{
    DiscordService::initializeDiscord();
    await(DiscordService::initialize());
    // Outside the reader, the values are stored but not published.
    await(DiscordService::updatePresence(12, 3, QStringLiteral("One Piece"), 27,
                                         QStringLiteral("https://covers.example/op.jpg")));
    QVERIFY(m_calls->published.isEmpty());

    // Entering the reader republishes the remembered values, without the cover.
    m_listener(true);
    QCOMPARE(m_calls->published.size(), 1);
    const RichPresence p = *m_calls->published.first();
    QCOMPARE(p.state, QStringLiteral("Chapitre 12 - Page 3/27"));
    QCOMPARE(p.details, QStringLiteral("One Piece"));
    QCOMPARE(p.largeImageKey, QStringLiteral("app_logo"));
}

void TstDiscordService::publishedRecord()
{
    DiscordService::initializeDiscord();
    await(DiscordService::initialize());
    m_listener(true);
    // Entering the reader with no remembered title publishes nothing.
    QVERIFY(m_calls->published.isEmpty()); // no title yet: nothing to republish

    LogCapture log;
    // Whole seconds taken before and after the update bracket the start timestamp the service
    // sets.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() / 1000;
    await(DiscordService::updatePresence(12, 3, QStringLiteral("Solo Leveling"), 27,
                                         QStringLiteral("https://covers.example/solo leveling.jpg")));
    const qint64 after = QDateTime::currentMSecsSinceEpoch() / 1000;
    QCOMPARE(m_calls->published.size(), 1);
    const RichPresence p = *m_calls->published.first();
    QCOMPARE(p.state, QStringLiteral("Chapitre 12 - Page 3/27"));
    QCOMPARE(p.details, QStringLiteral("Solo Leveling"));
    QVERIFY(p.startTimestamp >= before && p.startTimestamp <= after);
    QCOMPARE(p.endTimestamp, 0);
    // The cover goes through _formatImageUrl, so the space becomes %20.
    QCOMPARE(p.largeImageKey, QStringLiteral("https://covers.example/solo%20leveling.jpg"));
    QCOMPARE(p.largeImageText, QStringLiteral("Solo Leveling"));
    QCOMPARE(p.smallImageKey, QStringLiteral("app_logo"));
    QCOMPARE(p.smallImageText, QStringLiteral("Kestrova"));
    // Party, secrets and instance are left at their empty or false defaults.
    QVERIFY(p.partyId.isEmpty() && p.partySize == 0 && p.partyMax == 0);
    QVERIFY(p.matchSecret.isEmpty() && p.joinSecret.isEmpty() && p.spectateSecret.isEmpty());
    QCOMPARE(p.instance, false);
    QCOMPARE(log.lines(),
             QStringList({QStringLiteral("[DISCORD] Mise à jour de la présence: Solo Leveling"),
                          QStringLiteral("[DISCORD] Nouveau timestamp de lecture initialisé"),
                          QStringLiteral("[DISCORD] Presence updated: Solo Leveling with cover")}));

    // The next update keeps the start timestamp.
    log.clear();
    // This update gives no cover URL, so the large image is the app logo again, and the start
    // timestamp set by the first update is reused.
    await(DiscordService::updatePresence(12, 4, QStringLiteral("Solo Leveling"), 27));
    QCOMPARE(m_calls->published.last()->startTimestamp, p.startTimestamp);
    QCOMPARE(m_calls->published.last()->largeImageKey, QStringLiteral("app_logo"));
    QVERIFY(!log.contains(QStringLiteral("Nouveau timestamp")));
    QVERIFY(log.contains(QStringLiteral("[DISCORD] Presence updated: Solo Leveling without cover")));
}

void TstDiscordService::leavingClearsAndForgetsTheStartTimestamp()
{
    DiscordService::initializeDiscord();
    await(DiscordService::initialize());
    m_listener(true);
    await(DiscordService::updatePresence(1, 1, QStringLiteral("Berserk"), 10));
    QVERIFY(DiscordService::readingStartTimestamp().has_value());

    LogCapture log;
    // Leaving the reader publishes a clear (nullopt) and forgets the start timestamp.
    m_listener(false); // a dialog over the reader, or leaving it
    QCOMPARE(m_calls->published.size(), 2);
    QVERIFY(!m_calls->published.last().has_value());
    QVERIFY(!DiscordService::readingStartTimestamp().has_value());
    QCOMPARE(log.lines(), QStringList({QStringLiteral("[DISCORD] Mode lecteur changé: false"),
                                       QStringLiteral("[DISCORD] Effacement de la présence"),
                                       QStringLiteral("[DISCORD] Presence cleared")}));

    // Outside the reader updates publish nothing.
    await(DiscordService::updatePresence(1, 2, QStringLiteral("Berserk"), 10));
    // Still two entries: the update was only stored.
    QCOMPARE(m_calls->published.size(), 2);

    // Back in the reader: the last values again, with a new start timestamp.
    m_listener(true);
    // Re-entry republishes the stored page 2, and a new start timestamp is set because the old one
    // was forgotten.
    QCOMPARE(m_calls->published.size(), 3);
    QCOMPARE(m_calls->published.last()->state, QStringLiteral("Chapitre 1 - Page 2/10"));
    QVERIFY(DiscordService::readingStartTimestamp().has_value());
}

void TstDiscordService::updateWithoutClientInitializesFirst()
{
    // The library is loaded but the client was never started.
    DiscordService::initializeDiscord();
    // The reader mode is set directly, because no listener was registered without initialize().
    DiscordService::_onReaderModeChanged(true);
    LogCapture log;
    // With the library loaded but no client started, updatePresence starts the client first and
    // then publishes.
    await(DiscordService::updatePresence(5, 1, QStringLiteral("Naruto"), 20));
    QVERIFY(log.contains(QStringLiteral("[DISCORD] Non initialisé, initialisation en cours...")));
    QCOMPARE(m_calls->published.size(), 1);

    // Without any library the start fails, is logged, and nothing is published.
    DiscordService::resetForTests();
    DiscordService::_onReaderModeChanged(true);
    log.clear();
    await(DiscordService::updatePresence(5, 2, QStringLiteral("Naruto"), 20));
    QVERIFY(log.contains(QStringLiteral("[DISCORD] Erreur d'initialisation: ")));
    QVERIFY(log.contains(QStringLiteral("[DISCORD] Impossible d'initialiser Discord RPC")));
    QVERIFY(!DiscordService::isInitialized());
}

// A build without a presence id: one line, no client, and no connection to a
// Discord that is listening, however often start-up and the reader ask.
void TstDiscordService::emptyApplicationIdLeavesPresenceIdle()
{
    BuildConfig c = BuildConfig::instance();
    // Clearing the id while a real IPC library is loaded and a Discord is listening on the first
    // socket name checks that nothing connects.
    c.discordAppId.clear();
    BuildConfig::setInstance(c);
    FakeDiscord discord;
    QVERIFY(discord.listen(m_runtime->path() + "/discord-ipc-0"));
    DiscordService::setLibraryLoader([] { return std::make_shared<DiscordIpcLibrary>(); });

    LogCapture log;
    DiscordService::initializeDiscord();
    await(DiscordService::initialize());
    await(DiscordService::initialize()); // "Réessayer"
    DiscordService::_onReaderModeChanged(true);
    await(DiscordService::updatePresence(4, 2, QStringLiteral("Berserk"), 30, QStringLiteral("https://c/b.jpg")));
    DiscordService::_onReaderModeChanged(false);
    DiscordService::_onReaderModeChanged(true); // republishes the remembered values, if it could
    QTest::qWait(50); // give a wrong connection the chance to arrive

    QCOMPARE(discord.connections, 0);
    QVERIFY(!DiscordService::client());
    QVERIFY(!DiscordService::isInitialized());
    QVERIFY(DiscordService::isPresenceOff());
    // No listener is registered, so reader mode never comes from the application.
    QCOMPARE(m_registrations, 0);
    QStringList presenceLines = log.lines();
    // Reader-mode lines are removed because _onReaderModeChanged logs them even with presence off.
    presenceLines.removeIf([](const QString& l) { return l.startsWith(QLatin1String("[DISCORD] Mode lecteur")); });
    QCOMPARE(presenceLines,
             QStringList({QStringLiteral("[DISCORD] Library initialized globally"),
                          QStringLiteral("[DISCORD] Aucun ID d'application configuré, présence désactivée")}));
}

void TstDiscordService::formatImageUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // Anything that is not an absolute http or https URL, including an empty string, is replaced
    // by the app logo key.
    QTest::newRow("empty") << "" << "app_logo";
    QTest::newRow("relative") << "/covers/a.jpg" << "app_logo";
    QTest::newRow("ftp") << "ftp://x/a.jpg" << "app_logo";
    QTest::newRow("plain https") << "https://c.example/a.jpg" << "https://c.example/a.jpg";
    QTest::newRow("space") << "http://c.example/a b.jpg" << "http://c.example/a%20b.jpg";
    // Reserved URL characters and existing %XX escapes are left as they are. A % not followed by
    // an escape becomes %25, and non-ASCII text is percent-encoded as UTF-8, for example é becomes
    // %C3%A9.
    QTest::newRow("reserved kept") << "https://c.example/p?a=1&b=2#f" << "https://c.example/p?a=1&b=2#f";
    QTest::newRow("escape kept") << "https://c.example/a%20b.jpg" << "https://c.example/a%20b.jpg";
    QTest::newRow("lone percent") << "https://c.example/100%.jpg" << "https://c.example/100%25.jpg";
    QTest::newRow("accent") << "https://c.example/é.jpg" << "https://c.example/%C3%A9.jpg";
}

void TstDiscordService::formatImageUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(DiscordService::_formatImageUrl(url), expected);
}

void TstDiscordService::frameEncoding()
{
    const QByteArray frame = DiscordIpcClient::encodeFrame(Opcode::Frame, Json{{"a", 1}});
    // The layout is an 8-byte header of two little-endian 32-bit values, opcode then payload
    // length, followed by compact JSON. Here {"a":1} is 7 bytes, so the frame is 15 bytes and the
    // Frame opcode is 1.
    QCOMPARE(frame.size(), 8 + 7);
    QCOMPARE(qFromLittleEndian<quint32>(frame.constData()), 1u);
    QCOMPARE(qFromLittleEndian<quint32>(frame.constData() + 4), 7u);
    QCOMPARE(frame.mid(8), QByteArray(R"({"a":1})"));

    // Split delivery: nothing until the frame is whole, then exactly one frame.
    QByteArray buffer = frame.left(10);
    // Ten bytes are only the header plus two payload bytes, so no frame is returned.
    QVERIFY(!DiscordIpcClient::takeFrame(buffer));
    buffer += frame.mid(10) + DiscordIpcClient::encodeFrame(Opcode::Ping, Json::object());
    // takeFrame removes each whole frame from the front of the buffer, so two calls consume both
    // frames and leave it empty.
    auto first = DiscordIpcClient::takeFrame(buffer);
    QVERIFY(first && first->opcode == Opcode::Frame && first->payload == Json({{"a", 1}}));
    auto second = DiscordIpcClient::takeFrame(buffer);
    QVERIFY(second && second->opcode == Opcode::Ping);
    QVERIFY(buffer.isEmpty());

    // An announced length beyond the limit is refused before any allocation.
    QByteArray huge(8, 0);
    qToLittleEndian<quint32>(1, huge.data());
    qToLittleEndian<quint32>(0x7fffffff, huge.data() + 4);
    // A header announcing a length over the limit is rejected with FormatError as soon as the
    // header is read, without waiting for a body.
    QVERIFY_THROWS_EXCEPTION(FormatError, DiscordIpcClient::takeFrame(huge));
}

void TstDiscordService::framesAgainstFakeDiscord()
{
    FakeDiscord discord;
    QVERIFY(discord.listen(m_runtime->path() + "/discord-ipc-0"));
    DiscordService::setLibraryLoader([] { return std::make_shared<DiscordIpcLibrary>(); });
    DiscordService::initializeDiscord();
    await(DiscordService::initialize());

    // The client connects and shakes hands by itself.
    QTRY_COMPARE(discord.frames.size(), 1);
    QCOMPARE(discord.frames[0].opcode, Opcode::Handshake);
    QCOMPARE(discord.frames[0].payload,
             Json({{"v", 1}, {"client_id", ss(BuildConfig::instance().discordAppId)}}));

    // Outside the reader: nothing is sent.
    await(DiscordService::updatePresence(12, 3, QStringLiteral("Chapitre Test"), 27));
    QTest::qWait(50); // give a wrongly sent frame the chance to arrive
    QCOMPARE(discord.activityFrames().size(), 0);

    m_listener(true);
    await(DiscordService::updatePresence(12, 3, QStringLiteral("Chapitre Test"), 27,
                                         QStringLiteral("https://covers.example/a.jpg")));
    // Two activity frames: the republish of the stored title when the reader was entered (no
    // cover, so app_logo), then this update with the cover.
    QTRY_COMPARE(discord.activityFrames().size(), 2);
    const Json first = discord.activityFrames()[0].payload;
    QCOMPARE(first["args"]["pid"].get<qint64>(), qint64(QCoreApplication::applicationPid()));
    const Json activity = first["args"]["activity"];
    QCOMPARE(qs(activity["state"].get<std::string>()), QStringLiteral("Chapitre 12 - Page 3/27"));
    QCOMPARE(qs(activity["details"].get<std::string>()), QStringLiteral("Chapitre Test"));
    QCOMPARE(activity["timestamps"]["start"].get<qint64>(), *DiscordService::readingStartTimestamp());
    // An end timestamp of 0 is omitted from the JSON, as are the empty party and secrets.
    QVERIFY(!activity["timestamps"].contains("end"));
    QCOMPARE(activity["assets"], Json({{"large_image", "app_logo"},
                                       {"large_text", "Chapitre Test"},
                                       {"small_image", "app_logo"},
                                       {"small_text", "Kestrova"}}));
    QCOMPARE(activity["instance"], Json(false));
    QVERIFY(!activity.contains("party") && !activity.contains("secrets"));
    QVERIFY(first["nonce"].is_string());
    const Json second = discord.activityFrames()[1].payload;
    QCOMPARE(second["args"]["activity"]["assets"]["large_image"], Json("https://covers.example/a.jpg"));
    // Each command carries its own string nonce.
    QVERIFY(second["nonce"] != first["nonce"]);

    // Leaving the reader sends a null activity.
    m_listener(false);
    QTRY_COMPARE(discord.activityFrames().size(), 3);
    const Json cleared = discord.activityFrames()[2].payload;
    QVERIFY(cleared["args"].contains("activity"));
    // A clear is a SET_ACTIVITY whose activity is explicitly null, not absent.
    QVERIFY(cleared["args"]["activity"].is_null());
    // Everything went over the single connection opened at start-up.
    QCOMPARE(discord.connections, 1);
}

void TstDiscordService::nothingHappensWithoutDiscordAndNextUpdateConnects()
{
    DiscordService::setLibraryLoader([] { return std::make_shared<DiscordIpcLibrary>(); });
    DiscordService::initializeDiscord();
    await(DiscordService::initialize());
    m_listener(true);
    LogCapture log;
    await(DiscordService::updatePresence(1, 1, QStringLiteral("Bleach"), 19));
    QVERIFY(log.contains(QStringLiteral("[DISCORD] Presence updated: Bleach without cover")));
    QVERIFY(!log.contains(QStringLiteral("Erreur")));
    auto* ipc = dynamic_cast<DiscordIpcClient*>(DiscordService::client());
    QVERIFY(ipc);
    // With nothing listening, the client goes idle after trying all ten socket names, and the
    // update is still logged as done without an error.
    QTRY_VERIFY(ipc->isIdle()); // all ten names tried, none answered

    // Discord starts (on the last of the ten names); the next update connects.
    FakeDiscord discord;
    QVERIFY(discord.listen(m_runtime->path() + "/discord-ipc-9"));
    QTest::qWait(20);
    // An idle client does not retry on its own.
    QCOMPARE(discord.connections, 0); // no polling: only an update reconnects
    await(DiscordService::updatePresence(1, 2, QStringLiteral("Bleach"), 19));
    // The update reconnects, handshakes first, and only then sends its activity.
    QTRY_COMPARE(discord.activityFrames().size(), 1);
    QCOMPARE(discord.frames.first().opcode, Opcode::Handshake);
    QCOMPARE(qs(discord.activityFrames()[0].payload["args"]["activity"]["state"].get<std::string>()),
             QStringLiteral("Chapitre 1 - Page 2/19"));
}

void TstDiscordService::answersPingAndReconnectsAfterClose()
{
    FakeDiscord discord;
    QVERIFY(discord.listen(m_runtime->path() + "/discord-ipc-0"));
    DiscordIpcClient client(QStringLiteral("123"));
    QSignalSpy ready(&client, &DiscordIpcClient::ready);
    client.start();
    // ready is emitted after the READY reply to the handshake.
    QVERIFY(ready.wait());

    discord.sendToClient(Opcode::Ping, Json{{"n", 7}});
    QTRY_VERIFY(!discord.frames.isEmpty() && discord.frames.last().opcode == Opcode::Pong);
    // A Ping is answered with a Pong that echoes the same payload.
    QCOMPARE(discord.frames.last().payload, Json({{"n", 7}}));

    // Discord closes the connection: the next update opens a new one and is delivered.
    QSignalSpy lost(&client, &DiscordIpcClient::disconnected);
    discord.dropClient();
    QVERIFY(lost.wait());
    QVERIFY(!client.isReady());
    RichPresence p;
    p.state = QStringLiteral("Chapitre 2 - Page 1/5");
    client.updatePresence(p);
    // After the drop, updatePresence opens a second connection and delivers the update once the
    // new handshake completes.
    QTRY_COMPARE(discord.connections, 2);
    QTRY_COMPARE(discord.activityFrames().size(), 1);

    // A clear while not connected sends nothing and leaves nothing pending.
    discord.dropClient();
    QTRY_VERIFY(!client.isReady());
    client.clearPresence();
    QTest::qWait(20);
    // A clear while disconnected does not reconnect: the connection count stays at two.
    QCOMPARE(discord.connections, 2);
}

void TstDiscordService::socketPathOrder()
{
#ifndef Q_OS_WIN
    // XDG_RUNTIME_DIR comes first, and its trailing slash does not double the separator. There are
    // ten names, numbered 0 to 9.
    qputenv("XDG_RUNTIME_DIR", "/run/user/1000/");
    QCOMPARE(DiscordIpcClient::socketPaths().first(), QStringLiteral("/run/user/1000/discord-ipc-0"));
    QCOMPARE(DiscordIpcClient::socketPaths().size(), 10);
    QCOMPARE(DiscordIpcClient::socketPaths().last(), QStringLiteral("/run/user/1000/discord-ipc-9"));
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", "/var/tmp");
    QCOMPARE(DiscordIpcClient::socketPaths().first(), QStringLiteral("/var/tmp/discord-ipc-0"));
    qunsetenv("TMPDIR");
    // Without XDG_RUNTIME_DIR the paths fall back to TMPDIR, and without TMPDIR to /tmp.
    QCOMPARE(DiscordIpcClient::socketPaths().first(), QStringLiteral("/tmp/discord-ipc-0"));
#endif
}

void TstDiscordService::skipsDeadSocketForNextName()
{
    // A leftover file where discord-ipc-0 would be (Discord crashed), Discord on -1.
    QFile stale(m_runtime->path() + "/discord-ipc-0");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    FakeDiscord discord;
    QVERIFY(discord.listen(m_runtime->path() + "/discord-ipc-1"));
    DiscordIpcClient client(QStringLiteral("42"));
    QSignalSpy ready(&client, &DiscordIpcClient::ready);
    client.start();
    QVERIFY(ready.wait());
    // Discord on the second name is reached with exactly one connection.
    QCOMPARE(discord.connections, 1);
}

// A core application without GUI supplies the event loop that the local sockets and signal waits
// need.
QTEST_GUILESS_MAIN(TstDiscordService)
#include "tst_discord_service.moc"
