// BuildConfig: the compiled-in defaults never name a host outside the reserved
// ".invalid" domain, and the run-time overrides apply in the order defaults <
// config file < environment, with the user's file found under XDG_CONFIG_HOME.
#include "platform/build_config.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace kestrova;
using EnvVars = QMap<QString, QString>;

namespace {

// Creates any missing parent folders first. If the open fails, QVERIFY2 records a failure naming
// the path and returns from this helper.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(content);
}

// Builds an environment that holds only the given variables, so fromEnvironment sees nothing else.
// An entry with an empty value is still present, which the rows rely on for KESTROVA_CONFIG.
QProcessEnvironment envOf(const EnvVars& vars)
{
    QProcessEnvironment env;
    for (auto it = vars.begin(); it != vars.end(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

} // namespace

// init gives each test function a fresh temporary folder and points XDG_CONFIG_HOME at its config
// subfolder, so the user file the code looks for lies inside that folder. cleanup puts the old
// value back.
class TstBuildConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Null when the variable was unset, so cleanup can unset it again instead of setting it to
    // empty text.
    QByteArray m_savedXdg;

    // The path where the code is expected to find the user's file, given the XDG_CONFIG_HOME set
    // in init.
    QString userFile() const { return m_dir->path() + QStringLiteral("/config/kestrova/config.json"); }

private slots:
    void init()
    {
        // Replacing the pointer deletes the previous test's folder together with its files.
        m_dir = std::make_unique<QTemporaryDir>();
        m_savedXdg = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", (m_dir->path() + QStringLiteral("/config")).toUtf8());
    }
    void cleanup()
    {
        if (m_savedXdg.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_savedXdg);
    }

    // The defaults given in the CMake module (what an unconfigured build compiles
    // in): every address is under ".invalid", the presence id is empty. Read from
    // the module rather than from BuildConfig::defaults(), so a packager's build
    // with real hosts still passes.
    void cmakeDefaultsNeverLeaveTheMachine()
    {
        // KESTROVA_SOURCE_DIR is a string macro that is joined with the literal to give the path
        // of the module.
        QFile f(QStringLiteral(KESTROVA_SOURCE_DIR "/cmake/KestrovaBuildSettings.cmake"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // Captures the name and the quoted default of each set(... CACHE STRING) line. A default
        // that contains a quote would not match.
        static const QRegularExpression set(
            QStringLiteral("set\\((KESTROVA_DEFAULT_[A-Z_]+) \"([^\"]*)\" CACHE STRING"));
        EnvVars values;
        for (const QRegularExpressionMatch& m : set.globalMatch(text))
            values.insert(m.captured(1), m.captured(2));
        // Guards against the pattern matching nothing, which would let the loop below pass without
        // checking anything.
        QVERIFY(values.contains(QStringLiteral("KESTROVA_DEFAULT_API_BASE")));

        for (auto it = values.begin(); it != values.end(); ++it) {
            const QString& name = it.key();
            const QString& value = it.value();
            // Names ending in _BASE or _ROOT hold URLs, which must use https and a host under
            // .invalid. Names ending in _HOST hold a bare host.
            if (name.endsWith(QLatin1String("_BASE")) || name.endsWith(QLatin1String("_ROOT"))) {
                if (value.isEmpty())
                    continue; // derived from another setting
                const QUrl url(value);
                QCOMPARE(url.scheme(), QStringLiteral("https"));
                QVERIFY2(url.host().endsWith(QLatin1String(".invalid")), qPrintable(name + ": " + value));
            } else if (name.endsWith(QLatin1String("_HOST"))) {
                QVERIFY2(value.endsWith(QLatin1String(".invalid")), qPrintable(name + ": " + value));
            }
        }
        // The fallback text makes a missing app id setting fail here, while a present one must be
        // empty.
        QCOMPARE(values.value(QStringLiteral("KESTROVA_DEFAULT_DISCORD_APP_ID"), QStringLiteral("missing")), QString());
        QVERIFY(!values.value(QStringLiteral("KESTROVA_DEFAULT_PRIMARY_NAME")).isEmpty());
    }

    // The cover base follows the reader-area host unless it is set itself.
    void coverBaseFollowsTheReaderAreaHost()
    {
        // The check only means something when the default cover base is built from the reader-area
        // host.
        if (!BuildConfig::defaults().coverBase.contains(BuildConfig::defaults().readerAreaHost))
            QSKIP("this build names its own cover base");
        // Setting KESTROVA_CONFIG to empty keeps every config file out, so only the environment
        // has an effect.
        const BuildConfig moved = BuildConfig::fromEnvironment(
            envOf({{"KESTROVA_CONFIG", ""}, {"KESTROVA_READERAREA_HOST", "127.0.0.3:8443"}}));
        QCOMPARE(moved.coverBase, QStringLiteral("https://127.0.0.3:8443/"));
        const BuildConfig both = BuildConfig::fromEnvironment(envOf({{"KESTROVA_CONFIG", ""},
                                                                     {"KESTROVA_READERAREA_HOST", "127.0.0.3:8443"},
                                                                     {"KESTROVA_COVER_BASE", "https://img.test/c"}}));
        // An explicit cover base wins over the host and still gets a trailing slash added.
        QCOMPARE(both.coverBase, QStringLiteral("https://img.test/c/"));
    }

    // Which source wins for each setting: the environment over the file over the
    // defaults, with the user's file used only when KESTROVA_CONFIG is unset.
    void overrideOrder_data()
    {
        QTest::addColumn<QByteArray>("userFile");            // written when not empty
        QTest::addColumn<QByteArray>("namedFile");           // written when not empty
        QTest::addColumn<EnvVars>("env");     // "@named" stands for the named file's path
        QTest::addColumn<QString>("apiBase");
        QTest::addColumn<QString>("primaryName");
        QTest::addColumn<QString>("discordAppId");

        // Expected values are taken from the defaults, so the rows stay right whatever the build
        // compiles in.
        const BuildConfig d = BuildConfig::defaults();
        const QByteArray user = "{\"apiBase\": \"https://user.test/api/\", \"primaryName\": \"Grive\"}";
        const QByteArray named = "{\"apiBase\": \"https://named.test/api\", \"discordAppId\": \"7\"}";

        QTest::newRow("nothing: the defaults") << QByteArray() << QByteArray() << EnvVars()
                                               << d.apiBase << d.primaryName << d.discordAppId;
        QTest::newRow("user file over the defaults")
            << user << QByteArray() << EnvVars() << "https://user.test/api" << "Grive"
            << d.discordAppId;
        QTest::newRow("environment over the user file")
            << user << QByteArray() << EnvVars{{"KESTROVA_API_BASE", "https://env.test/api"}}
            << "https://env.test/api" << "Grive" << d.discordAppId;
        // With KESTROVA_CONFIG naming a file, the user file is not read at all, so primaryName
        // falls back to the default instead of "Grive".
        QTest::newRow("named file replaces the user file")
            << user << named << EnvVars{{"KESTROVA_CONFIG", "@named"}} << "https://named.test/api"
            << d.primaryName << "7";
        // An environment variable set to empty text still overrides the file, clearing its value
        // "7".
        QTest::newRow("environment over the named file")
            << QByteArray() << named
            << EnvVars{{"KESTROVA_CONFIG", "@named"}, {"KESTROVA_DISCORD_APP_ID", ""}}
            << "https://named.test/api" << d.primaryName << "";
        // An empty KESTROVA_CONFIG turns off file reading, so even the user file written here is
        // ignored.
        QTest::newRow("KESTROVA_CONFIG empty: no file at all")
            << user << QByteArray() << EnvVars{{"KESTROVA_CONFIG", ""}} << d.apiBase << d.primaryName
            << d.discordAppId;
    }
    void overrideOrder()
    {
        QFETCH(QByteArray, userFile);
        QFETCH(QByteArray, namedFile);
        QFETCH(EnvVars, env);
        QFETCH(QString, apiBase);
        QFETCH(QString, primaryName);
        QFETCH(QString, discordAppId);

        const QString namedPath = m_dir->path() + QStringLiteral("/elsewhere/settings.json");
        if (!userFile.isEmpty())
            writeFile(this->userFile(), userFile);
        if (!namedFile.isEmpty())
            writeFile(namedPath, namedFile);
        // Swaps the placeholder for the real path before the environment is built.
        for (auto it = env.begin(); it != env.end(); ++it)
            if (it.value() == QLatin1String("@named"))
                it.value() = namedPath;

        LogCapture log;
        const BuildConfig c = BuildConfig::fromEnvironment(envOf(env));
        QCOMPARE(c.apiBase, apiBase);
        QCOMPARE(c.primaryName, primaryName);
        QCOMPARE(c.discordAppId, discordAppId);
        QCOMPARE(log.lines(), QStringList()); // good files and missing user files are silent
    }

    // The user's file lives at $XDG_CONFIG_HOME/kestrova/config.json, and
    // instance() reads it from the process environment.
    void userFileUnderXdgConfigHome()
    {
        // userConfigFile takes its path from the process XDG_CONFIG_HOME that init set.
        QCOMPARE(BuildConfig::userConfigFile(), userFile());
        writeFile(userFile(), "{\"webRoot\": \"https://xdg.test/\", \"maxBodyBytes\": 1024}");
        // These are saved and unset so that reloadFromEnvironment reads the user file and the real
        // environment cannot override the file's webRoot.
        const QByteArray savedConfig = qgetenv("KESTROVA_CONFIG");
        const QByteArray savedWeb = qgetenv("KESTROVA_WEB_ROOT");
        qunsetenv("KESTROVA_CONFIG");
        qunsetenv("KESTROVA_WEB_ROOT");
        BuildConfig::reloadFromEnvironment();
        const BuildConfig c = BuildConfig::instance();
        if (!savedConfig.isNull())
            qputenv("KESTROVA_CONFIG", savedConfig);
        if (!savedWeb.isNull())
            qputenv("KESTROVA_WEB_ROOT", savedWeb);
        // Restores the defaults as the shared instance before comparing, so a failing QCOMPARE,
        // which returns at once, does not leave the file's values behind for later tests.
        BuildConfig::setInstance(BuildConfig::defaults());
        QCOMPARE(c.webRoot, QStringLiteral("https://xdg.test/"));
        QCOMPARE(c.maxBodyBytes, qint64(1024));
    }

    // A file that cannot be used is named in one line and ignored as a whole; a
    // key that cannot be used is named and ignored alone.
    void unusableFiles_data()
    {
        QTest::addColumn<QByteArray>("content"); // "@dir": the path is a folder
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("webRoot");

        // Each row writes one bad file, either the user file or a named file. It expects exactly
        // one warning that starts with the given text once @path is replaced by the file's path.
        const QString d = BuildConfig::defaults().webRoot;
        // A cut-off object counts as invalid JSON and the whole file is dropped, so webRoot stays
        // the default even though the text contains one.
        QTest::newRow("not JSON") << QByteArray("{\"webRoot\": \"https://a.test/\",") << false
                                  << "⚠️ Fichier de configuration ignoré: @path (JSON invalide: " << d;
        QTest::newRow("a list") << QByteArray("[\"https://a.test/\"]") << false
                                << "⚠️ Fichier de configuration ignoré: @path (un objet JSON est attendu)" << d;
        // A folder at the path cannot be read as a file. The expected text ends before the detail
        // so that any reason given passes.
        QTest::newRow("a folder") << QByteArray("@dir") << true << "⚠️ Fichier de configuration ignoré: @path (illisible: "
                                  << d;
        // Only a missing named file is reported, because overrideOrder requires a missing user
        // file to stay silent.
        QTest::newRow("named file missing") << QByteArray() << true
                                            << "⚠️ Fichier de configuration introuvable: @path" << d;
        // A key of the wrong type is dropped alone, and the other keys still apply.
        QTest::newRow("wrong type, other keys kept")
            << QByteArray("{\"apiBase\": 443, \"webRoot\": \"https://a.test/\"}") << false
            << "⚠️ Fichier de configuration @path: clé \"apiBase\" ignorée (texte attendu)"
            << "https://a.test/";
        // Key names are case-sensitive, so "webroot" is unknown and dropped.
        QTest::newRow("misspelt key")
            << QByteArray("{\"webroot\": \"https://a.test/\"}") << true
            << "⚠️ Fichier de configuration @path: clé \"webroot\" ignorée (clé inconnue)" << d;
        // maxBodyBytes must be above zero, so -1 is dropped and the default cap stays.
        QTest::newRow("body cap not positive")
            << QByteArray("{\"maxBodyBytes\": -1, \"webRoot\": \"https://a.test/\"}") << false
            << "⚠️ Fichier de configuration @path: clé \"maxBodyBytes\" ignorée (entier positif attendu)"
            << "https://a.test/";
    }
    void unusableFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, named);
        QFETCH(QString, logged);
        QFETCH(QString, webRoot);

        // Named rows are found through KESTROVA_CONFIG, while the others rely on the user file
        // under XDG_CONFIG_HOME.
        const QString path = named ? m_dir->path() + QStringLiteral("/named.json") : userFile();
        if (content == "@dir")
            QVERIFY(QDir().mkpath(path));
        else if (!content.isEmpty())
            writeFile(path, content);
        QProcessEnvironment env;
        if (named)
            env.insert(QStringLiteral("KESTROVA_CONFIG"), path);

        LogCapture log;
        const BuildConfig c = BuildConfig::fromEnvironment(env);
        QCOMPARE(c.webRoot, webRoot);
        // apiBase and maxBodyBytes keep their defaults in every row, because the only values the
        // files give them are the refused ones.
        QCOMPARE(c.apiBase, BuildConfig::defaults().apiBase);
        QCOMPARE(c.maxBodyBytes, BuildConfig::defaults().maxBodyBytes);
        QCOMPARE(log.lines().size(), 1);
        // startsWith lets a row leave out a trailing detail, such as the parser's own message.
        QVERIFY2(log.lines().first().startsWith(logged.replace(QStringLiteral("@path"), path)),
                 qPrintable(log.lines().first()));
    }
};

QTEST_GUILESS_MAIN(TstBuildConfig)
#include "tst_build_config.moc"
