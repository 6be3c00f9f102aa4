// The start-up sequence: steps and log lines in order, the first-launch rule, failures at
// each step, and "Réessayer".
#include "app/startup.h"
#include "navigation/routes.h"
#include "fake_http_client.h"
#include "async_test.h"
#include "platform/build_config.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/reachability.h"
#include "platform/secrets.h"
#include "services/auth_service.h"
#include "services/user_messages.h"
#include "services/connectivity_service.h"

#include <QtTest>
#include <stdexcept>

using namespace kestrova;
using namespace kestrova::test;

namespace {
// API base shared by BuildConfig and every stubbed URL in these tests, so a request only reaches a
// stub when start-up builds its URL from this same base.
const QString kApi = QStringLiteral("https://api.test/api");

// Stands in for the platform hooks that AppStartup calls. It holds the shared fakes, optional
// failure callbacks a test can arm, and counters the tests read after mainTask to see how often
// each hook ran.
struct Platform {
    std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    // Runs inside initializeDiscord; a test swaps it for one that throws to make the
    // presence-library step fail.
    std::function<void()> discordLoader = [] {};
    std::function<void()> httpFailure;     // thrown from createIOClient when set
    // Runs inside setPreferredOrientations when set; throwing from it fails the orientation step
    // before the services are built.
    std::function<void()> orientationFailure;
    // Bumped on each createIOClient call before httpFailure runs, so an attempt that fails there
    // is still counted.
    int clientsCreated = 0;
    int libraryLoads = 0;
    int presenceStarts = 0;

    // Installs a process-wide BuildConfig whose apiBase is kApi and answers GET /health with 200,
    // so the health request made during start-up gets a reply.
    Platform()
    {
        BuildConfig c = BuildConfig::defaults();
        c.apiBase = kApi;
        BuildConfig::setInstance(c);
        http->onJson(HttpMethod::Get, kApi + "/health", 200, R"({"status":"ok"})");
    }

    // Each hook captures this, so the Platform must outlive the AppStartup that uses them. The
    // hooks hand back the same shared fakes on every call, so a later attempt sees the preferences
    // and secrets left by an earlier one.
    StartupPlatform make()
    {
        StartupPlatform p;
        p.createIOClient = [this]() -> QCoro::Task<std::shared_ptr<HttpClient>> {
            ++clientsCreated;
            if (httpFailure)
                httpFailure();
            co_return std::shared_ptr<HttpClient>(http);
        };
        // Upcasts the shared MemoryPreferenceStore, so start-up writes land in the store the test
        // reads afterwards.
        p.preferenceStore = [this]() -> QCoro::Task<std::shared_ptr<PreferenceStore>> { co_return std::shared_ptr<PreferenceStore>(prefs); };
        p.secretStore = [this]() { return secrets; };
        p.initializeDiscord = [this]() {
            ++libraryLoads;
            discordLoader();
        };
        p.setPreferredOrientations = [this]() -> QCoro::Task<void> {
            if (orientationFailure)
                orientationFailure();
            co_return;
        };
        p.initializePresence = [this]() -> QCoro::Task<void> {
            ++presenceStarts;
            co_return;
        };
        // A new monitor per call, so each start-up attempt gets its own.
        p.reachabilityMonitor = []() { return std::make_unique<ManualReachabilityMonitor>(); };
        return p;
    }
};

// Keeps the known step lines and any critical-error line, in log order, and drops everything else,
// so tests compare step order exactly. Matching is exact: the leading space of " Theme récupéré"
// is part of the line. Example: a step line, a debug line, then a critical-error line give a
// two-line result.
QStringList stepLines(const QStringList& lines)
{
    static const QStringList fixed{
        "🚀🚀🚀 DÉMARRAGE DE L'APPLICATION - VERSION iOS",
        "🚀 Démarrage de l'initialisation...",
        "🔒 Client HTTP sécurisé initialisé",
        "🚀 Démarrage de l'application...",
        "🚀 Discord initialisé globalement (Windows uniquement)",
        "🚀 Orientation configurée",
        "🚀 Initialisation des services...",
        " Theme récupéré",
        "🧹 Premier démarrage détecté - Nettoyage des tokens d'authentification",
        "✅ Nettoyage des tokens terminé",
        "🚀 AuthService initialisé",
        "🚀 Auth init terminé",
        "💬 Discord RPC initialisé (inactif jusqu'à l'ouverture du lecteur)",
        "🚀 Lancement de l'UI...",
    };
    QStringList out;
    for (const QString& l : lines)
        if (fixed.contains(l) || l.startsWith("⚠️ ERREUR CRITIQUE"))
            out << l;
    return out;
}
} // namespace

