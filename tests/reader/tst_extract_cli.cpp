// kestrova-extract run as a separate process over fixture files and a local
// HTTP server.
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#ifndef KESTROVA_EXTRACT_BIN
// When the build does not define the path, this is empty, and the existence check in initTestCase
// fails with the build hint.
#define KESTROVA_EXTRACT_BIN ""
#endif

namespace {

// exitCode is -1 when the tool did not start or did not finish within the wait, -2 after a crash,
// and otherwise the tool's own code.
struct Run {
    int exitCode = -1;
    QStringList out;
    QStringList err;
};

// The tool's settings come from these variables only: no config file of the user's
// home, no inherited KESTROVA_* or Qt logging variable, so nothing but the tool's own
// lines reaches stderr.
QProcessEnvironment toolEnvironment()
{
    // This static directory is created on the first call and shared by every run. It serves as an
    // empty home for the tool's config, cache and data lookups.
    static QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The loop goes over the list returned by keys(), so removing names from env does not disturb
    // it.
    for (const QString& name : env.keys())
        if (name.startsWith(QLatin1String("KESTROVA_")) || name.startsWith(QLatin1String("QT_LOGGING"))
            || name == QLatin1String("QT_FATAL_WARNINGS") || name == QLatin1String("QT_MESSAGE_PATTERN"))
            env.remove(name);
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    // These fixed hosts decide which extraction path the tool picks for each row's address. No API
    // base is set.
    env.insert(QStringLiteral("KESTROVA_PRIMARY_BASE"), QStringLiteral("https://primary.test"));
    env.insert(QStringLiteral("KESTROVA_PRIMARY_NAME"), QStringLiteral("Primaire"));
    env.insert(QStringLiteral("KESTROVA_READERAREA_HOST"), QStringLiteral("reader.test"));
    env.insert(QStringLiteral("KESTROVA_READERAREA_NAME"), QStringLiteral("Lecteur"));
    env.insert(QStringLiteral("KESTROVA_PRELOAD_HOST"), QStringLiteral("preload.test"));
    env.insert(QStringLiteral("KESTROVA_PRELOAD_NAME"), QStringLiteral("Prechargement"));
    return env;
}

// Runs the tool with the event loop turning (the local server answers meanwhile).
Run runTool(const QStringList& args, const QProcessEnvironment& env = toolEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    QSignalSpy finished(&p, &QProcess::finished);
    p.start(QStringLiteral(KESTROVA_EXTRACT_BIN), args);
    if (!p.waitForStarted())
        return {};
    // The spy's wait keeps this process's event loop turning, which lets PageServer answer the
    // tool's request while the test waits.
    if (p.state() != QProcess::NotRunning && !finished.wait(60000))
        return {};
    Run r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    // Same splitting as in the server test: "a\nb\n" gives two lines, and empty output gives an
    // empty list.
    const auto split = [](const QByteArray& b) {
        QStringList lines = QString::fromUtf8(b).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    };
    r.out = split(p.readAllStandardOutput());
    r.err = split(p.readAllStandardError());
    return r;
}

// Answers "/chapitre/<n>" with the page registered for it, anything else with 404, one
// request per connection, and remembers the paths asked for. Each connection has its own
// buffer, dropped with it: a later connection whose socket happens to get the same
// address starts empty (keyed by the socket's address and never dropped, a buffer kept
// the previous request, and the second download was answered with the first page).
class PageServer : public QTcpServer {
public:
    // pages maps an exact request path, such as "/chapitre/4", to its HTML body. requested records
    // every path asked for, in order of arrival.
    QHash<QByteArray, QByteArray> pages;
    QList<QByteArray> requested;

