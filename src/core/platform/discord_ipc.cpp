/*
 * Speaks Discord's local IPC protocol for PresenceClient, building frames with encodeFrame and
 * cutting them from the receive buffer with takeFrame. A state machine runs Idle, Connecting
 * (trying candidate names one socket at a time), Handshaking and Ready, and drop() returns
 * failures to Idle. Each socket handler checks that its socket is still m_socket, so events from a
 * replaced or dropped socket are ignored. A presence asked for before READY waits in m_pending,
 * only the latest kept, and is sent when READY arrives.
 */
#include "discord_ipc.h"

#include "errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QtEndian>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace kestrova {

Json RichPresence::toJson() const
{
    // Empty strings and zero numbers are omitted, and a whole sub-object is left out when all its
    // fields are; instance is always written.
    Json a = Json::object();
    if (!state.isEmpty())
        a["state"] = ss(state);
    if (!details.isEmpty())
        a["details"] = ss(details);
    if (startTimestamp || endTimestamp) {
        Json t = Json::object();
        if (startTimestamp)
            t["start"] = startTimestamp;
        if (endTimestamp)
            t["end"] = endTimestamp;
        a["timestamps"] = t;
    }
    if (!largeImageKey.isEmpty() || !largeImageText.isEmpty() || !smallImageKey.isEmpty()
        || !smallImageText.isEmpty()) {
        Json s = Json::object();
        if (!largeImageKey.isEmpty())
            s["large_image"] = ss(largeImageKey);
        if (!largeImageText.isEmpty())
            s["large_text"] = ss(largeImageText);
        if (!smallImageKey.isEmpty())
            s["small_image"] = ss(smallImageKey);
        if (!smallImageText.isEmpty())
            s["small_text"] = ss(smallImageText);
        a["assets"] = s;
    }
    if (!partyId.isEmpty() || partySize || partyMax) {
        Json p = Json::object();
        if (!partyId.isEmpty())
            p["id"] = ss(partyId);
        // Size is written only when both numbers are nonzero, so a party with only an id gets no
        // size pair.
        if (partySize && partyMax)
            p["size"] = Json::array({partySize, partyMax});
        a["party"] = p;
    }
    if (!matchSecret.isEmpty() || !joinSecret.isEmpty() || !spectateSecret.isEmpty()) {
        Json s = Json::object();
        if (!matchSecret.isEmpty())
            s["match"] = ss(matchSecret);
        if (!joinSecret.isEmpty())
            s["join"] = ss(joinSecret);
        if (!spectateSecret.isEmpty())
            s["spectate"] = ss(spectateSecret);
        a["secrets"] = s;
    }
    a["instance"] = instance;
    return a;
}

DiscordIpcClient::DiscordIpcClient(QString applicationId, QObject* parent)
    : QObject(parent), m_appId(std::move(applicationId))
{
}

DiscordIpcClient::~DiscordIpcClient()
{
    // Disconnecting first keeps abort() from running this object's handlers while it is being
    // destroyed.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

QStringList DiscordIpcClient::socketPaths()
{
    QStringList out;
#ifdef Q_OS_WIN
    for (int i = 0; i < 10; ++i)
        out.append(QStringLiteral("discord-ipc-%1").arg(i)); // \\.\pipe\discord-ipc-N
#else
    QString dir;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const QString v = qEnvironmentVariable(name);
        if (!v.isEmpty()) {
            dir = v;
            break;
        }
    }
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp");
    // Trims trailing slashes so "/tmp/" yields "/tmp/discord-ipc-0" without a double slash; a lone
    // "/" is kept.
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    for (int i = 0; i < 10; ++i)
        out.append(dir + QStringLiteral("/discord-ipc-%1").arg(i));
#endif
    return out;
}

QByteArray DiscordIpcClient::encodeFrame(Opcode opcode, const Json& payload)
{
    const QByteArray body = QByteArray::fromStdString(payload.dump());
    // Header is the opcode then the body length, both little-endian: a Handshake with a 30-byte
    // body starts 00 00 00 00 1E 00 00 00.
    QByteArray frame(8, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(opcode), frame.data());
    qToLittleEndian<quint32>(quint32(body.size()), frame.data() + 4);
    return frame + body;
}

std::optional<DiscordIpcClient::Frame> DiscordIpcClient::takeFrame(QByteArray& buffer)
{
    if (buffer.size() < 8)
        return std::nullopt;
    const quint32 opcode = qFromLittleEndian<quint32>(buffer.constData());
    const quint32 length = qFromLittleEndian<quint32>(buffer.constData() + 4);
    // The header is checked before waiting for the body, so a bad length or opcode fails as soon
    // as 8 bytes arrive instead of after buffering the claimed size.
    if (length > kMaxPayload)
        throw FormatError(QStringLiteral("IPC frame too large: ") + QString::number(length));
    if (opcode > quint32(Opcode::Pong))
        throw FormatError(QStringLiteral("Unknown IPC opcode: ") + QString::number(opcode));
    if (quint32(buffer.size()) < 8 + length)
        return std::nullopt;
    const QByteArray body = buffer.mid(8, qsizetype(length));
    buffer.remove(0, qsizetype(8 + length));
    // An empty body becomes a null Json; whatever parseJson throws reaches the caller.
    Json payload = body.isEmpty() ? Json() : parseJson(body);
    return Frame{Opcode(opcode), std::move(payload)};
}

void DiscordIpcClient::start()
{
    // Only starts from Idle, so calling again while connecting or connected does nothing.
    if (m_state == State::Idle)
        beginConnect();
}