class TstStartup : public QObject {
    Q_OBJECT
private slots:
    void firstRunRunsEveryStepInOrder();
    void secondRunKeepsFirstLaunchKeys();
    void storedThemeIsInPlaceAtFirstBuild();
    void damagedThemeModeRecordIsTolerated_data();
    void damagedThemeModeRecordIsTolerated();
    void failureAtEachStep_data();
    void failureAtEachStep();
    void retryStartsOverWithNewServices();
    void storedTokenSignsInBeforeRootIsShown();
    void healthChecksWaitForTheHomeShell();
    void keptSignInWhileTheServiceIsOutOfReach_data();
    void keptSignInWhileTheServiceIsOutOfReach();
};

// Nothing in prefs means a first launch: the token cleanup lines appear, and start-up writes
// auto_login false and first_launch_completed true.
void TstStartup::firstRunRunsEveryStepInOrder()
{
    Platform p;
    AppStartup startup(p.make());
    LogCapture log;
    await(startup.mainTask());
    QCOMPARE(startup.phase(), QString("running"));
    QCOMPARE(startup.windowTitle(), QString("Kestrova"));
    QCOMPARE(stepLines(log.lines()),
             (QStringList{"🚀🚀🚀 DÉMARRAGE DE L'APPLICATION - VERSION iOS", "🚀 Démarrage de l'initialisation...",
                          "🔒 Client HTTP sécurisé initialisé", "🚀 Démarrage de l'application...",
                          "🚀 Discord initialisé globalement (Windows uniquement)", "🚀 Orientation configurée",
                          "🚀 Initialisation des services...", " Theme récupéré",
                          "🧹 Premier démarrage détecté - Nettoyage des tokens d'authentification",
                          "✅ Nettoyage des tokens terminé", "🚀 AuthService initialisé", "🚀 Auth init terminé",
                          "💬 Discord RPC initialisé (inactif jusqu'à l'ouverture du lecteur)",
                          "🚀 Lancement de l'UI..."}));
    QCOMPARE(p.prefs->getBool("auto_login"), std::optional<bool>(false));
    QCOMPARE(p.prefs->getBool("first_launch_completed"), std::optional<bool>(true));
    QVERIFY(startup.registry());
    QVERIFY(startup.registry()->auth());
    QVERIFY(!startup.registry()->auth()->isLoading()); // init awaited
    QVERIFY(startup.registry()->settings());
    QVERIFY(startup.registry()->versionService());
    QVERIFY(startup.app());
    QCOMPARE(startup.app()->title(), QString("Kestrova"));
}

// Any stored first_launch_completed, even false, means not a first launch: the cleanup is skipped
// and both stored keys keep their values.
void TstStartup::secondRunKeepsFirstLaunchKeys()
{
    Platform p;
    await(p.prefs->setBool("first_launch_completed", false)); // present, whatever its value
    await(p.prefs->setBool("auto_login", true));
    AppStartup startup(p.make());
    LogCapture log;
    await(startup.mainTask());
    QCOMPARE(startup.phase(), QString("running"));
    QVERIFY(!log.contains("Premier démarrage"));
    QCOMPARE(p.prefs->getBool("first_launch_completed"), std::optional<bool>(false));
    QCOMPARE(p.prefs->getBool("auto_login"), std::optional<bool>(true));
}

