#pragma once
// One running Kestrova per profile. The profile is the folder of the preference file: two
// processes writing the same preference file would lose each other's writes, so the first
// start holds a lock file in that folder and listens on a local socket; a later start with
// the same profile hands its location (or nothing) to it over the socket and exits.
//
// The message is one line: "KESTROVA/1 OPEN" alone (just bring the window forward) or
// followed by a space and a location ("KESTROVA/1 OPEN /reader/solo-leveling/3"), UTF-8,
// ended by "\n"; the running instance answers "OK\n" to a message it accepted.
#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace kestrova {

namespace instance_message {
constexpr qsizetype maxSize = 4096; // whole message, newline included
QByteArray encode(const std::optional<QString>& location);

struct Decoded {
    bool valid = false;
    std::optional<QString> location; // nothing: just bring the window forward
    QString error;                   // why it was refused
};
// Accepts exactly one well-formed line of version 1 whose location, if any, is one the
// command line would accept.
Decoded decode(const QByteArray& message);
} // namespace instance_message

class SingleInstance : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString profileDir;  // the folder of the preference file
        QString userName;    // the local user (see currentUser())
        QString socketDir;   // empty: $XDG_RUNTIME_DIR when usable, else the temp folder
        std::chrono::milliseconds peerTimeout{2000};   // a peer must send its message within this
        std::chrono::milliseconds handOffTimeout{5000}; // a later start gives up after this
    };

    enum class Role {
        Primary,   // this process is the running instance (or runs unguarded, see error())
        HandedOff, // the running instance took the location: this process should exit 0
        Failed,    // another instance holds the profile but did not answer
    };

    explicit SingleInstance(Options options, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Becomes the running instance for the profile, or hands `location` to it. A later
    // start blocks here for at most handOffTimeout.
    Role start(const std::optional<QString>& location);

    // Why start() failed, or why the instance runs without its guard.
    QString error() const { return m_error; }
    // The full path of the local socket for this profile and user.
    QString serverPath() const { return m_serverPath; }
    bool isListening() const { return m_server && m_server->isListening(); }

    // The socket file name for a profile folder and a user: a hash of both, so profiles
    // (and users) never share a socket.
    static QString serverNameFor(const QString& profileDir, const QString& userName);
    // The local user: numeric id and login name.
    static QString currentUser();

    static constexpr int maxPeers = 8; // peers served at once; more are dropped

signals:
    // A later start asked for this location (empty: only bring the window forward).
    void activationRequested(const QString& location);

private:
    void becomePrimary();
    std::optional<Role> tryHandOff(const QByteArray& message, int waitMs);
    void onNewConnection();

    Options m_options;
    QString m_serverPath;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    QString m_error;
    int m_peers = 0;
};

} // namespace kestrova