void DiscordIpcClient::updatePresence(const RichPresence& presence)
{
    if (m_state == State::Ready) {
        sendActivity(presence);
        return;
    }
    // Only the latest presence is kept while waiting; it is sent once READY arrives.
    m_pending = std::optional<RichPresence>(presence);
    if (m_state == State::Idle)
        beginConnect();
}

void DiscordIpcClient::clearPresence()
{
    if (m_state == State::Ready) {
        sendActivity(std::nullopt);
        return;
    }
    // Not connected: Discord shows nothing of ours; just forget what was waiting.
    m_pending.reset();
}

void DiscordIpcClient::beginConnect()
{
    m_candidates = socketPaths();
    m_index = 0;
    m_state = State::Connecting;
    tryNext();
}

void DiscordIpcClient::tryNext()
{
    // The old socket is disconnected from this object before abort() so it cannot re-enter the
    // state machine, then freed by the event loop.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    QString name;
    while (m_index < m_candidates.size() && name.isEmpty()) {
        const QString candidate = m_candidates.at(m_index++);
#ifndef Q_OS_WIN
        // In a shared folder (/tmp) anyone can create the socket: only talk to one
        // that belongs to this user.
        const QFileInfo info(candidate);
        if (!info.exists() || info.ownerId() != uint(::getuid()))
            continue;
#endif
        name = candidate;
    }
    // No signal is emitted here: a connection that never opened was never reported as connected.
    if (name.isEmpty()) {
        // Discord is not running: stay idle until the next update.
        m_state = State::Idle;
        return;
    }
    auto* socket = new QLocalSocket(this);
    m_socket = socket;
    m_buffer.clear();
    connect(socket, &QLocalSocket::connected, this, [this, socket] { onConnected(socket); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    // During Connecting an error moves on to the next candidate; once connected it ends the
    // session.
    connect(socket, &QLocalSocket::errorOccurred, this, [this, socket](QLocalSocket::LocalSocketError) {
        if (socket != m_socket)
            return;
        if (m_state == State::Connecting) {
            // Try the next name later, never from inside the socket's own call.
            QMetaObject::invokeMethod(this, [this, socket] {
                // Rechecked because drop() or a new attempt may have run before this queued call.
                if (socket == m_socket && m_state == State::Connecting)
                    tryNext();
            }, Qt::QueuedConnection);
        } else {
            drop();
        }
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
        if (socket == m_socket && m_state != State::Connecting)
            drop();
    });
    socket->connectToServer(name);
}

void DiscordIpcClient::onConnected(QLocalSocket* socket)
{
    if (socket != m_socket)
        return;
    m_state = State::Handshaking;
    Json handshake = Json::object();
    handshake["v"] = 1;
    handshake["client_id"] = ss(m_appId);
    send(Opcode::Handshake, handshake);
}

void DiscordIpcClient::onReadyRead(QLocalSocket* socket)
{
    if (socket != m_socket)
        return;
    m_buffer += socket->readAll();
    try {
        while (auto frame = takeFrame(m_buffer)) {
            switch (frame->opcode) {
            case Opcode::Ping:
                send(Opcode::Pong, frame->payload);
                break;
            case Opcode::Close:
                // Returns at once since drop() cleared the buffer and removed the socket.
                drop();
                return;
            case Opcode::Frame:
                // READY is honoured only right after the handshake; other frames, such as command
                // replies, are ignored.
                if (m_state == State::Handshaking && frame->payload.is_object()
                    && frame->payload.value("evt", Json()) == "READY") {
                    m_state = State::Ready;
                    emit ready();
                    if (m_pending) {
                        // Copied and cleared before sending so the pending value is not sent
                        // twice.
                        const std::optional<RichPresence> pending = *m_pending;
                        m_pending.reset();
                        sendActivity(pending);
                    }
                }
                break;
            default:
                break;
            }
            // A slot connected to ready() may have dropped or replaced the connection; then this
            // buffer is no longer ours to read.
            if (socket != m_socket)
                return;
        }
    } catch (const std::exception&) {
        // A malformed frame ends the connection; the next update reconnects from Idle.
        drop();
    }
}

void DiscordIpcClient::drop()
{
    // disconnected() is emitted only if a handshake had started, so failed attempts stay silent.
    const bool wasConnected = m_state == State::Handshaking || m_state == State::Ready;
    m_state = State::Idle;
    m_buffer.clear();
    if (m_socket) {
        QLocalSocket* s = m_socket;
        // m_socket is cleared before abort() so any handler reached during it fails its identity
        // check.
        m_socket = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    if (wasConnected)
        emit disconnected();
}

void DiscordIpcClient::send(Opcode opcode, const Json& payload)
{
    if (m_socket)
        m_socket->write(encodeFrame(opcode, payload));
}

void DiscordIpcClient::sendActivity(const std::optional<RichPresence>& presence)
{
    Json args = Json::object();
    args["pid"] = qint64(QCoreApplication::applicationPid());
    // A null activity asks Discord to clear the presence.
    args["activity"] = presence ? presence->toJson() : Json(nullptr);
    Json command = Json::object();
    command["cmd"] = "SET_ACTIVITY";
    command["args"] = args;
    // The nonce is a decimal string, starting at "1" and increasing with each command.
    command["nonce"] = std::to_string(++m_nonce);
    send(Opcode::Frame, command);
}

std::unique_ptr<PresenceClient> DiscordIpcLibrary::createClient(const QString& applicationId)
{
    return std::make_unique<DiscordIpcClient>(applicationId);
}

} // namespace kestrova
