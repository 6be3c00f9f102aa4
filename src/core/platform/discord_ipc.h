#pragma once
// Discord Rich Presence over Discord's local IPC, in place of the native RPC
// library. Frames are a little-endian uint32 opcode, a little-endian uint32 payload
// length and the JSON payload. The client connects to "discord-ipc-0".."9" (Unix
// sockets in $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp; named pipes on Windows),
// sends the handshake {"v": 1, "client_id": <application id>}, waits for the READY
// event and then sends SET_ACTIVITY commands. Everything is asynchronous
// (QLocalSocket on the UI thread); when Discord is not running nothing happens, and
// the next update tries to connect again.
#include "json.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

namespace kestrova {

// The presence record, field by field as the RPC library knows it. Empty texts and
// zero numbers are left out of the JSON form.
struct RichPresence {
    QString state;
    QString details;
    qint64 startTimestamp = 0; // seconds since the Unix epoch
    qint64 endTimestamp = 0;
    QString largeImageKey;
    QString largeImageText;
    QString smallImageKey;
    QString smallImageText;
    QString partyId;
    int partySize = 0;
    int partyMax = 0;
    QString matchSecret;
    QString joinSecret;
    QString spectateSecret;
    bool instance = false;

    // The "activity" object of SET_ACTIVITY.
    Json toJson() const;
};

// A started presence client (what the RPC library's Discord_* calls drive).
class PresenceClient {
public:
    virtual ~PresenceClient() = default;
    virtual void start() = 0;                                   // Discord_Initialize
    virtual void updatePresence(const RichPresence& presence) = 0; // Discord_UpdatePresence
    virtual void clearPresence() = 0;                           // Discord_ClearPresence
};

// The loaded presence "library": creates the client for an application id.
class PresenceLibrary {
public:
    virtual ~PresenceLibrary() = default;
    virtual std::unique_ptr<PresenceClient> createClient(const QString& applicationId) = 0;
};

class DiscordIpcClient : public QObject, public PresenceClient {
    Q_OBJECT
public:
    enum class Opcode : quint32 { Handshake = 0, Frame = 1, Close = 2, Ping = 3, Pong = 4 };
    struct Frame {
        Opcode opcode;
        Json payload;
    };
    static constexpr quint32 kMaxPayload = 64 * 1024;

    explicit DiscordIpcClient(QString applicationId, QObject* parent = nullptr);
    ~DiscordIpcClient() override;

    void start() override;
    void updatePresence(const RichPresence& presence) override;
    void clearPresence() override;

    bool isReady() const { return m_state == State::Ready; }
    // Neither connected nor trying to connect.
    bool isIdle() const { return m_state == State::Idle; }

    // Server names tried in order: full socket paths on Unix, pipe names on Windows.
    static QStringList socketPaths();
    static QByteArray encodeFrame(Opcode opcode, const Json& payload);
    // Takes one complete frame off the front of `buffer`; nullopt when incomplete.
    // Throws FormatError on an oversized or undecodable frame.
    static std::optional<Frame> takeFrame(QByteArray& buffer);

signals:
    // The handshake was answered with READY (commands can be sent).
    void ready();
    // The connection was lost or closed.
    void disconnected();

private:
    enum class State { Idle, Connecting, Handshaking, Ready };

    void beginConnect();
    void tryNext();
    void onConnected(QLocalSocket* socket);
    void onReadyRead(QLocalSocket* socket);
    void drop();
    void send(Opcode opcode, const Json& payload);
    void sendActivity(const std::optional<RichPresence>& presence);

    QString m_appId;
    State m_state = State::Idle;
    QLocalSocket* m_socket = nullptr;
    QStringList m_candidates;
    int m_index = 0;
    QByteArray m_buffer;
    // Something to send once ready: a presence, or nullopt inside for "clear".
    std::optional<std::optional<RichPresence>> m_pending;
    qint64 m_nonce = 0;
};

// The presence library backed by DiscordIpcClient.
class DiscordIpcLibrary : public PresenceLibrary {
public:
    std::unique_ptr<PresenceClient> createClient(const QString& applicationId) override;
};

} // namespace kestrova
