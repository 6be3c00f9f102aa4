/*
 * Starts the reference server as a child process and learns its addresses from one JSON line it
 * prints on standard output. start() reads output lines until one begins with "READY ", parses the
 * rest as JSON and copies its string fields into members; only then is m_running set, so every
 * address accessor returns an empty string before that. config() and sslConfiguration() turn those
 * addresses and the CA file into client settings, and adminRequest() uses the same TLS setup for
 * the blocking fault calls made by addFault() and clearFaults().
 */
#include "reference_server.h"

#include "platform/json.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTimer>

namespace kestrova::test {

ReferenceServer::ReferenceServer() { start({}); }

ReferenceServer::ReferenceServer(const QStringList& extraArguments) { start(extraArguments); }

ReferenceServer::~ReferenceServer()
{
    // Asks the process to stop, waits up to 10 s, then kills it and waits up to 5 s more.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

void ReferenceServer::start(const QStringList& extraArguments)
{
#ifndef KESTROVA_SERVER_BIN
    // Without the build define nothing starts: m_error is set and m_running stays false, so
    // isRunning() reports false.
    Q_UNUSED(extraArguments);
    m_error = QStringLiteral("kestrova-server is not built (KESTROVA_SERVER_BIN undefined)");
#else
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder");
        return;
    }
    m_process.setProgram(QStringLiteral(KESTROVA_SERVER_BIN));
    // Port 0 lets the server choose its ports, which is why the real addresses come back in the
    // READY line rather than being known here.
    QStringList args{QStringLiteral("--data"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("--port"),
                     QStringLiteral("0"), QStringLiteral("--enable-admin"), QStringLiteral("--exit-with-parent")};
    args += extraArguments;
    m_process.setArguments(args);
    // Standard error goes to the log file while standard output stays a pipe, so readLine below
    // sees only the server's stdout and log() can show the rest.
    m_process.setStandardErrorFile(logFile());
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QIODevice::ReadOnly);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start kestrova-server: ") + m_process.errorString();
        return;
    }
    // One deadline covers the whole wait, so the repeated waitForReadyRead calls cannot add up to
    // more than 30 s.
    const QDeadlineTimer deadline(30000);
    QByteArray pending;
    for (;;) {
        // canReadLine is true only for complete lines, so a half-written READY line waits for the
        // next read; lines not starting with "READY " are skipped.
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (!line.startsWith("READY "))
                continue;
            // mid(6) drops the "READY " prefix; with exceptions turned off, bad JSON gives a value
            // that is not an object, which is reported instead of thrown.
            const Json j = Json::parse(line.mid(6).toStdString(), nullptr, false);
            if (!j.is_object()) {
                m_error = QStringLiteral("unreadable READY line: ") + QString::fromUtf8(line);
                return;
            }
            // A missing or non-string key yields an empty string rather than an error, so its
            // accessor simply returns "".
            auto get = [&](const char* key) {
                return j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>())
                                                             : QString();
            };
            m_api = get("api");
            m_webRoot = get("webRoot");
            m_coverBase = get("coverBase");
            m_placeholderBase = get("placeholderBase");
            m_ca = get("ca");
            m_outbox = get("outbox");
            m_data = get("data");
            m_preloadBase = get("preloadBase");
            m_preloadHost = get("preloadHost");
            m_readerAreaBase = get("readerAreaBase");
            m_readerAreaHost = get("readerAreaHost");
            m_primaryBase = get("primaryBase");
            m_primaryHost = get("primaryHost");
            m_otherHostApi = get("otherHostApi");
            m_running = true;
            return;
        }
        // Checked only after the buffered lines are drained, so a READY line printed just before
        // the process exits is still accepted. The error keeps the last 3000 characters of the
        // log.
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_error = QStringLiteral("kestrova-server did not become ready (exit code %1); log:\n%2")
                          .arg(m_process.exitCode())
                          .arg(log().right(3000));
            return;
        }
        // At least 1 ms, so a deadline about to expire never passes 0; the next pass then sees
        // hasExpired().
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
#endif
}

// Only checks that the binary exists; it may still fail to start.
bool ReferenceServer::isAvailable()
{
#ifdef KESTROVA_SERVER_BIN
    return QFile::exists(QStringLiteral(KESTROVA_SERVER_BIN));
#else
    return false;
#endif
}

