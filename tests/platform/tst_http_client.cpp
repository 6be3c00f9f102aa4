// QtHttpClient against a local TLS server on loopback, with a throw-away CA made at start.
#include "async_test.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/log.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

using namespace kestrova;
using namespace std::chrono_literals;

namespace {

// Server-side record of one parsed request; headers keep the order and the name case in which they
// arrived on the wire.
struct ReceivedRequest {
    QByteArray method;
    QByteArray target;
    HttpHeaders headers;
    QByteArray body;

    // Case-insensitive lookup that returns the first matching value, or an empty array when the
    // header is absent, so callers cannot tell an absent header from an empty one.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
};

// Builds a complete HTTP/1.1 answer whose Content-Length always matches the body: answer(200,
// "OK", "hello") gives "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length:
// 5\r\n\r\nhello". Passing "" as extraHeaders drops Content-Type entirely, which the no-type
// routes rely on.
QByteArray answer(int status, const QByteArray& reason, const QByteArray& body,
                  const QByteArray& extraHeaders = "Content-Type: text/plain\r\n")
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extraHeaders
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A minimal HTTP/1.1 server over TLS. Each request is answered by `route`, which returns
// the raw bytes to send; an empty answer leaves the request hanging, and an answer
// ending in "<close>" is sent without that marker and the connection is then closed.
class TlsTestServer : public QObject {
    Q_OBJECT
public:
    // Called once per complete request. If it is unset, every request is left hanging, as with an
    // empty answer.
    std::function<QByteArray(const ReceivedRequest&)> route;
    // Every complete request in arrival order. It is appended before the route runs, so requests
    // to routes that never reply still show up here; the test's init clears it.
    QList<ReceivedRequest> requests;

    // Loads the PEM certificate and an EC private key, matching the EC keys that openssl makes at
    // start. It returns false if either file cannot be opened or the listen fails; bad PEM content
    // is not detected here.
    bool start(const QString& certFile, const QString& keyFile)
    {
        QFile cf(certFile), kf(keyFile);
        if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(QSslCertificate(cf.readAll(), QSsl::Pem));
        conf.setPrivateKey(QSslKey(kf.readAll(), QSsl::Ec, QSsl::Pem));
        // The server asks clients for no certificate of their own.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(conf);
        // QSslServer queues a connection only once its handshake has succeeded, so a client that
        // rejects the certificate never reaches accept.
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &TlsTestServer::accept);
        // Port 0 lets the system choose a free loopback port, which port() reports afterwards.
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }

signals:
    void requestReceived();

private:
    // Drains every pending connection. Each socket gets its own buffer, so bytes split across
    // several readyRead signals accumulate until a whole request is there.
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // Parenting to the server keeps the socket alive no longer than the server;
            // deleteLater on disconnect frees it sooner.
            socket->setParent(this);
            // Held by shared_ptr because the lambda is copied into the connection; the buffer
            // lives as long as that connection does.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                serve(socket, *buffer);
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // Parses as many complete requests as the buffer holds and answers them in order. It returns
    // as soon as the header block or the body is incomplete, leaving those bytes for the next
    // readyRead.
    void serve(QTcpSocket* socket, QByteArray& buffer)
    {
        for (;;) {
            // The blank line that ends the header block; without it nothing is parsed yet.
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            ReceivedRequest r;
            // Lines are split on '\n' only; the '\r' left at the end of each line is removed by
            // trimmed() below.
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            // "GET /echo?x=1 HTTP/1.1" gives method "GET" and target "/echo?x=1"; a missing part
            // becomes an empty array through value().
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.target = first.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // colon > 0 skips lines without a colon and lines that start with one.
                if (colon > 0)
                    r.headers.append(qMakePair(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()));
            }
            // A missing Content-Length parses as 0, so a request without a body is complete right
            // at the end of its headers.
            const qsizetype length = r.header("Content-Length").toLongLong();
            // With the headers ending at offset 120 and Content-Length 20, the request counts only
            // once 144 bytes are buffered.
            if (buffer.size() < end + 4 + length)
                return;
            r.body = buffer.mid(end + 4, length);
            // Consumes exactly this request and keeps any bytes of the next one.
            buffer.remove(0, end + 4 + length);
            requests.append(r);
            // Emitted before the route answers, so spies see requests even on routes that never
            // reply, such as /hang.
            emit requestReceived();
            QByteArray out = route ? route(r) : QByteArray();
            // Nothing is written and the connection stays open: the client waits until its timeout
            // or until it is cancelled.
            if (out.isEmpty())
                continue;
            // "<close>" is seven characters long, hence chop(7). The /close route returns only the
            // marker, so nothing is written before the connection is closed.
            const bool close = out.endsWith("<close>");
            if (close)
                out.chop(7);
            socket->write(out);
            if (close) {
                // After the disconnect, any further requests still in the buffer are left
                // unparsed.
                socket->disconnectFromHost();
                return;
            }
        }
    }

    QSslServer m_server;
};

