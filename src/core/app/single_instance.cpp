/*
 * Keeps one running instance per profile folder. start() tries a lock file in the profile, and the
 * process that gets it listens on a local socket whose name is a hash of profile and user. A
 * process that loses connects to that socket, sends one encoded OPEN line and waits for "OK".
 * decode reuses the command-line parser, so a peer can pass only locations a command line could.
 * The server counts live peers in m_peers, drops foreign or surplus peers, times out silent ones
 * and emits activationRequested for each accepted line.
 */
#include "single_instance.h"

#include "app/launch_location.h"
#include "platform/log.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kestrova {

namespace {
const QByteArray kPrefix = QByteArrayLiteral("KESTROVA/");
const QByteArray kVersion = QByteArrayLiteral("1");
const QByteArray kOpen = QByteArrayLiteral("OPEN");
const QByteArray kAccepted = QByteArrayLiteral("OK\n");

// Whether the connected peer runs as this user (Linux tells it; elsewhere the socket's
// file permissions are the only check).
bool peerIsThisUser(QLocalSocket* socket)
{
#if defined(Q_OS_LINUX)
    // SO_PEERCRED reports the uid of the process at the other end; a failed query counts as a
    // stranger.
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == getuid();
#else
    Q_UNUSED(socket);
    return true;
#endif
}

QString usableRuntimeDir()
{
    // An empty result means "use the temp folder" to the constructor: the variable is unset, the
    // path is not a writable folder, or on Unix the folder belongs to another user.
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty())
        return {};
    const QFileInfo info(dir);
    if (!info.isDir() || !info.isWritable())
        return {};
#ifdef Q_OS_UNIX
    if (info.ownerId() != getuid())
        return {};
#endif
    return info.absoluteFilePath();
}
} // namespace

namespace instance_message {

QByteArray encode(const std::optional<QString>& location)
{
    QByteArray out = kPrefix + kVersion + ' ' + kOpen;
    if (location)
        out += ' ' + location->toUtf8();
    out += '\n';
    return out;
}

Decoded decode(const QByteArray& message)
{
    Decoded d;
    const auto refuse = [&d](const QString& why) {
        d.error = why;
        return d;
    };
    if (message.size() > maxSize)
        return refuse(QStringLiteral("message trop long"));
    // Exactly one newline, at the end: a second line is refused rather than ignored, and a
    // location cannot carry a newline.
    if (!message.endsWith('\n') || message.count('\n') != 1)
        return refuse(QStringLiteral("message sans fin de ligne unique"));
    const QByteArray line = message.chopped(1);
    if (!line.startsWith(kPrefix))
        return refuse(QStringLiteral("message inconnu"));
    const qsizetype space = line.indexOf(' ');
    // For "KESTROVA/1 OPEN /x" the first space is at index 10, so the version is mid(9, 1), which
    // is "1". With no space the rest of the line is taken as the version, so "KESTROVA/1" alone
    // passes here and is refused just below as having no command.
    const QByteArray version = line.mid(kPrefix.size(), space < 0 ? -1 : space - kPrefix.size());
    if (version != kVersion)
        return refuse(QStringLiteral("version non prise en charge"));
    if (space < 0)
        return refuse(QStringLiteral("message sans commande"));
    const QByteArray rest = line.mid(space + 1);
    if (rest == kOpen) {
        d.valid = true;
        return d;
    }
    if (!rest.startsWith(kOpen + ' '))
        return refuse(QStringLiteral("commande inconnue"));
    const QByteArray raw = rest.mid(kOpen.size() + 1);
    const QString location = QString::fromUtf8(raw);
    // Decoding and re-encoding must give back the same bytes; invalid UTF-8 is replaced during
    // decoding and so would differ.
    if (location.toUtf8() != raw)
        return refuse(QStringLiteral("adresse qui n'est pas de l'UTF-8 valide"));
    const LaunchArgument parsed = parseLaunchArguments({location});
    if (!parsed.error.isEmpty() || !parsed.location || *parsed.location != location
        || !location.startsWith(QLatin1Char('/')))
        return refuse(QStringLiteral("adresse refusée"));
    d.valid = true;
    d.location = location;
    return d;
}

} // namespace instance_message

