#pragma once
// Start-up: the loading window, the HTTPS client, the services in their fixed order,
// the signed-in state, the presence client, then the application root under the
// service registry; or the start-up error window, whose "Réessayer" runs it all again.
#include "app/kestrova_app.h"
#include "services/service_registry.h"
#include "app/startup_errors.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

namespace kestrova {

class HttpClient;

class PreferenceStore;
class ReachabilityMonitor;
class RouteChangeObserver;
class SecretStore;


// What start-up takes from the platform; tests replace any of it.
struct StartupPlatform {
    std::function<QCoro::Task<std::shared_ptr<HttpClient>>()> createIOClient;
    std::function<QCoro::Task<std::shared_ptr<PreferenceStore>>()> preferenceStore;
    std::function<std::shared_ptr<SecretStore>()> secretStore;
    std::function<void()> initializeDiscord;                      // may throw
    std::function<QCoro::Task<void>()> setPreferredOrientations;  // portrait-up, portrait-down
    std::function<QCoro::Task<void>()> initializePresence;        // DiscordService::initialize
    std::function<std::unique_ptr<ReachabilityMonitor>()> reachabilityMonitor; // null: the platform's

    // The real platform: QtHttpClient::createDefault(), the process-wide preference file,
    // the keychain, DiscordService.
    static StartupPlatform defaults();
};

// The HTTPS client handed to ApiService: a fresh platform client with default settings.
// It waits for the TLS set-up that prepareTls() starts (once per process).
QCoro::Task<std::shared_ptr<HttpClient>> createIOClient();

// Starts loading the TLS library on a worker thread, so that it is ready by the time
// start-up builds its client; the process's first call starts it, later ones do nothing.
void prepareTls();

class AppStartup : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phase NOTIFY changed)           // "loading", "running", "failed"
    Q_PROPERTY(QString statusText READ statusText CONSTANT)       // "Initialisation..."
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY changed)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(kestrova::KestrovaAppState* app READ app NOTIFY changed)
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry NOTIFY changed)
    Q_PROPERTY(int attempts READ attempts NOTIFY changed)

public:
    explicit AppStartup(StartupPlatform platform, QObject* parent = nullptr);
    ~AppStartup() override;

    QString phase() const { return m_phase; }
    QString statusText() const { return QStringLiteral("Initialisation..."); }
    QString windowTitle() const;
    QString errorTitle() const { return m_error.title; }
    QString errorMessage() const { return m_error.message; }
    KestrovaAppState* app() const { return m_app; }
    ServiceRegistry* registry() const { return m_registry; }
    int attempts() const { return m_attempts; }

    // The route-change observer the root's router reports to (tests use their own).
    void setRouteObserver(RouteChangeObserver* observer) { m_observer = observer; }

    // The entry point and the action of both "Réessayer" buttons.
    QCoro::Task<void> mainTask();
    Q_INVOKABLE void main();

    // Steps 1 to 13; handles its own failures by showing the error window.
    QCoro::Task<void> _initializeApp();

    // The fallback window (main's own handler).
    void showFallback(std::exception_ptr error);

signals:
    void changed();
    // The application root is in place (after step 13).
    void started();
    void failed();

private:
    void setPhase(const QString& phase);
    void tearDown();

    StartupPlatform m_platform;
    QString m_phase = QStringLiteral("loading");
    StartupErrorText m_error;
    QPointer<KestrovaAppState> m_app;
    QPointer<ServiceRegistry> m_registry;
    RouteChangeObserver* m_observer;
    int m_attempts = 0;
    std::shared_ptr<bool> m_alive;
};

} // namespace kestrova