// Index 2 must give "bleu"; the absence of a "sombre" rebuild line shows the stored theme was in
// place for the first build, not applied after a default one.
void TstStartup::storedThemeIsInPlaceAtFirstBuild()
{
    Platform p;
    await(p.prefs->setInt("themeIndex", 2));
    AppStartup startup(p.make());
    LogCapture log;
    await(startup.mainTask());
    QCOMPARE(startup.app()->themeLayer()->theme().name, QString("bleu"));
    QVERIFY(log.lines().contains("🎨 Reconstruction de l'app avec thème: bleu"));
    QVERIFY(!log.lines().contains("🎨 Reconstruction de l'app avec thème: sombre"));
}

void TstStartup::damagedThemeModeRecordIsTolerated_data()
{
    QTest::addColumn<QString>("record"); // "bool" stores a boolean instead of a text
    QTest::newRow("not JSON") << "{\"themeMode\":";
    QTest::newRow("mode of the wrong type") << "{\"themeMode\":3}";
    QTest::newRow("record of the wrong type") << "bool";
}

// Three damaged forms of the theme_layer record; start-up must still reach running, log the
// warning, and fall back to dark mode.
void TstStartup::damagedThemeModeRecordIsTolerated()
{
    QFETCH(QString, record);
    Platform p;
    if (record == "bool")
        await(p.prefs->setBool("theme_layer", true));
    else
        await(p.prefs->setString("theme_layer", record));
    AppStartup startup(p.make());
    LogCapture log;
    await(startup.mainTask());
    // Every start used to fail here, "Réessayer" included.
    QCOMPARE(startup.phase(), QString("running"));
    QVERIFY(log.contains("⚠️ Mode de thème illisible, mode par défaut utilisé: "));
    QVERIFY(log.lines().contains(" Theme récupéré"));
    QCOMPARE(startup.app()->themeLayer()->modeName(), QString("dark"));
}

// Each row names the hook to break, the expected error title and message, and the last step line
// logged before the critical-error line.
void TstStartup::failureAtEachStep_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("lastStepLine");
    QTest::newRow("https client: certificate") << "http-cert" << "Erreur de connexion sécurisée (HTTPS/SSL)"
                                               << "Impossible d'établir une connexion sécurisée au serveur. Veuillez "
                                                  "vérifier votre connexion internet."
                                               << "🚀 Démarrage de l'initialisation...";
    QTest::newRow("https client: socket") << "http-socket" << "Erreur de connexion réseau"
                                          << "Impossible de se connecter au serveur. Veuillez vérifier votre "
                                             "connexion internet."
                                          << "🚀 Démarrage de l'initialisation...";
    QTest::newRow("presence library missing") << "discord" << "Erreur d'initialisation de l'application"
                                              << "discord-rpc.dll introuvable" << "🚀 Démarrage de l'application...";
    QTest::newRow("orientation: timeout") << "orientation" << "Délai d'attente dépassé"
                                          << "La connexion au serveur a pris trop de temps. Veuillez réessayer."
                                          << "🚀 Discord initialisé globalement (Windows uniquement)";
    // First launch, so the first preference write is the cleanup's; that line is the last step
    // logged.
    QTest::newRow("first-launch write fails") << "prefs" << "Erreur d'initialisation de l'application"
                                              << user_messages::preferenceWrite()
                                              << "🧹 Premier démarrage détecté - Nettoyage des tokens "
                                                 "d'authentification";
}