// Runs openssl in dir with stderr merged into stdout, so a failure logs its whole output. It
// returns false if the program cannot start, runs longer than 60 s, crashes or exits with a
// non-zero code.
bool runOpenssl(const QString& dir, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // waitForFinished also returns false when the process never started, for example when openssl
    // is not on the PATH.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << "openssl" << args.join(' ') << "failed:" << p.readAll();
        return false;
    }
    return true;
}

// Awaits a task that is expected to fail and returns its HttpError. An unexpected success is
// logged and turned into a Cancelled error with the text "no error raised". Exceptions of other
// types propagate.
HttpError expectError(QCoro::Task<HttpResponse>&& task)
{
    try {
        const HttpResponse r = test::await(std::move(task));
        qWarning() << "unexpected answer, status" << r.status;
    } catch (const HttpError& e) {
        return e;
    }
    return HttpError(HttpErrorKind::Cancelled, QStringLiteral("no error raised"));
}

// A caller that drops its task while the request runs: it only reports how it ended.
QCoro::Task<void> detachedCaller(QtHttpClient* client, QUrl url, std::shared_ptr<QString> outcome)
{
    try {
        // The caller's task is discarded, so the result is reported through the shared string,
        // which the test keeps alive after the coroutine ends.
        const HttpResponse r = co_await client->get(url);
        *outcome = QStringLiteral("answer %1").arg(r.status);
    } catch (const HttpError& e) {
        *outcome = e.toString();
    }
}

} // namespace

// Lets QTest data columns hold these enums.
Q_DECLARE_METATYPE(kestrova::HttpMethod)
Q_DECLARE_METATYPE(kestrova::HttpErrorKind)

