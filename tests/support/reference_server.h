#pragma once
// Runs the reference Kestrova service (kestrova-server) for a test: ephemeral
// ports on loopback, data in a temporary folder, stopped by the destructor.
//
//   kestrova::test::ReferenceServer server;
//   QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
//   kestrova::BuildConfig::setInstance(server.config());
//   server.addFault({.path = "/api/health", .status = 503});
#include "platform/build_config.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kestrova::test {

// One scripted failure. Requests whose path matches (exactly, or as a prefix when
// `path` ends with '*') answer `status` with `body`, after waiting `delayMs`;
// with status 0 they are answered normally after the delay; with
// `dropConnection` the connection is cut without any answer. `times` = 0 keeps
// the rule until clearFaults(); otherwise it applies to that many requests.
// The most recently added matching rule wins.
struct FaultRule {
    QString method;                                      // "" = any; "GET", "POST", "HEAD", ...
    QString path;                                        // as the server sees it: "/api/health", "/manga/x/chapitre/2"
    int status = 0;
    QByteArray body;
    QString contentType = QStringLiteral("application/json");
    int delayMs = 0;
    bool dropConnection = false;
    int times = 0;
    QString site;                                        // "" = any; "api", "preload", "readerarea", "primary"
    QList<QPair<QByteArray, QByteArray>> headers;        // extra answer headers (Retry-After, Location...)
    int dripMs = 0;                                      // > 0: one body byte at a time, this long apart
    qint64 streamBytes = 0;                              // > 0: a streamed body of this size (`body` repeated)
    qint64 resetAfterBytes = -1;                         // >= 0: connection cut after this many body bytes
};

class ReferenceServer {
public:
    // Starts the server and waits for its READY line (no sleeps; at most 30 s).
    ReferenceServer();
    // The same, with extra command-line options (e.g. {"--client-version", "9.9.9"}).
    explicit ReferenceServer(const QStringList& extraArguments);
    ~ReferenceServer();
    ReferenceServer(const ReferenceServer&) = delete;
    ReferenceServer& operator=(const ReferenceServer&) = delete;

    // Whether the server binary was built (tests QSKIP without it).
    static bool isAvailable();

    bool isRunning() const;
    QString errorString() const;

    QString apiBase() const;              // "https://127.0.0.1:PORT/api"
    QString webRoot() const;              // "https://127.0.0.1:PORT/"
    QString coverBase() const;            // "https://127.0.0.1:PORT/" (covers live under covers/)
    QString placeholderImageBase() const; // "https://127.0.0.1:PORT/placeholder/"
    QString caFile() const;               // PEM of the server's own CA
    QString outboxFile() const;           // the mails the server "sent"
    QString dataDir() const;
    QString logFile() const;              // the server's log (stderr), one line per request
    QString preloadBase() const;          // "https://127.0.0.2:PORT"
    QString preloadHost() const;          // "127.0.0.2:PORT"
    QString readerAreaBase() const;       // "https://127.0.0.3:PORT"
    QString readerAreaHost() const;       // "127.0.0.3:PORT"
    QString primaryBase() const;          // "https://127.0.0.4:PORT"
    QString primaryHost() const;          // "127.0.0.4:PORT"
    // An API listener whose certificate (signed by the same CA) names another host.
    QString otherHostApiBase() const;     // "https://127.0.0.1:PORT2/api"

    // The build settings pointed at this server (extraCaFile = caFile()).
    kestrova::BuildConfig config() const;
    // The default TLS configuration with the server's CA added.
    QSslConfiguration sslConfiguration() const;

    // Fault injection (blocking calls to the server's loopback admin endpoint).
    bool addFault(const FaultRule& rule);
    bool clearFaults();

    // The last reset code mailed to `email` (case-insensitive), or "" when none.
    QString lastResetCode(const QString& email) const;
    // The server's log so far.
    QString log() const;

private:
    void start(const QStringList& extraArguments);
    int adminRequest(const QByteArray& verb, const QByteArray& body) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    bool m_running = false;
    QString m_error;
    QString m_api, m_webRoot, m_coverBase, m_placeholderBase, m_ca, m_outbox, m_data;
    QString m_preloadBase, m_preloadHost, m_readerAreaBase, m_readerAreaHost, m_primaryBase, m_primaryHost;
    QString m_otherHostApi;
};

} // namespace kestrova::test