// Arms one failure, runs start-up once, and checks the failure is reported through phase, error
// texts and a single failed signal, with nothing registered.
void TstStartup::failureAtEachStep()
{
    QFETCH(QString, where);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, lastStepLine);
    Platform p;
    if (where == "http-cert")
        p.httpFailure = [] { throw HttpError::tlsHandshake("certificate verify failed"); };
    if (where == "http-socket")
        p.httpFailure = [] { throw HttpError::connection("Connection refused"); };
    if (where == "discord")
        p.discordLoader = [] { throw std::runtime_error("discord-rpc.dll introuvable"); };
    if (where == "orientation")
        p.orientationFailure = [] { throw HttpError::timeout(std::chrono::seconds(5)); };
    // Writes fail from here on; the preferences were left empty so no earlier write is needed.
    if (where == "prefs")
        p.prefs->setFailWrites(true);

    AppStartup startup(p.make());
    QSignalSpy failed(&startup, &AppStartup::failed);
    LogCapture log;
    await(startup.mainTask()); // completes normally
    QCOMPARE(failed.count(), 1);
    QCOMPARE(startup.phase(), QString("failed"));
    QCOMPARE(startup.windowTitle(), QString("Kestrova - Erreur"));
    QCOMPARE(startup.errorTitle(), title);
    if (message != "*")
        QCOMPARE(startup.errorMessage(), message);
    QVERIFY(!startup.registry()); // nothing registered
    QVERIFY(!startup.app());
    // The last filtered line is the critical-error line, so the one before it is the last step
    // that completed.
    const QStringList steps = stepLines(log.lines());
    QVERIFY(steps.last().startsWith("⚠️ ERREUR CRITIQUE PENDANT L'INITIALISATION: "));
    QCOMPARE(steps.at(steps.size() - 2), lastStepLine); // later steps did not run
    QVERIFY(log.contains("⚠️ StackTrace: "));
    // Presence is started after every step that fails here, so it must not have run.
    QCOMPARE(p.presenceStarts, 0);
}

// The first attempt throws from discordLoader and the second passes; calling mainTask again plays
// the part of "Réessayer".
void TstStartup::retryStartsOverWithNewServices()
{
    Platform p;
    int attempt = 0;
    p.discordLoader = [&] {
        if (++attempt == 1)
            throw std::runtime_error("discord-rpc.dll introuvable");
    };
    AppStartup startup(p.make());
    await(startup.mainTask());
    QCOMPARE(startup.errorTitle(), QString("Erreur d'initialisation de l'application"));
    QCOMPARE(startup.errorMessage(), QString("discord-rpc.dll introuvable"));

    // "Réessayer": the loading window comes back before any other step.
    QStringList phases;
    // Connected after the failed attempt, so the list holds only the retry's phases.
    connect(&startup, &AppStartup::changed, this, [&] { phases << startup.phase(); });
    LogCapture log;
    await(startup.mainTask());
    QCOMPARE(phases.first(), QString("loading"));
    QCOMPARE(phases.last(), QString("running"));
    QCOMPARE(p.libraryLoads, 2); // the library load is tried again
    QCOMPARE(p.clientsCreated, 2); // a new HTTPS client
    QVERIFY(startup.errorTitle().isEmpty());
    QCOMPARE(startup.attempts(), 2);

    // A further start builds new instances again.
    QPointer<ServiceRegistry> first = startup.registry();
    await(startup.mainTask());
    QVERIFY(first.isNull());
    QVERIFY(startup.registry());
}

// first_launch_completed is set so the first-launch cleanup does not wipe auth_token; the 200
// profile lets sign-in finish during start-up, which makes the router open on /home.
void TstStartup::storedTokenSignsInBeforeRootIsShown()
{
    Platform p;
    await(p.prefs->setBool("first_launch_completed", true));
    await(p.secrets->write("auth_token", "a.b.c"));
    p.http->onJson(HttpMethod::Get, kApi + "/users/profile", 200,
                   R"({"user":{"id":"u1","username":"mina","email":"mina@test.fr"}})");
    AppStartup startup(p.make());
    await(startup.mainTask());
    QVERIFY(startup.registry()->auth()->isAuthenticated());
    startup.app()->router()->start();
    QCOMPARE(startup.app()->router()->location(), QString("/home")); // the login screen is skipped
}

