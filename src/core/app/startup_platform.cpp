// The real platform behind start-up (kept apart so tests link without it).
#include "navigation/routes.h"
#include "app/kestrova_app.h"
#include "services/service_registry.h"
#include "app/startup.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "services/discord_service.h"

#include <QSslSocket>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>

namespace kestrova {

namespace {
// Setting up TLS the first time loads the TLS plugin and library, which takes a while:
// that happens once, on a worker thread, so the window keeps drawing meanwhile.
QFuture<void> tlsReady()
{
    static const QFuture<void> ready = QtConcurrent::run([] { QSslSocket::supportsSsl(); });
    return ready;
}
} // namespace

void prepareTls() { (void)tlsReady(); }

QCoro::Task<std::shared_ptr<HttpClient>> createIOClient()
{
    co_await tlsReady();
    // A fresh client with default settings; certificates are validated normally.
    co_return QtHttpClient::createDefault();
}

StartupPlatform StartupPlatform::defaults()
{
    StartupPlatform p;
    p.createIOClient = []() { return kestrova::createIOClient(); };
    p.preferenceStore = []() -> QCoro::Task<std::shared_ptr<PreferenceStore>> {
        // One preference store per process, like the platform's shared instance.
        static std::shared_ptr<PreferenceStore> store = std::make_shared<JsonFilePreferenceStore>();
        co_return std::shared_ptr<PreferenceStore>(store);
    };
    p.secretStore = []() { return std::make_shared<KeychainSecretStore>(); };
    p.initializeDiscord = []() { DiscordService::initializeDiscord(); };
    p.setPreferredOrientations = []() -> QCoro::Task<void> {
        // A desktop window has no orientation to lock; the request succeeds.
        co_return;
    };
    p.initializePresence = []() -> QCoro::Task<void> {
        DiscordService::setReaderModeRegistrar([](std::function<void(bool)> listener) {
            RouteChangeObserver::instance().addListener(RouteChangeObserver::makeListener(std::move(listener)));
        });
        co_await DiscordService::initialize();
    };
    return p;
}

} // namespace kestrova