class TstHttpClient : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the generated CA certificate, set in initTestCase.
    QString m_caFile;
    // One server shared by all tests; only its request list is reset between tests.
    TlsTestServer m_server;
    // Size of the bodies of /big-length and /big-stream: 65536 bytes, over the 1024-byte caps and
    // under the default of 32 MiB.
    qint64 m_bigSize = 64 * 1024;

    QUrl url(const QString& pathAndQuery, const QString& host = QStringLiteral("127.0.0.1")) const
    {
        return QUrl(QStringLiteral("https://%1:%2%3").arg(host).arg(m_server.port()).arg(pathAndQuery));
    }

    // A client that trusts the generated CA, with a body cap that defaults to 32 MiB.
    std::unique_ptr<QtHttpClient> trustingClient(qint64 cap = 32 * 1024 * 1024) const
    {
        HttpClientOptions o;
        o.extraCaFile = m_caFile;
        o.maxBodyBytes = cap;
        return std::make_unique<QtHttpClient>(o);
    }

    QByteArray routeFor(const ReceivedRequest& r) const
    {
        // Routes on the path alone: "/status/404?x=1" is matched as "/status/404".
        const QByteArray path = r.target.left(r.target.indexOf('?') < 0 ? r.target.size() : r.target.indexOf('?'));
        const QByteArray big(m_bigSize, 'x');
        if (path == "/hello")
            return answer(200, "OK", "hello", "Content-Type: text/plain\r\nX-Test: yes\r\n");
        if (path == "/echo")
            return answer(200, "OK", r.method == "HEAD" ? QByteArray() : QByteArray("ok"));
        if (path == "/head")
            return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n";
        if (path.startsWith("/status/")) {
            // mid(8) skips "/status/", so "/status/503" answers 503.
            const int status = path.mid(8).toInt();
            return answer(status, "Status", "body of " + QByteArray::number(status));
        }
        if (path == "/hang")
            return {};
        if (path == "/close")
            return "<close>";
        // A status line whose code is not a number.
        if (path == "/bad-status")
            return "HTTP/1.1 abc Whatever\r\nContent-Length: 0\r\n\r\n";
        if (path == "/big-length")
            return answer(200, "OK", big);
        // No Content-Length and Connection: close: the body ends only when the server closes the
        // connection, so the client can enforce its cap only while the body streams in.
        if (path == "/big-stream")
            return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + big + "<close>";
        if (path == "/exact-1024")
            return answer(200, "OK", QByteArray(1024, 'y'));
        // These routes send the same word as one-byte Latin-1 or two-byte UTF-8, with varying or
        // absent charset declarations.
        if (path == "/latin1")
            return answer(200, "OK", "caf\xe9", "Content-Type: text/plain\r\n");
        if (path == "/no-type")
            return answer(200, "OK", "caf\xe9", "");
        if (path == "/utf8")
            return answer(200, "OK", "caf\xc3\xa9", "Content-Type: text/plain; charset=utf-8\r\n");
        if (path == "/utf8-quoted")
            return answer(200, "OK", "caf\xc3\xa9", "Content-Type: application/json; charset=\"UTF-8\"\r\n");
        if (path == "/json-utf8")
            return answer(200, "OK", "caf\xc3\xa9", "Content-Type: application/json\r\n");
        if (path == "/no-type-utf8")
            return answer(200, "OK", "caf\xc3\xa9", "");
        if (path == "/latin1-declared")
            return answer(200, "OK", "caf\xe9", "Content-Type: application/json; charset=iso-8859-1\r\n");
        if (path == "/unknown-charset")
            return answer(200, "OK", "caf\xe9", "Content-Type: text/plain; charset=x-unheard-of\r\n");
        if (path == "/redirect-same")
            return answer(302, "Found", "", "Location: /hello\r\n");
        // Absolute address on host localhost: the same server, but another origin.
        if (path == "/redirect-cross")
            return answer(302, "Found", "", "Location: " + url("/hello", "localhost").toEncoded() + "\r\n");
        // Same host and port but plain http.
        if (path == "/redirect-downgrade")
            return answer(302, "Found", "", "Location: http://127.0.0.1:" + QByteArray::number(m_server.port()) + "/hello\r\n");
        if (path == "/redirect-ftp")
            return answer(301, "Moved", "", "Location: ftp://127.0.0.1/hello\r\n");
        // Redirects to itself with no end, so the client must stop on its own.
        if (path == "/redirect-loop")
            return answer(302, "Found", "", "Location: /redirect-loop\r\n");
        return answer(404, "Not Found", "no route");
    }

    // Binds a free ephemeral port, notes it and closes it, so a connection attempt to it is
    // refused. Returns 0 if nothing could be bound.
    quint16 closedPort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

