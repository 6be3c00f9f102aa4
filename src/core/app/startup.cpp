/*
 * Runs start-up as coroutines and exposes its state to the QML windows. mainTask clears the
 * previous attempt and awaits _initializeApp. That coroutine builds the platform clients and
 * services step by step into a local bundle, and only at the end moves them into a ServiceRegistry
 * and builds the application root. Phase changes go through setPhase; the result is signalled by
 * started or failed. The coroutines hold weak copies of m_alive, so they stop if the object is
 * destroyed while they wait.
 */
#include "startup.h"

#include "app/kestrova_app.h"
#include "navigation/routes.h"
#include "services/service_registry.h"
#include "platform/errors.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/reachability.h"
#include "platform/secrets.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/bookmarks_service.h"
#include "services/connectivity_service.h"
#include "services/settings_service.h"
#include "services/storage_service.h"
#include "services/version_service.h"
#include "theme/app_theme.h"

namespace kestrova {

namespace {
constexpr auto kFirstLaunchKey = "first_launch_completed";
constexpr auto kAutoLoginKey = "auto_login";
} // namespace

AppStartup::AppStartup(StartupPlatform platform, QObject* parent)
    : QObject(parent), m_platform(std::move(platform)), m_observer(&RouteChangeObserver::instance()),
      m_alive(std::make_shared<bool>(true))
{
}

// Once the destructor finishes, m_alive is released and the weak copies held by suspended
// coroutines expire, so those coroutines return without touching this object.
AppStartup::~AppStartup()
{
    *m_alive = false;
    tearDown();
}

QString AppStartup::windowTitle() const
{
    return m_phase == QLatin1String("failed") ? QStringLiteral("Kestrova - Erreur") : QStringLiteral("Kestrova");
}

void AppStartup::setPhase(const QString& phase)
{
    m_phase = phase;
    // One notify signal serves every property, so even a repeated phase refreshes title, error
    // text, app, registry and attempts in QML.
    emit changed();
}

void AppStartup::tearDown()
{
    // The root is deleted before the registry it was built on. QPointer gives null for anything
    // already gone or never built, and deleting null does nothing.
    delete m_app.data();
    delete m_registry.data();
}

// Starts the coroutine and drops its task; the coroutine carries on through its awaits by itself
// and reports through its signals.
void AppStartup::main() { mainTask(); }

QCoro::Task<void> AppStartup::mainTask()
{
    try {
        logLine(QStringLiteral("🚀🚀🚀 DÉMARRAGE DE L'APPLICATION - VERSION iOS"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERREUR LOG INITIAL: %s\n", e.what());
    }
    // Show the loading window before anything else; nothing of an earlier attempt stays.
    ++m_attempts;
    // A retry first removes the previous attempt's root, registry and error text, so the loading
    // window shows a clean state.
    tearDown();
    m_error = {};
    setPhase(QStringLiteral("loading"));

    const std::weak_ptr<bool> alive = m_alive;
    try {
        co_await _initializeApp();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (alive.expired())
            co_return;
        logLine(QStringLiteral("⚠️ ERREUR CRITIQUE AU DÉMARRAGE: ") + errorText(error));
        logLine(QStringLiteral("⚠️ StackTrace: main"));
        showFallback(error);
    }
}

void AppStartup::showFallback(std::exception_ptr error)
{
    m_error = classifyFallbackError(error);
    setPhase(QStringLiteral("failed"));
    emit failed();
}

QCoro::Task<void> AppStartup::_initializeApp()
{
    logLine(QStringLiteral("🚀 Démarrage de l'initialisation..."));
    const std::weak_ptr<bool> alive = m_alive;
    QString step = QStringLiteral("createIOClient");
    // Everything built here is registered only when every step has passed.
    ServiceRegistry::Services services;
    try {
        services.http = co_await m_platform.createIOClient();
        logLine(QStringLiteral("🔒 Client HTTP sécurisé initialisé"));

        step = QStringLiteral("preferenceStore");
        services.preferences = co_await m_platform.preferenceStore();
        logLine(QStringLiteral("🚀 Démarrage de l'application..."));

        step = QStringLiteral("initializeDiscord");
        if (m_platform.initializeDiscord)
            m_platform.initializeDiscord();
        logLine(QStringLiteral("🚀 Discord initialisé globalement (Windows uniquement)"));

        step = QStringLiteral("setPreferredOrientations");
        if (m_platform.setPreferredOrientations)
            co_await m_platform.setPreferredOrientations();
        logLine(QStringLiteral("🚀 Orientation configurée"));

        step = QStringLiteral("themeMode");
        logLine(QStringLiteral("🚀 Initialisation des services..."));
        try {
            co_await ThemeLayer::readStoredMode(services.preferences);
        } catch (const std::exception& e) {
            // A damaged record must not block every start: the theme layer falls back
            // to its default mode for it as well.
            logLine(QStringLiteral("⚠️ Mode de thème illisible, mode par défaut utilisé: ") + errorText(e));
        }
        logLine(QStringLiteral(" Theme récupéré"));

        step = QStringLiteral("services");
        // Without a platform secret store, or when it yields null, secrets are kept in memory for
        // this process only.
        services.secrets = m_platform.secretStore ? m_platform.secretStore() : nullptr;
        if (!services.secrets)
            services.secrets = std::make_shared<MemorySecretStore>();
        services.storage = std::make_shared<StorageService>(services.preferences, services.secrets);
        services.api = std::make_shared<ApiService>(services.http, services.preferences);
        // The health checks start with the home shell's first display, not here.
        services.connectivity = std::make_unique<ConnectivityService>(
            m_platform.reachabilityMonitor ? m_platform.reachabilityMonitor() : nullptr);
        services.bookmarks = std::make_unique<BookmarksService>(services.preferences);
        services.settings = std::make_unique<SettingsService>(services.preferences);
        services.version = std::make_unique<VersionService>(*services.api, services.preferences);

        step = QStringLiteral("firstLaunch");
        PreferenceStore& prefs = *services.preferences;
        // A missing key marks the first start on this preference file: auto-login is turned off
        // and the key is written, so the block stops running once a start has stored it.
        if (!prefs.containsKey(QString::fromLatin1(kFirstLaunchKey))) {
            logLine(QStringLiteral("🧹 Premier démarrage détecté - Nettoyage des tokens d'authentification"));
            // Both values change at once, in this order, and leave in one write of the file
            // (each change is awaited: a failed write still fails start-up).
            QCoro::Task<void> autoLoginOff = prefs.setBool(QString::fromLatin1(kAutoLoginKey), false);
            QCoro::Task<void> launched = prefs.setBool(QString::fromLatin1(kFirstLaunchKey), true);
            std::exception_ptr writeError;
            // Both writes are awaited even when the first fails, and only the first failure is
            // rethrown, which then fails start-up like any other step.
            for (QCoro::Task<void>* write : {&autoLoginOff, &launched}) {
                try {
                    co_await std::move(*write);
                } catch (...) {
                    if (!writeError)
                        writeError = std::current_exception();
                }
            }
            if (writeError)
                std::rethrow_exception(writeError);
            logLine(QStringLiteral("✅ Nettoyage des tokens terminé"));
        }

        step = QStringLiteral("AuthService");
        services.auth = std::make_unique<AuthService>(*services.api, *services.storage);
        logLine(QStringLiteral("🚀 AuthService initialisé"));

        step = QStringLiteral("AuthService::init");
        co_await services.auth->init();
        logLine(QStringLiteral("🚀 Auth init terminé"));

        step = QStringLiteral("DiscordService::initialize");
        if (m_platform.initializePresence)
            co_await m_platform.initializePresence();
        logLine(QStringLiteral("💬 Discord RPC initialisé (inactif jusqu'à l'ouverture du lecteur)"));

        // Checked before the registry is built, since everything after this point touches members.
        if (alive.expired())
            co_return;
        step = QStringLiteral("launch");
        logLine(QStringLiteral("🚀 Lancement de l'UI..."));
        // The registry and root are children of this object; tearDown also deletes them on a retry
        // or a failure.
        auto* registry = new ServiceRegistry(std::move(services), this);
        m_registry = registry;
        m_app = new KestrovaAppState(registry, nullptr, m_observer, this);
        setPhase(QStringLiteral("running"));
        // started follows the switch to "running", so a waiting handler finds the root already in
        // place.
        emit started();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logLine(QStringLiteral("⚠️ ERREUR CRITIQUE PENDANT L'INITIALISATION: ") + errorText(error));
        logLine(QStringLiteral("⚠️ StackTrace: _initializeApp (") + step + QStringLiteral(")"));
        if (alive.expired())
            co_return;
        // Anything this attempt already put in place is removed before the error window shows.
        // classifyStartupError turns the exception into its title and message.
        tearDown();
        m_error = classifyStartupError(error);
        setPhase(QStringLiteral("failed"));
        emit failed();
    }
}

} // namespace kestrova