    PageServer()
    {
        // One newConnection signal can cover several pending sockets, so the loop takes all of
        // them.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                struct Connection {
                    QByteArray buffer;
                    bool answered = false;
                };
                // The Connection is shared by the socket's lambda only, so it lives exactly as
                // long as that connection's handler.
                auto c = std::make_shared<Connection>();
                connect(s, &QTcpSocket::readyRead, s, [this, s, c] {
                    // Data is read even after the answer has gone out, so that it does not stay
                    // queued in the socket.
                    const QByteArray data = s->readAll();
                    if (c->answered)
                        return;
                    c->buffer += data;
                    // Waits for the blank line that ends the headers, across several readyRead
                    // calls if needed. Any request body is not read.
                    if (!c->buffer.contains("\r\n\r\n"))
                        return;
                    c->answered = true;
                    // The request line reads "GET /chapitre/4 HTTP/1.1", so the second
                    // space-separated field is the path. value(1) gives an empty path when there
                    // is none.
                    const QByteArray path = c->buffer.split(' ').value(1);
                    requested.append(path);
                    const bool found = pages.contains(path);
                    const QByteArray body = found ? pages.value(path) : QByteArray("<p>introuvable</p>");
                    // Content-Length and Connection: close tell the tool where the body ends. The
                    // socket is then closed, so each connection serves exactly one request.
                    s->write((found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n")
                             + QByteArray("Content-Type: text/html; charset=utf-8\r\nConnection: close\r\n")
                             + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
                // Each socket is deleted once it disconnects, and its lambda and Connection go
                // with it.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

} // namespace

class TstExtractCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(QStringLiteral(KESTROVA_EXTRACT_BIN)),
                 "kestrova-extract is not built (build the kestrova-extract target)");
        QVERIFY(m_dir.isValid());
    }

    void fromFile_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<int>("exitCode");
        // A failure (exit 1): its text, which the tool writes as its last stderr line. A
        // success: one diagnostic line it writes on the way, wherever it comes.
        QTest::addColumn<QString>("diagnostic");
        // The empty string between the two addresses is skipped, and the two real addresses are
        // printed in order.
        QTest::newRow("preload script")
            << "https://preload.test/m/chapitre/4"
            << "<script id='chapter_preloaded_images'>var chapter_preloaded_images = "
               "[\"https://img.test/1.jpg\",\"\",\"https://img.test/2.jpg\"]</script>"
            << QStringList{"https://img.test/1.jpg", "https://img.test/2.jpg"} << 0
            << "✅ Ajout de l'image: https://img.test/2.jpg";
        // The SVG logo inside #readerarea is not printed. The address with "é" and a space comes
        // out exactly as written.
        QTest::newRow("reader area, UTF-8 address")
            << "https://reader.test/m-4/"
            << "<div id='readerarea'><img src='logo.svg'><img src='https://img.test/é 1.jpg'></div>"
            << QStringList{"https://img.test/é 1.jpg"} << 0 << "✅ 1 images trouvées au total pour reader.test";
        // "//cdn.test/a.jpg" takes the chapter's https scheme, and "b.jpg" resolves against the
        // chapter's directory. Port 8443 appears in neither result.
        QTest::newRow("generic, resolved against the chapter")
            << "https://primary.test:8443/m/chapitre/4"
            << "<img class='chapter-img' src='//cdn.test/a.jpg'><img class='chapter-img' src='b.jpg'>"
            << QStringList{"https://cdn.test/a.jpg", "https://primary.test/m/chapitre/b.jpg"} << 0
            << "🖼️ Image ajoutée: https://primary.test/m/chapitre/b.jpg";
        QTest::newRow("generic, no selector matches")
            << "https://primary.test/m/chapitre/4" << "<p>vide</p>" << QStringList{} << 1
            << "Exception: Aucune image trouvée dans ce chapitre";
        // This host matches none of the configured sites, and its image has no src. That gives a
        // different failure from a page where no selector matches.
        QTest::newRow("selector matches without addresses")
            << "https://elsewhere.test/c/4" << "<img class='chapter-img'>" << QStringList{} << 1
            << "Exception: Aucune image valide trouvée dans ce chapitre";

        // Hostile pages end normally: a preload entry nested 200,000 deep is
        // an invalid address...
        const int levels = 200000;
        // Builds {"a":{"a":...1...}} with 200,000 levels of opening and closing braces.
        const QString nested = QString(QStringLiteral("{\"a\":")).repeated(levels) + QLatin1Char('1')
                               + QString(levels, QLatin1Char('}'));
        QTest::newRow("preload entry nested 200,000 deep")
            << "https://preload.test/m/chapitre/4"
            << "<script id='chapter_preloaded_images'>var chapter_preloaded_images = [" + nested
                   + ", \"https://img.test/2.jpg\"]</script>"
            << QStringList{"https://img.test/2.jpg"} << 0 << "✅ Ajout de l'image: https://img.test/2.jpg";
        // ... and pages the parser refuses give the usual failure.
        QTest::newRow("refused page")
            << "https://primary.test/m/chapitre/4"
            << "<img class='chapter-img' src='a.jpg'>" + QString(QStringLiteral("<dd><li>")).repeated(100000)
            << QStringList{} << 1 << "Exception: Aucune image trouvée dans ce chapitre";
    }
    void fromFile()
    {
        QFETCH(QString, url);
        QFETCH(QString, html);
        QFETCH(QStringList, pages);
        QFETCH(int, exitCode);
        QFETCH(QString, diagnostic);
        // Each row gets its own file in m_dir, named after its data tag with spaces turned into
        // underscores.
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".html");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(html.toUtf8());
        f.close();
        const Run r = runTool({QStringLiteral("--html"), path, url});
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.out, pages);
        // Every run, whether it succeeds or fails, logs the chapter address.
        QVERIFY(r.err.contains(QStringLiteral("🔗 URL du chapitre: ") + url));
        if (exitCode == 0) {
            QVERIFY2(r.err.contains(diagnostic), qPrintable(r.err.join('\n')));
        } else {
            // value() returns an empty string instead of failing when err is empty. The count
            // check then makes sure the failure text appears only once.
            QCOMPARE(r.err.value(r.err.size() - 1), diagnostic);
            QCOMPARE(r.err.count(diagnostic), 1);
        }
    }

    void download()
    {
        PageServer server;
        // Port 0 lets the system choose a free port, which serverPort() reports afterwards.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        server.pages.insert("/chapitre/4", "<img class='chapter-img' src='/uploads/p1.jpg'>"
                                           "<img class='chapter-img' src='p2.jpg'>");
        const QString base = QStringLiteral("http://127.0.0.1:%1/chapitre/").arg(server.serverPort());

        const Run ok = runTool({base + QStringLiteral("4")});
        QCOMPARE(ok.exitCode, 0);
        // Relative addresses take the chapter's scheme and host, not its port.
        QCOMPARE(ok.out, (QStringList{QStringLiteral("http://127.0.0.1/uploads/p1.jpg"),
                                      QStringLiteral("http://127.0.0.1/chapitre/p2.jpg")}));
        QVERIFY(ok.err.contains(QStringLiteral("📚 Site détecté: Autre source")));
        // Only the chapter page reached this server, and it was asked for once.
        QCOMPARE(server.requested, QList<QByteArray>{"/chapitre/4"});

        // A second run asks for its own page, and the server's 404 is the tool's failure.
        const Run missing = runTool({base + QStringLiteral("5")});
        // The second run's fresh connection starts with an empty buffer, so its request is
        // recorded as "/chapitre/5".
        QCOMPARE(server.requested, (QList<QByteArray>{"/chapitre/4", "/chapitre/5"}));
        QCOMPARE(missing.exitCode, 1);
        QVERIFY(missing.out.isEmpty());
        QCOMPARE(missing.err.value(missing.err.size() - 1),
                 QStringLiteral("Exception: Impossible de charger le chapitre (404)"));
    }

    // Each of these misuses is expected to exit with 2, print nothing on stdout and show the usage
    // text.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no address") << QStringList{};
        QTest::newRow("--html without file") << QStringList{"--html"};
        QTest::newRow("unknown option") << QStringList{"--frobnicate", "https://x.test/"};
        QTest::newRow("two addresses") << QStringList{"https://x.test/1", "https://x.test/2"};
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        const Run r = runTool(args);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY(r.err.join('\n').contains(QStringLiteral("Usage: kestrova-extract")));
    }

    // An unreadable --html file exits with 1, and the last stderr line starts with "Cannot read ".
    void unreadableFile()
    {
        const Run r = runTool({QStringLiteral("--html"), m_dir.filePath(QStringLiteral("absent.html")),
                               QStringLiteral("https://x.test/")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.err.value(r.err.size() - 1).startsWith(QStringLiteral("Cannot read ")));
    }

private:
    // Holds the fixture HTML files for the whole test object. initTestCase checks that it was
    // created.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TstExtractCli)
#include "tst_extract_cli.moc"