// Also needs the process alive, so a server that died after READY reads as not running.
bool ReferenceServer::isRunning() const { return m_running && m_process.state() == QProcess::Running; }
QString ReferenceServer::errorString() const { return m_error; }
QString ReferenceServer::apiBase() const { return m_api; }
QString ReferenceServer::webRoot() const { return m_webRoot; }
QString ReferenceServer::coverBase() const { return m_coverBase; }
QString ReferenceServer::placeholderImageBase() const { return m_placeholderBase; }
QString ReferenceServer::caFile() const { return m_ca; }
QString ReferenceServer::outboxFile() const { return m_outbox; }
QString ReferenceServer::dataDir() const { return m_data; }
QString ReferenceServer::logFile() const { return m_dir.filePath(QStringLiteral("server.log")); }
QString ReferenceServer::preloadBase() const { return m_preloadBase; }
QString ReferenceServer::preloadHost() const { return m_preloadHost; }
QString ReferenceServer::readerAreaBase() const { return m_readerAreaBase; }
QString ReferenceServer::readerAreaHost() const { return m_readerAreaHost; }
QString ReferenceServer::primaryBase() const { return m_primaryBase; }
QString ReferenceServer::primaryHost() const { return m_primaryHost; }
QString ReferenceServer::otherHostApiBase() const { return m_otherHostApi; }

// Starts from the defaults and overrides only the server-derived fields; otherHostApiBase and the
// preload and reader-area bases are not part of it.
kestrova::BuildConfig ReferenceServer::config() const
{
    kestrova::BuildConfig c = kestrova::BuildConfig::defaults();
    c.apiBase = m_api;
    c.webRoot = m_webRoot;
    c.coverBase = m_coverBase;
    c.placeholderImageBase = m_placeholderBase;
    c.primaryBase = m_primaryBase;
    c.primaryHost = m_primaryHost;
    c.readerAreaHost = m_readerAreaHost;
    c.preloadHost = m_preloadHost;
    c.extraCaFile = m_ca;
    return c;
}

QSslConfiguration ReferenceServer::sslConfiguration() const
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(m_ca, QSsl::Pem));
    return ssl;
}

// Returns 0 without a running server, and 0 from the status attribute when no HTTP answer came.
// Blocks on a local event loop; the 15 s transfer timeout bounds the wait.
int ReferenceServer::adminRequest(const QByteArray& verb, const QByteArray& body) const
{
    if (!m_running)
        return 0;
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(m_webRoot + QStringLiteral("__admin/faults")));
    request.setSslConfiguration(sslConfiguration());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(15000);
    QNetworkReply* reply = nam.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Skips the loop when the reply already finished, since its finished signal would not fire
    // again.
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        qWarning("ReferenceServer: admin %s answered %d: %s", verb.constData(), status, reply->readAll().constData());
    reply->deleteLater();
    return status;
}

// method, site, headers, dripMs, streamBytes and resetAfterBytes are sent only when set, so the
// server keeps its own defaults for them; success means exactly status 201.
bool ReferenceServer::addFault(const FaultRule& rule)
{
    Json j;
    if (!rule.method.isEmpty())
        j["method"] = rule.method.toStdString();
    j["path"] = rule.path.toStdString();
    if (!rule.site.isEmpty())
        j["site"] = rule.site.toStdString();
    j["status"] = rule.status;
    j["bodyBase64"] = rule.body.toBase64().toStdString(); // any bytes, not only UTF-8
    j["contentType"] = rule.contentType.toStdString();
    j["delayMs"] = rule.delayMs;
    j["dropConnection"] = rule.dropConnection;
    j["times"] = rule.times;
    if (!rule.headers.isEmpty()) {
        Json headers = Json::object();
        for (const auto& h : rule.headers)
            headers[h.first.toStdString()] = h.second.toStdString();
        j["headers"] = headers;
    }
    if (rule.dripMs > 0)
        j["dripMs"] = rule.dripMs;
    if (rule.streamBytes > 0)
        j["streamBytes"] = rule.streamBytes;
    if (rule.resetAfterBytes >= 0)
        j["resetAfterBytes"] = rule.resetAfterBytes;
    return adminRequest("POST", QByteArray::fromStdString(j.dump())) == 201;
}

// Success means exactly status 200.
bool ReferenceServer::clearFaults() { return adminRequest("DELETE", {}) == 200; }

// Each code line is paired with the latest "To: " line before it, and later matches overwrite
// earlier ones. Example: "To: a@x", code 123456, "To: b@x", code 654321; asking for "A@X" gives
// 123456. A missing outbox gives "".
QString ReferenceServer::lastResetCode(const QString& email) const
{
    QFile f(m_outbox);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression codeLine(QStringLiteral("code de réinitialisation est : (\\d{6})"));
    QString to, code;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("To: ")))
            to = line.mid(4).trimmed();
        const auto m = codeLine.match(line);
        if (m.hasMatch() && to.compare(email, Qt::CaseInsensitive) == 0)
            code = m.captured(1);
    }
    return code;
}

// Empty when the log file cannot be opened, for instance when the server never started.
QString ReferenceServer::log() const
{
    QFile f(logFile());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace kestrova::test
