// kestrova-extract run against the reference service's three source sites, with
// the settings a user would export (KESTROVA_*): every page layout prints the
// chapter's pages in order; a missing chapter fails with the reader's text.
#include "async_test.h"
#include "platform/http.h"
#include "reference_server.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#ifndef KESTROVA_EXTRACT_BIN
// When the build does not define the tool's path, this is empty. QFile::exists then fails in
// initTestCase and shows the build hint.
#define KESTROVA_EXTRACT_BIN ""
#endif

using kestrova::test::ReferenceServer;

namespace {

// These are the three configured source sites. Each printsThePages row runs the tool on a chapter
// address of one of them.
enum class Site { Preload, ReaderArea, Primary };

// exitCode is -1 when the tool did not start or timed out, -2 when it crashed, and otherwise its
// own exit code. out and err hold stdout and stderr split into lines.
struct Run {
    int exitCode = -1;
    QStringList out;
    QStringList err;
};

// Decodes the bytes as UTF-8 and splits them on newlines, dropping the one empty item that a
// trailing newline leaves. So "a\nb\n" gives two lines, and empty output gives an empty list.
QStringList splitLines(const QByteArray& bytes)
{
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(Site)

class TstExtractAgainstServer : public QObject {
    Q_OBJECT

private:
    // m_server is started in initTestCase and reset in cleanupTestCase after m_http.
    std::unique_ptr<ReferenceServer> m_server;
    std::shared_ptr<kestrova::HttpClient> m_http;

    // Primary falls out of the switch, so every value, listed or not, reaches a return.
    QString siteBase(Site site) const
    {
        switch (site) {
        case Site::Preload:
            return m_server->preloadBase();
        case Site::ReaderArea:
            return m_server->readerAreaBase();
        case Site::Primary:
            break;
        }
        return m_server->primaryBase();
    }

    // Passes the reference service's addresses, hosts and extra CA file through the KESTROVA_*
    // variables, which the tool reads for its settings. The display names set here are the ones
    // the rows expect in the "Site détecté" line.
    QProcessEnvironment environment() const
    {
        const kestrova::BuildConfig c = m_server->config();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTROVA_API_BASE"), c.apiBase);
        env.insert(QStringLiteral("KESTROVA_PRIMARY_BASE"), c.primaryBase);
        env.insert(QStringLiteral("KESTROVA_PRIMARY_NAME"), QStringLiteral("Primaire"));
        env.insert(QStringLiteral("KESTROVA_READERAREA_HOST"), c.readerAreaHost);
        env.insert(QStringLiteral("KESTROVA_READERAREA_NAME"), QStringLiteral("Zone de lecture"));
        env.insert(QStringLiteral("KESTROVA_PRELOAD_HOST"), c.preloadHost);
        env.insert(QStringLiteral("KESTROVA_PRELOAD_NAME"), QStringLiteral("Préchargement"));
        env.insert(QStringLiteral("KESTROVA_EXTRA_CA"), c.extraCaFile);
        return env;
    }

    // Runs the tool with the event loop turning.
    Run runTool(const QStringList& args) const
    {
        // Waiting on the QSignalSpy keeps the event loop turning. If the tool has already ended,
        // its state is NotRunning and the wait is skipped. After a 60-second timeout the process
        // is killed and the default Run is returned.
        QProcess p;
        p.setProcessEnvironment(environment());
        QSignalSpy finished(&p, &QProcess::finished);
        p.start(QStringLiteral(KESTROVA_EXTRACT_BIN), args);
        if (!p.waitForStarted())
            return {};
        if (p.state() != QProcess::NotRunning && !finished.wait(60000)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        Run r;
        // A crash reports -2, which no row expects as an exit code.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = splitLines(p.readAllStandardOutput());
        r.err = splitLines(p.readAllStandardError());
        return r;
    }

    // Asks the reference service directly, outside the tool, with the client given the server's CA
    // file. It blocks until the HEAD answer arrives.
    int statusOf(const QString& url) const
    {
        return kestrova::test::await(m_http->head(QUrl(url))).status;
    }

private slots:
    // The checks run in order. A missing tool is a failure, a missing server binary skips the
    // whole case, and the server must then be running before the HTTP client is built with its CA
    // file.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(QStringLiteral(KESTROVA_EXTRACT_BIN)),
                 "kestrova-extract is not built (build the kestrova-extract target)");
        if (!ReferenceServer::isAvailable())
            QSKIP("kestrova-server is not built");
        m_server = std::make_unique<ReferenceServer>();
        QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
        kestrova::HttpClientOptions options;
        options.extraCaFile = m_server->caFile();
        m_http = std::make_shared<kestrova::QtHttpClient>(options);
    }

    // The client is dropped before the server it talks to.
    void cleanupTestCase()
    {
        m_http.reset();
        m_server.reset();
    }

    // The rows run one work and chapter per site. %1 in the expected line stands for the page
    // count, and %2 for the primary host.
    void printsThePages_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<int>("chapter");
        QTest::addColumn<Site>("site");
        QTest::addColumn<QString>("siteName");
        QTest::addColumn<QString>("strategyLine"); // a line only that path writes

        QTest::newRow("preload script") << "cuisine-des-esprits" << 4 << Site::Preload << "Préchargement"
                                        << "📄 Script de préchargement trouvé";
        QTest::newRow("preload reading-content") << "mecha-genesis" << 9 << Site::Preload << "Préchargement"
                                                 << "🔍 Recherche des images dans le HTML";
        QTest::newRow("preload page-break") << "route-de-soie-celeste" << 17 << Site::Preload << "Préchargement"
                                            << "🔍 Recherche des images dans le HTML";
        QTest::newRow("reader area") << "empereur-des-nuages" << 310 << Site::ReaderArea << "Zone de lecture"
                                     << "📄 Conteneur #readerarea trouvé";
        QTest::newRow("reader area, main images") << "brigade-des-dragons" << 1 << Site::ReaderArea
                                                  << "Zone de lecture"
                                                  << "⚠️ Conteneur #readerarea non trouvé, diagnostic HTML:";
        QTest::newRow("primary chapter-img") << "le-pacte-des-marees" << 12 << Site::Primary << "Primaire"
                                             << "🖼️ %1 images trouvées avec le sélecteur: .chapter-img";
        QTest::newRow("primary uploads") << "maitre-des-marionnettes" << 3 << Site::Primary << "Primaire"
                                         << "🖼️ %1 images trouvées avec le sélecteur: img[src*=\"%2/uploads\"]";
    }
    void printsThePages()
    {
        QFETCH(QString, slug);
        QFETCH(int, chapter);
        QFETCH(Site, site);
        QFETCH(QString, siteName);
        QFETCH(QString, strategyLine);

        const QString base = siteBase(site);
        const QString url = base + QStringLiteral("/manga/") + slug + QStringLiteral("/chapitre/")
                            + QString::number(chapter);
        const Run r = runTool({url});
        QCOMPARE(r.exitCode, 0);

        // The page count comes from the tool's own output. The two status probes below then show
        // that the count is neither short nor long.
        const int total = int(r.out.size());
        QVERIFY2(total >= 3, qPrintable(r.err.join('\n')));
        QStringList expected;
        const QString prefix = base + QStringLiteral("/uploads/") + slug + QLatin1Char('/') + QString::number(chapter)
                               + QLatin1Char('/');
        // Expected addresses are numbered from 1 and in order. For example, with total 3 they run
        // from ".../uploads/<slug>/<chapter>/1.jpg" to "3.jpg".
        for (int p = 1; p <= total; ++p)
            expected.append(prefix + QString::number(p) + QStringLiteral(".jpg"));
        QCOMPARE(r.out, expected);
        // Every page of the chapter: the site has none after the last one printed.
        QCOMPARE(statusOf(prefix + QString::number(total) + QStringLiteral(".jpg")), 200);
        QCOMPARE(statusOf(prefix + QString::number(total + 1) + QStringLiteral(".jpg")), 404);

        QVERIFY2(r.err.contains(QStringLiteral("📚 Site détecté: ") + siteName), qPrintable(r.err.join('\n')));
        // Fills in the placeholders. For example, 12 pages on the chapter-img row give "🖼️ 12
        // images trouvées avec le sélecteur: .chapter-img", and the uploads row also takes the
        // primary host for %2.
        const QString line = strategyLine.contains(QLatin1String("%2"))
                                 ? strategyLine.arg(total).arg(m_server->primaryHost())
                             : strategyLine.contains(QLatin1String("%1")) ? strategyLine.arg(total)
                                                                          : strategyLine;
        QVERIFY2(r.err.contains(line), qPrintable(r.err.join('\n')));
    }

    void missingChapter()
    {
        // Chapter 39 of a 38-chapter work: the site answers 404.
        const QString url = m_server->primaryBase() + QStringLiteral("/manga/neon-samurai/chapitre/39");
        const Run r = runTool({url});
        // The tool must exit with 1, print nothing on stdout, and put the 404 in its last stderr
        // line.
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        QVERIFY(!r.err.isEmpty());
        QCOMPARE(r.err.last(), QStringLiteral("Exception: Impossible de charger le chapitre (404)"));
    }
};

// A QCoreApplication is created without a GUI. Its event loop is what the spy's wait and the
// asynchronous HEAD requests run on.
QTEST_GUILESS_MAIN(TstExtractAgainstServer)
#include "tst_extract_against_server.moc"