// Start-up attaches no service client to the connectivity service: the periodic health
// check and the health request on a link report begin with the home shell's first display.
void TstStartup::healthChecksWaitForTheHomeShell()
{
    Platform p;
    AppStartup startup(p.make());
    await(startup.mainTask());
    ConnectivityService* connectivity = startup.registry()->connectivityService();
    // Waits, processing events, until the status turns online, since it is reported
    // asynchronously.
    QTRY_COMPARE(connectivity->status(), ConnectionStatus::online);
    QVERIFY(!connectivity->isServerCheckRunning());
    int health = 0;
    // Counts only exact kApi + "/health" requests; a second one would mean start-up attached a
    // client that ran its own check.
    for (const auto& r : p.http->requests())
        if (r.url.toString() == kApi + "/health")
            ++health;
    QCOMPARE(health, 1); // ApiService's own first check only
}

// A kept sign-in and no answer from the service: the offline session opens the home shell
// with the kept profile; a refused token, or nothing kept, lands on the sign-in screen.
// When the offline session's token is refused later, the window goes back to sign-in.
void TstStartup::keptSignInWhileTheServiceIsOutOfReach_data()
{
    QTest::addColumn<bool>("tokenKept");
    QTest::addColumn<bool>("profileKept");
    // Any other value is sent back as the HTTP status of the profile reply.
    QTest::addColumn<int>("profileStatus"); // 0: no answer
    QTest::addColumn<QString>("location");
    QTest::newRow("no answer: offline session") << true << true << 0 << "/home";
    QTest::newRow("503: offline session") << true << true << 503 << "/home";
    QTest::newRow("401: sign-in") << true << true << 401 << "/login";
    QTest::newRow("no profile kept: sign-in") << true << false << 0 << "/login";
    QTest::newRow("no token kept: sign-in") << false << true << 0 << "/login";
}

void TstStartup::keptSignInWhileTheServiceIsOutOfReach()
{
    QFETCH(bool, tokenKept);
    QFETCH(bool, profileKept);
    QFETCH(int, profileStatus);
    QFETCH(QString, location);
    Platform p;
    // Skips the first-launch cleanup so the kept token survives into start-up.
    await(p.prefs->setBool("first_launch_completed", true));
    if (tokenKept)
        await(p.secrets->write("auth_token", "kept.token.z"));
    if (profileKept)
        await(p.prefs->setString(AuthService::kKeptProfileKey, R"({"username":"mina","email":"mina@test.fr"})"));
    // Captured by reference, so setting it to 401 later changes what the same handler answers on
    // verifyOnReturn.
    int status = profileStatus;
    // Status 0 throws a connection error to act as no answer; any other value is returned as that
    // status with a profile body.
    p.http->on(HttpMethod::Get, kApi + "/users/profile", [&status](const HttpRequest&) -> HttpResponse {
        if (status == 0)
            throw HttpError::connection("Failed host lookup: 'api.test'");
        return FakeHttpClient::response(status, R"({"user":{"id":"u1","username":"mina","email":"mina@test.fr"}})");
    });
    AppStartup startup(p.make());
    await(startup.mainTask());
    AuthService* auth = startup.registry()->auth();
    AppRouter* router = startup.app()->router();
    router->start();
    QCOMPARE(router->location(), location);
    // Only rows that open the home shell go on to check the offline session.
    if (location != "/home")
        return;
    QVERIFY(auth->isOffline());
    QCOMPARE(auth->user()->email, QString("mina@test.fr"));
    // Moving to another route shows the offline session is not held on the home screen.
    router->go("/history");
    QCOMPARE(router->location(), QString("/history"));

    // The service answers again and refuses the kept token: back to sign-in.
    status = 401;
    await(auth->verifyOnReturn());
    QVERIFY(!auth->isOffline());
    QCOMPARE(router->location(), QString("/login"));
}

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