private slots:
    // Without a TLS backend the whole suite is skipped. Otherwise it makes a self-signed CA and a
    // server certificate signed by it, both with P-256 keys, then starts the server on that
    // certificate.
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        QVERIFY(m_dir.isValid());
        const QString d = m_dir.path();
        QFile ext(d + "/server.ext");
        QVERIFY(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n");
        ext.close();
        // -nodes writes unencrypted keys, so the server can load its key without a passphrase.
        const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        QVERIFY(runOpenssl(d, QStringList{"req", "-x509"} + ec
                                  + QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                                                "-subj", "/CN=Kestrova Test CA",
                                                "-addext", "basicConstraints=critical,CA:TRUE",
                                                "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
        QVERIFY(runOpenssl(d, QStringList{"req"} + ec
                                  + QStringList{"-keyout", "server.key", "-out", "server.csr",
                                                "-subj", "/CN=127.0.0.1"}));
        // -CAcreateserial lets openssl create the CA serial file in the temporary folder.
        QVERIFY(runOpenssl(d, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                               "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"}));
        m_caFile = d + "/ca.pem";
        // The route captures this; the server is a member of the test object, so the lambda never
        // outlives it.
        m_server.route = [this](const ReceivedRequest& r) { return routeFor(r); };
        QVERIFY(m_server.start(d + "/server.pem", d + "/server.key"));
    }

    // Only the request list is reset; the route and the port stay for the whole run.
    void init() { m_server.requests.clear(); }

    void trustedWithExtraCa()
    {
        // The capture collects log lines while it lives; a successful request must log nothing.
        LogCapture log;
        auto client = trustingClient();
        const HttpResponse r = test::await(client->get(url("/hello"), {{"Accept", "text/plain"}}));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QStringLiteral("hello"));
        QCOMPARE(r.rawBody, QByteArray("hello"));
        QCOMPARE(r.header("x-test"), QByteArray("yes"));
        QCOMPARE(m_server.requests.size(), 1);
        QCOMPARE(m_server.requests[0].header("Accept"), QByteArray("text/plain"));
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.joined()));
    }

    void rejectedWithoutCa()
    {
        LogCapture log;
        // Default options add no extra CA, so the generated certificate cannot be verified.
        QtHttpClient client; // system CAs only
        // The token in the query must not reach the error text.
        const HttpError e = expectError(client.get(url("/hello?token=SECRET")));
        QCOMPARE(e.kind(), HttpErrorKind::TlsHandshake);
        const QString text = e.toString();
        QVERIFY2(text.startsWith("HandshakeException"), qPrintable(text));
        for (const char* word : {"SSL", "handshake", "certificate"})
            QVERIFY2(text.contains(QLatin1String(word)), qPrintable(text));
        QVERIFY2(!text.contains("SECRET"), qPrintable(text));
        // Exactly one log line, naming the host and port but not the path or query.
        const QString expected = QStringLiteral("⚠️ Certificat rejeté pour 127.0.0.1:%1").arg(m_server.port());
        QCOMPARE(log.lines(), QStringList{expected});
        // Since the handshake failed, the server never saw a request.
        QVERIFY(m_server.requests.isEmpty()); // nothing was sent over the untrusted channel
    }

    void unreadableCaFileIsReportedAndNotTrusted()
    {
        LogCapture log;
        HttpClientOptions o;
        o.extraCaFile = m_dir.path() + "/missing.pem";
        QtHttpClient client(o);
        // The unreadable file is logged when the client is built, and the client then runs without
        // it.
        QVERIFY(log.contains(QStringLiteral("missing.pem")));
        QCOMPARE(expectError(client.get(url("/hello"))).kind(), HttpErrorKind::TlsHandshake);
    }

    // createDefault reads BuildConfig when it is called. The config is restored right away, so
    // later tests see the original, and the checks below prove that the settings were taken at
    // creation.
    void defaultClientTakesBuildSettings()
    {
        const BuildConfig saved = BuildConfig::instance();
        BuildConfig config = saved;
        config.extraCaFile = m_caFile;
        config.maxBodyBytes = 1024;
        BuildConfig::setInstance(config);
        auto client = QtHttpClient::createDefault();
        BuildConfig::setInstance(saved);
        QCOMPARE(test::await(client->get(url("/hello"))).body, QStringLiteral("hello"));
        // 65536 bytes against the 1024-byte cap from the build settings give a Protocol error.
        QCOMPARE(expectError(client->get(url("/big-length"))).kind(), HttpErrorKind::Protocol);
    }

    // Every status, 4xx and 5xx included, is returned as an answer rather than thrown as an error.
    void statusIsAnAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("204-like 201") << 201;
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("404") << 404;
        QTest::newRow("409") << 409;
        QTest::newRow("422") << 422;
        QTest::newRow("500") << 500;
        QTest::newRow("503") << 503;
    }
    void statusIsAnAnswer()
    {
        QFETCH(int, status);
        auto client = trustingClient();
        const HttpResponse r = test::await(client->get(url(QStringLiteral("/status/%1").arg(status))));
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, QStringLiteral("body of %1").arg(status));
    }

    void methods_data()
    {
        QTest::addColumn<HttpMethod>("method");
        QTest::addColumn<QByteArray>("wireMethod");
        QTest::addColumn<QString>("body");
        QTest::newRow("GET") << HttpMethod::Get << QByteArray("GET") << "ok";
        QTest::newRow("POST") << HttpMethod::Post << QByteArray("POST") << "ok";
        QTest::newRow("DELETE") << HttpMethod::Delete << QByteArray("DELETE") << "ok";
        // /echo answers HEAD with an empty body, so an empty body is expected here.
        QTest::newRow("HEAD") << HttpMethod::Head << QByteArray("HEAD") << "";
    }
    void methods()
    {
        QFETCH(HttpMethod, method);
        QFETCH(QByteArray, wireMethod);
        QFETCH(QString, body);
        auto client = trustingClient();
        HttpRequest req;
        req.method = method;
        req.url = url("/echo");
        const HttpResponse r = test::await(client->send(req));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, body);
        QCOMPARE(m_server.requests.size(), 1);
        QCOMPARE(m_server.requests[0].method, wireMethod);
        QCOMPARE(m_server.requests[0].target, QByteArray("/echo"));
    }

    void postSendsBodyAndHeaders()
    {
        auto client = trustingClient();
        // Holds a non-ASCII character, so the body must arrive byte for byte as given.
        const QByteArray json = R"({"email":"a@b.c","mot":"é"})";
        const HttpResponse r = test::await(client->post(
            url("/echo?x=1"), json,
            {{"Content-Type", "application/json"}, {"Authorization", "Bearer tok-123"}}));
        QCOMPARE(r.status, 200);
        QCOMPARE(m_server.requests.size(), 1);
        const ReceivedRequest& got = m_server.requests[0];
        QCOMPARE(got.target, QByteArray("/echo?x=1"));
        QCOMPARE(got.body, json);
        QCOMPARE(got.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(got.header("Authorization"), QByteArray("Bearer tok-123"));
        // The client adds no cookies of its own.
        QVERIFY(got.header("Cookie").isEmpty());
    }

    void postWithoutContentTypeSaysPlainText()
    {
        auto client = trustingClient();
        test::await(client->post(url("/echo"), "plain words"));
        QCOMPARE(m_server.requests.size(), 1);
        QCOMPARE(m_server.requests[0].header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
        QCOMPARE(m_server.requests[0].body, QByteArray("plain words"));
    }

    // The cap is 1024 and the announced length 100000. HEAD must still succeed, because no body
    // follows.
    void headIgnoresAnnouncedLengthForTheCap()
    {
        auto client = trustingClient(1024);
        const HttpResponse r = test::await(client->head(url("/head")));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Length"), QByteArray("100000"));
        QVERIFY(r.rawBody.isEmpty());
    }

    void charsetDecoding_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("utf8Default"); // as the JSON service's client asks
        QTest::addColumn<QString>("body");
        const QString cafe = QStringLiteral("café");
        // Web pages: Latin-1 unless the answer names its charset.
        QTest::newRow("no charset: latin-1") << "/latin1" << false << cafe;
        QTest::newRow("no content type: latin-1") << "/no-type" << false << cafe;
        QTest::newRow("unknown charset: latin-1") << "/unknown-charset" << false << cafe;
        QTest::newRow("utf-8 declared") << "/utf8" << false << cafe;
        QTest::newRow("quoted UTF-8 declared") << "/utf8-quoted" << false << cafe;
        // UTF-8 bytes read as Latin-1 become two characters where one was meant.
        QTest::newRow("UTF-8 bytes without charset, as a page") << "/json-utf8" << false << QStringLiteral("cafÃ©");
        // JSON answers: UTF-8 unless they name another charset.
        QTest::newRow("JSON without charset: utf-8") << "/json-utf8" << true << cafe;
        QTest::newRow("no content type, JSON expected: utf-8") << "/no-type-utf8" << true << cafe;
        QTest::newRow("declared latin-1 wins over the default") << "/latin1-declared" << true << cafe;
        // The charset name is unknown, so the UTF-8 default applies; the lone Latin-1 byte is
        // invalid UTF-8 and decodes to U+FFFD.
        QTest::newRow("unknown charset, JSON expected: utf-8") << "/unknown-charset" << true
                                                               << QStringLiteral("caf\uFFFD");
    }
    void charsetDecoding()
    {
        QFETCH(QString, path);
        QFETCH(bool, utf8Default);
        QFETCH(QString, body);
        auto client = trustingClient();
        HttpRequest request;
        request.url = url(path);
        if (utf8Default)
            request.defaultCharset = DefaultCharset::Utf8;
        const HttpResponse r = test::await(client->send(request));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, body);
    }

    // Images are read as bytes only: their text decoding is skipped, the bytes stay whole.
    void bytesOnlyAnswerIsNotDecoded()
    {
        auto client = trustingClient();
        HttpRequest request;
        request.url = url(QStringLiteral("/utf8"));
        request.textBody = false;
        const HttpResponse r = test::await(client->send(request));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.rawBody, QByteArray("caf\xc3\xa9"));
        QVERIFY(r.body.isEmpty());
    }

    void timeout()
    {
        auto client = trustingClient();
        // The client's first request also waits for the trusted roots to load, which on a
        // busy machine can take longer than the limit below: load them first.
        QCOMPARE(test::await(client->get(url("/hello"))).status, 200);
        QSignalSpy received(&m_server, &TlsTestServer::requestReceived);
        // The third argument sets a 300 ms limit for this request only.
        const HttpError e = expectError(client->get(url("/hang"), {}, 300ms));
        QCOMPARE(e.kind(), HttpErrorKind::Timeout);
        QVERIFY(e.isTimeout());
        // The text shows the limit as h:mm:ss followed by microseconds.
        QCOMPARE(e.toString(), QStringLiteral("TimeoutException after 0:00:00.300000: Future not completed"));
        QCOMPARE(received.size(), 1); // the request did reach the server: the limit ended the wait
    }

    void connectionFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("refused");
        // The empty path is replaced below by an address on a closed port.
        QTest::newRow("connection refused") << QString() << true;
        QTest::newRow("closed without answer") << "/close" << false;
        // Qt reads an answer that is not HTTP as a connection that closed before answering.
        QTest::newRow("not an HTTP answer") << "/bad-status" << false;
    }
    void connectionFailures()
    {
        QFETCH(QString, path);
        QFETCH(bool, refused);
        auto client = trustingClient();
        QUrl target = url(path);
        if (refused) {
            const quint16 port = closedPort();
            QVERIFY(port != 0);
            // The token is put in the address so the check below can prove it stays out of the
            // error text.
            target = QUrl(QStringLiteral("https://127.0.0.1:%1/health?token=SECRET").arg(port));
        }
        LogCapture log;
        const HttpError e = expectError(client->get(target));
        QCOMPARE(e.kind(), HttpErrorKind::Connection);
        QVERIFY(e.isSocketError());
        QVERIFY2(e.toString().startsWith("SocketException: "), qPrintable(e.toString()));
        QVERIFY2(!e.toString().contains("SECRET"), qPrintable(e.toString()));
        // Classified as a network error, not a secure-connection one.
        for (const char* word : {"SSL", "handshake", "certificate"})
            QVERIFY2(!e.toString().contains(QLatin1String(word)), qPrintable(e.toString()));
        // Connection failures log nothing, unlike a rejected certificate.
        QVERIFY(log.lines().isEmpty());
    }

    void protocolErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("redirect loop") << "/redirect-loop";
        QTest::newRow("redirect to plain HTTP") << "/redirect-downgrade";
        QTest::newRow("redirect to another scheme") << "/redirect-ftp";
    }
    void protocolErrors()
    {
        QFETCH(QString, path);
        auto client = trustingClient();
        const HttpError e = expectError(client->get(url(path)));
        QCOMPARE(e.kind(), HttpErrorKind::Protocol);
        QVERIFY2(e.toString().startsWith("HttpException: "), qPrintable(e.toString()));
    }

    void malformedRequests_data()
    {
        QTest::addColumn<QUrl>("target");
        QTest::addColumn<QByteArray>("headerValue");
        QTest::newRow("no host") << QUrl("https:///path") << QByteArray("v");
        QTest::newRow("unsupported scheme") << QUrl("ftp://127.0.0.1/x") << QByteArray("v");
        // An empty target means the valid /echo address is used, so only the header is at fault: a
        // value holding CR LF must be refused.
        QTest::newRow("header injection") << QUrl() << QByteArray("v\r\nX-Evil: 1");
    }
    void malformedRequests()
    {
        QFETCH(QUrl, target);
        QFETCH(QByteArray, headerValue);
        auto client = trustingClient();
        const HttpError e = expectError(
            client->get(target.isEmpty() ? url("/echo") : target, {{"X-Value", headerValue}}));
        QCOMPARE(e.kind(), HttpErrorKind::MalformedData);
        QVERIFY2(e.toString().startsWith("FormatException: "), qPrintable(e.toString()));
        // Refused before any connection, so the server never sees the request.
        QVERIFY(m_server.requests.isEmpty());
    }

    void bodyCap_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("clientCap");
        QTest::addColumn<qint64>("requestCap"); // -1: none
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("announced length over the cap") << "/big-length" << qint64(1024) << qint64(-1) << true;
        QTest::newRow("streamed body over the cap") << "/big-stream" << qint64(1024) << qint64(-1) << true;
        // A per-request cap applies even when it is lower than the client's cap.
        QTest::newRow("per-request cap") << "/big-length" << qint64(32 << 20) << qint64(1024) << true;
        // A per-request cap of 1 MiB lets the 65536-byte streamed body through despite the
        // client's 1024-byte cap.
        QTest::newRow("per-request cap raised") << "/big-stream" << qint64(1024) << qint64(1 << 20) << false;
        QTest::newRow("exactly the cap") << "/exact-1024" << qint64(1024) << qint64(-1) << false;
        // Boundary pair: a body equal to the cap passes, while a cap one byte lower fails.
        QTest::newRow("one byte over") << "/exact-1024" << qint64(1023) << qint64(-1) << true;
    }
    void bodyCap()
    {
        QFETCH(QString, path);
        QFETCH(qint64, clientCap);
        QFETCH(qint64, requestCap);
        QFETCH(bool, tooLarge);
        auto client = trustingClient(clientCap);
        HttpRequest req;
        req.url = url(path);
        // The -1 rows leave the request cap unset, so the client cap applies.
        if (requestCap >= 0)
            req.maxBodyBytes = requestCap;
        if (!tooLarge) {
            const HttpResponse r = test::await(client->send(req));
            QCOMPARE(r.status, 200);
            QCOMPARE(r.rawBody.size(), path == "/exact-1024" ? 1024 : m_bigSize);
            return;
        }
        const HttpError e = expectError(client->send(req));
        QCOMPARE(e.kind(), HttpErrorKind::Protocol);
        QVERIFY2(e.toString().startsWith("HttpException: Response body too large"), qPrintable(e.toString()));
    }

    void progressIsReported()
    {
        auto client = trustingClient();
        QList<QPair<qint64, qint64>> seen;
        HttpRequest req;
        req.url = url("/big-length");
        // Captured by reference; await returns only when the request has ended, so seen outlives
        // every call.
        req.onProgress = [&seen](qint64 received, qint64 total) { seen.append({received, total}); };
        const HttpResponse r = test::await(client->send(req));
        QCOMPARE(r.rawBody.size(), m_bigSize);
        QVERIFY(!seen.isEmpty());
        // /big-length announces its length, so the last report has received and total both at
        // 65536.
        QCOMPARE(seen.last(), (QPair<qint64, qint64>(m_bigSize, m_bigSize)));
        // The received count never goes down from one report to the next.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY(seen[i].first >= seen[i - 1].first);
    }

    void redirects_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withAuthorization");
        QTest::addColumn<bool>("authorizationFollows");
        QTest::newRow("same origin") << "/redirect-same" << false << false;
        QTest::newRow("same origin keeps credentials") << "/redirect-same" << true << true;
        QTest::newRow("other host") << "/redirect-cross" << false << false;
        QTest::newRow("other host drops credentials") << "/redirect-cross" << true << false;
    }
    void redirects()
    {
        QFETCH(QString, path);
        QFETCH(bool, withAuthorization);
        QFETCH(bool, authorizationFollows);
        auto client = trustingClient();
        HttpHeaders headers;
        if (withAuthorization)
            headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer tok-123")));
        const HttpResponse r = test::await(client->get(url(path), headers));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QStringLiteral("hello"));
        // The original request and the redirected one.
        QCOMPARE(m_server.requests.size(), 2);
        QCOMPARE(m_server.requests[1].target, QByteArray("/hello"));
        QCOMPARE(m_server.requests[1].header("Authorization").isEmpty(), !authorizationFollows);
    }

    // A 302 to a POST is returned as it is, not followed.
    void postIsNotRedirected()
    {
        auto client = trustingClient();
        const HttpResponse r = test::await(client->post(url("/redirect-same"), "x"));
        QCOMPARE(r.status, 302);
        QCOMPARE(r.header("Location"), QByteArray("/hello"));
        QCOMPARE(m_server.requests.size(), 1);
    }

    void destroyingTheClientCancelsRequests()
    {
        auto client = trustingClient();
        QSignalSpy received(&m_server, &TlsTestServer::requestReceived);
        auto task = client->get(url("/hang"));
        // Waits until the server holds the request, so the client is destroyed while the request
        // runs rather than before it was sent.
        QVERIFY(received.wait());
        client.reset();
        const HttpError e = expectError(std::move(task));
        QCOMPARE(e.kind(), HttpErrorKind::Cancelled);
        QCOMPARE(e.toString(), QStringLiteral("HttpException: Request cancelled"));
    }

    void droppedCallerAndDestroyedClient()
    {
        auto client = trustingClient();
        QSignalSpy received(&m_server, &TlsTestServer::requestReceived);
        auto outcome = std::make_shared<QString>();
        // The returned task is discarded; the coroutine goes on and reports through outcome.
        detachedCaller(client.get(), url("/hang"), outcome); // task dropped at once
        QVERIFY(received.wait());
        client.reset();
        // QTRY_COMPARE keeps running the event loop until the outcome is written, or until its
        // default timeout.
        QTRY_COMPARE(*outcome, QStringLiteral("HttpException: Request cancelled"));
    }

    void clientStaysUsableAfterFailures()
    {
        auto client = trustingClient(1024);
        // The body cap error and the 100 ms timeout must leave the client able to serve the next
        // request.
        QCOMPARE(expectError(client->get(url("/big-length"))).kind(), HttpErrorKind::Protocol);
        QCOMPARE(expectError(client->get(url("/hang"), {}, 100ms)).kind(), HttpErrorKind::Timeout);
        const HttpResponse r = test::await(client->get(url("/hello")));
        QCOMPARE(r.body, QStringLiteral("hello"));
    }
};

// Runs the tests under a QCoreApplication; no GUI is needed.
QTEST_GUILESS_MAIN(TstHttpClient)
#include "tst_http_client.moc"