SingleInstance::SingleInstance(Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    QString dir = m_options.socketDir;
    if (dir.isEmpty())
        dir = usableRuntimeDir();
    if (dir.isEmpty())
        dir = QDir::tempPath();
    m_serverPath = QDir(dir).filePath(serverNameFor(m_options.profileDir, m_options.userName));
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverNameFor(const QString& profileDir, const QString& userName)
{
    QFileInfo info(profileDir);
    // Resolving links makes two spellings of the same existing folder share one socket; a folder
    // that does not exist yet uses its cleaned absolute path instead.
    QString path = info.exists() ? info.canonicalFilePath() : QString();
    if (path.isEmpty())
        path = QDir::cleanPath(info.absoluteFilePath());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(path.toUtf8());
    // The NUL separator keeps ("/a", "bc") and ("/ab", "c") from hashing the same bytes.
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(userName.toUtf8());
    return QStringLiteral("kestrova-") + QString::fromLatin1(hash.result().toHex().left(24))
           + QStringLiteral(".sock");
}

QString SingleInstance::currentUser()
{
    QString name = qEnvironmentVariable("USER");
#ifdef Q_OS_UNIX
    // The numeric id leads ("<uid>:<login>"), so the result still differs between users when USER
    // is empty.
    return QString::number(getuid()) + QLatin1Char(':') + name;
#else
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    return name;
#endif
}

SingleInstance::Role SingleInstance::start(const std::optional<QString>& location)
{
    QDir().mkpath(m_options.profileDir);
    m_lock = std::make_unique<QLockFile>(QDir(m_options.profileDir).filePath(QStringLiteral("kestrova.lock")));
    // Held for the whole life of the process: never stale by age, only when its owner is gone.
    m_lock->setStaleLockTime(0);

    const QByteArray message = instance_message::encode(location);
    QDeadlineTimer deadline(m_options.handOffTimeout);
    for (;;) {
        if (m_lock->tryLock(0)) {
            becomePrimary();
            return Role::Primary;
        }
        // Any error other than a lock held elsewhere, such as a folder that cannot be written,
        // makes this process primary with neither lock nor server.
        if (m_lock->error() != QLockFile::LockFailedError) {
            // The profile folder cannot hold a lock file: run, but unguarded.
            m_error = QStringLiteral("impossible de créer le verrou du profil dans ") + m_options.profileDir;
            logLine(QStringLiteral("⚠️ Instance unique: ") + m_error);
            m_lock.reset();
            return Role::Primary;
        }
        // Another live process holds the profile: hand the location over.
        const int remaining = int(qMax<qint64>(0, deadline.remainingTime()));
        // A null role means the peer was unreachable or too slow to take the bytes, so the loop
        // tries the lock again, since its holder may have exited meanwhile.
        if (const auto role = tryHandOff(message, qMin(remaining, 1000)))
            return *role;
        if (deadline.hasExpired())
            break;
        QThread::msleep(50); // the running instance may be between its lock and its socket
    }
    m_error = QStringLiteral("Kestrova est déjà ouvert pour ce profil mais ne répond pas.");
    return Role::Failed;
}

std::optional<SingleInstance::Role> SingleInstance::tryHandOff(const QByteArray& message, int waitMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_serverPath);
    if (!socket.waitForConnected(waitMs))
        return std::nullopt;
    if (!peerIsThisUser(&socket)) {
        // Someone else's socket under our name: the location is not theirs to read.
        m_error = QStringLiteral("le point de rendez-vous local de ce profil appartient à un autre utilisateur : ")
                  + m_serverPath;
        return Role::Failed;
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(waitMs))
        return std::nullopt;
    QByteArray answer;
    QDeadlineTimer deadline(qMax(waitMs, 1000));
    // Reading stops at a newline, at 16 bytes or at the deadline, which is at least 1 s. Only
    // exactly "OK\n" counts as accepted; silence or anything else is a refusal.
    while (!answer.contains('\n') && answer.size() < 16 && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        answer += socket.readAll();
    }
    if (answer == kAccepted)
        return Role::HandedOff;
    m_error = QStringLiteral("Kestrova est déjà ouvert pour ce profil mais a refusé l'adresse.");
    return Role::Failed;
}

void SingleInstance::becomePrimary()
{
    m_server = std::make_unique<QLocalServer>();
    // Only this user may connect.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(maxPeers);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    // We hold the lock, so a socket file left here belongs to an instance that is gone.
    QLocalServer::removeServer(m_serverPath);
    // A failed listen leaves the process primary with the lock but no server. isListening() is
    // then false, and later starts retry until they return Failed.
    if (!m_server->listen(m_serverPath)) {
        m_error = QStringLiteral("le point de rendez-vous local n'a pas pu être ouvert : ") + m_server->errorString();
        logLine(QStringLiteral("⚠️ Instance unique: ") + m_error);
    }
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket* raw = m_server->nextPendingConnection()) {
        raw->setParent(this);
        // m_peers caps simultaneous peers at maxPeers; an extra or foreign peer is aborted before
        // anything is read.
        if (m_peers >= maxPeers || !peerIsThisUser(raw)) {
            raw->abort();
            raw->deleteLater();
            continue;
        }
        ++m_peers;
        QPointer<QLocalSocket> socket(raw);
        auto buffer = std::make_shared<QByteArray>();
        auto finished = std::make_shared<bool>(false);
        const auto finish = [this, socket, finished](bool abort) {
            // finish can be called by the timer, by disconnected and by the read handler, and
            // disconnectFromServer may emit disconnected itself; the shared flag keeps m_peers
            // from being decremented twice.
            if (*finished)
                return;
            *finished = true;
            --m_peers;
            if (!socket)
                return;
            if (abort)
                socket->abort();
            else
                socket->disconnectFromServer();
            socket->deleteLater();
        };
        // A silent or slow peer is dropped after the time limit.
        QTimer::singleShot(m_options.peerTimeout, raw, [finish] { finish(true); });
        connect(raw, &QLocalSocket::disconnected, raw, [finish] { finish(false); });
        connect(raw, &QLocalSocket::readyRead, raw, [this, socket, buffer, finish] {
            if (!socket)
                return;
            *buffer += socket->read(instance_message::maxSize + 1 - buffer->size());
            const bool complete = buffer->contains('\n');
            if (!complete && buffer->size() <= instance_message::maxSize)
                return;
            const instance_message::Decoded d = instance_message::decode(*buffer);
            if (!d.valid) {
                logLine(QStringLiteral("⚠️ Instance unique: message ignoré (") + d.error + QLatin1Char(')'));
                finish(true);
                return;
            }
            socket->write(kAccepted);
            socket->flush();
            const QString location = d.location.value_or(QString());
            logLine(QStringLiteral("🧭 Instance unique: demande d'ouverture reçue")
                    + (location.isEmpty() ? QString() : QStringLiteral(" : ") + location));
            finish(false);
            // Emitted after finish, so the peer is released before any handler runs; an empty
            // location means bring the window forward only.
            emit activationRequested(location);
        });
    }
}

} // namespace kestrova
