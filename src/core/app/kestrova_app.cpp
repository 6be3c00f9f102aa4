/*
 * Builds the root state of the running application and keeps it current. The constructor wires
 * three things: a router whose guard reads the registry's auth service each time it is asked, a
 * watch on auth changes that sends the router back through its guard when an offline session ends
 * signed out, and a settings connection that calls build() again. build() takes the theme from the
 * settings' themeIndex, counts builds and emits rebuilt, which both notifying QML properties use.
 * The theme layer is made after the first build because it copies the picked theme.
 */
#include "kestrova_app.h"

#include "services/service_registry.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "services/auth_service.h"

namespace kestrova {

KestrovaAppState::KestrovaAppState(ServiceRegistry* registry, QObject* settings, RouteChangeObserver* observer,
                                   QObject* parent)
    : QObject(parent), m_registry(registry), m_settings(settings ? settings : (registry ? registry->settings() : nullptr))
{
    // A QPointer, because the router keeps this lambda: if the registry is destroyed, the guard
    // reports the default AuthState instead of reading a dangling pointer.
    QPointer<ServiceRegistry> reg(registry);
    m_router = new AppRouter(
        [reg]() {
            AppRouter::AuthState s;
            if (reg && reg->auth()) {
                s.busy = reg->auth()->isLoading();
                s.authenticated = reg->auth()->isAuthenticated();
                s.offline = reg->auth()->isOffline();
            }
            return s;
        },
        observer, this);
    if (AuthService* auth = registry ? registry->auth() : nullptr) {
        // The offline session ended with the kept token refused: back to the sign-in
        // screen (the guard decides from the current location).
        m_wasOffline = auth->isOffline();
        connect(auth, &AuthService::changed, this, [this, auth] {
            // Only the change from offline to the end state counts: m_wasOffline true, then
            // offline false, authenticated false and loading false re-runs the guard on the
            // current location, which then leads to sign-in.
            const bool endedSignedOut =
                m_wasOffline && !auth->isOffline() && !auth->isAuthenticated() && !auth->isLoading();
            // Updated on every notification, so a later change while already online and signed out
            // does not navigate again.
            m_wasOffline = auth->isOffline();
            if (endedSignedOut && m_router->isStarted()) {
                logLine(QStringLiteral("🔑 Session hors ligne refusée par le service, retour à la connexion"));
                m_router->go(m_router->location());
            }
        });
    }
    if (m_settings)
        connect(m_settings, SIGNAL(changed()), this, SLOT(_onSettingsChanged()));
    build();
    std::shared_ptr<PreferenceStore> prefs = registry ? registry->preferences() : nullptr;
    if (!prefs)
        prefs = std::make_shared<MemoryPreferenceStore>();
    // The theme layer's slots are filled from the first build only.
    m_themeLayer = new ThemeLayer(prefs, AppTheme::lightTheme(), *m_picked, ThemeMode::Dark, this);
}

KestrovaAppState::~KestrovaAppState() = default;

void KestrovaAppState::_onSettingsChanged() { build(); }

void KestrovaAppState::build()
{
    // With no settings object, index 0 is used.
    const qint64 index = m_settings ? m_settings->property("themeIndex").toLongLong() : 0;
    m_picked = &AppTheme::themeForIndex(index);
    logLine(QStringLiteral("🎨 Reconstruction de l'app avec thème: ") + AppTheme::themeName(index));
    ++m_buildCount;
    emit rebuilt();
}

} // namespace kestrova
