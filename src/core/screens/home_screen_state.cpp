/*
 * Keeps the home shell's state: it follows the router's shell page to set pageName and
 * catalogueLive, and passes the app bar's search, random pick and recent-updates toggle to the
 * catalogue page. Those calls reach the page only while it is attached, mounted and the route's
 * page is "home". The shell re-emits the auth service's changes as authChanged, and reloads the
 * attached page's catalogue when progress sync reports it has resumed. firstDisplay runs its
 * start-up work once, and only after a registry is set.
 */
#include "home_screen_state.h"

#include "catalogue/grid_layout.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "screens/home_content_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/connectivity_service.h"
#include "services/progress_sync.h"

namespace kestrova {

HomeScreenState::HomeScreenState(QObject* parent) : QObject(parent), m_search(new SearchBoxState(this))
{
    // The search box's search signal ends in globalSearch, so a query reaches the catalogue only
    // while that page is shown.
    connect(m_search, &SearchBoxState::search, this, &HomeScreenState::globalSearch);
}

HomeScreenState::~HomeScreenState() { m_search->dispose(); }

void HomeScreenState::setRegistry(ServiceRegistry* registry)
{
    if (registry == m_registry)
        return;
    // Drop the old registry's connections first, so a former auth or sync service no longer
    // reaches this shell.
    disconnect(m_authConnection);
    disconnect(m_resumedConnection);
    m_registry = registry;
    if (AuthService* auth = registry ? registry->auth() : nullptr)
        m_authConnection = connect(auth, &AuthService::changed, this, &HomeScreenState::authChanged);
    // Back online: the catalogue shown is the kept one, load the service's.
    if (ProgressSync* sync = registry ? registry->progressSync() : nullptr)
        m_resumedConnection = connect(sync, &ProgressSync::resumed, this, [this] {
            // The reload runs only when a catalogue page is attached; its task is started and not
            // awaited.
            if (m_homeContent)
                (void)m_homeContent->_loadMangaData();
        });
    emit registryChanged();
    // authLoading and offline read the new registry's auth service, so they are announced even
    // without an auth change.
    emit authChanged();
}

void HomeScreenState::setRouter(AppRouter* router)
{
    if (router == m_router)
        return;
    disconnect(m_routerConnection);
    m_router = router;
    if (router)
        m_routerConnection = connect(router, &AppRouter::locationChanged, this, &HomeScreenState::updatePages);
    emit registryChanged();
    m_catalogueLive = false; // a shell opened on the details page has no catalogue under it
    updatePages();
}

void HomeScreenState::updatePages()
{
    // Any other name, such as the empty one when no router is set, is treated as "home".
    static const QStringList known{QStringLiteral("home"), QStringLiteral("mangaDetails"),
                                   QStringLiteral("bookmarks"), QStringLiteral("history"),
                                   QStringLiteral("downloads"), QStringLiteral("settings")};
    QString name = m_router ? m_router->shellPage().value(QStringLiteral("name")).toString() : QString();
    if (!known.contains(name))
        name = QStringLiteral("home");
    // "home" makes the catalogue live; "mangaDetails" keeps the previous state; any other page
    // ends it. For example, home then mangaDetails stays live, while bookmarks then mangaDetails
    // does not.
    bool live = m_catalogueLive;
    if (name == QLatin1String("home"))
        live = true;
    else if (name != QLatin1String("mangaDetails"))
        live = false; // another page of the shell: the next visit builds a new catalogue page
    // Emit only when the page name or the liveness actually changed.
    if (name == m_pageName && live == m_catalogueLive)
        return;
    m_pageName = name;
    m_catalogueLive = live;
    emit pagesChanged();
}

void HomeScreenState::setWindowWidth(qreal width)
{
    if (qFuzzyCompare(width, m_windowWidth))
        return;
    m_windowWidth = width;
    emit layoutChanged();
}

bool HomeScreenState::isWide() const { return grid::isWide(m_windowWidth); }

QString HomeScreenState::filterTooltip() const
{
    return _showRecentUpdatesOnly ? QStringLiteral("Afficher toute la bibliothèque")
                                  : QStringLiteral("Afficher uniquement les mises à jour récentes");
}

bool HomeScreenState::authLoading() const
{
    const AuthService* auth = m_registry ? m_registry->auth() : nullptr;
    return auth && auth->isLoading();
}

QString HomeScreenState::routeOf(int index)
{
    switch (index) {
    // Settings is index 3 and downloads is index 4, which matches the order of destinations()
    // below.
    case 0: return QStringLiteral("/home");
    case 1: return QStringLiteral("/bookmarks");
    case 2: return QStringLiteral("/history");
    case 3: return QStringLiteral("/settings");
    case 4: return QStringLiteral("/downloads");
    default: return QString();
    }
}

QVariantList HomeScreenState::destinations() const
{
    auto entry = [](const char* label, const char* icon, const char* selectedIcon, int index) {
        return QVariantMap{{QStringLiteral("label"), QString::fromUtf8(label)},
                           {QStringLiteral("icon"), QString::fromLatin1(icon)},
                           {QStringLiteral("selectedIcon"), QString::fromLatin1(selectedIcon)},
                           {QStringLiteral("route"), routeOf(index)}};
    };
    // Each entry's route comes from routeOf with its position, so the list order and the index
    // mapping must stay in step.
    return {entry("Accueil", "home", "home", 0), entry("Favoris", "bookmark_border", "bookmark", 1),
            entry("Historique", "history", "history", 2), entry("Paramètres", "settings", "settings", 3),
            entry("Téléchargements", "file_download", "file_download", 4)};
}

HomeContentState* HomeScreenState::homeContent() const { return m_homeContent; }

void HomeScreenState::attachHomeContent(HomeContentState* content)
{
    if (m_homeContent == content)
        return;
    m_homeContent = content;
    // A new catalogue page starts with no search: the fields must not show an old text.
    m_search->reset();
    emit homeContentChanged();
}

void HomeScreenState::detachHomeContent(HomeContentState* content)
{
    // Only the attached page can detach itself, so an old page leaving after a new one has
    // attached does not clear the new one.
    if (m_homeContent != content)
        return;
    m_homeContent = nullptr;
    emit homeContentChanged();
}

HomeContentState* HomeScreenState::shownHomeContent() const
{
    // The page must be both attached and mounted.
    if (!m_homeContent || !m_homeContent->isMounted())
        return nullptr;
    // A page on its way out is not the catalogue any more.
    if (m_router && m_router->shellPage().value(QStringLiteral("name")).toString() != QLatin1String("home"))
        return nullptr;
    return m_homeContent;
}

void HomeScreenState::_onItemTapped(int index)
{
    // The selected index is stored and announced even for an index that has no route; navigation
    // is requested only when a route exists.
    _selectedIndex = index;
    emit changed();
    const QString route = routeOf(index);
    if (!route.isEmpty())
        emit navigationRequested(route);
}

void HomeScreenState::_toggleRecentUpdatesFilter()
{
    const auto text = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    logLine(QStringLiteral("🔍 Toggle filtre récents: état actuel = ") + text(_showRecentUpdatesOnly));
    // The shell's flag is flipped and announced before any page is looked up, so it changes even
    // when no catalogue page receives it.
    _showRecentUpdatesOnly = !_showRecentUpdatesOnly;
    emit changed();
    logLine(QStringLiteral("🔍 Nouvel état du filtre: ") + text(_showRecentUpdatesOnly));
    if (!m_router) {
        logLine(QStringLiteral("⚠️ Contexte du navigateur indisponible"));
        return;
    }
    if (HomeContentState* content = shownHomeContent()) {
        content->setRecentUpdatesFilter(_showRecentUpdatesOnly);
        logLine(QStringLiteral("🔍 HomeContent trouvé, filtre mis à jour"));
        return;
    }
    logLine(QStringLiteral("⚠️ Impossible de trouver HomeContent dans l'arbre de widgets"));
}

void HomeScreenState::globalSearch(const QString& query)
{
    if (HomeContentState* content = shownHomeContent())
        content->_performSearch(query);
}

void HomeScreenState::randomPick()
{
    // Without a router nothing happens, and no message is shown.
    if (!m_router)
        return;
    if (HomeContentState* content = shownHomeContent()) {
        content->showRandomManga();
        return;
    }
    // Any other page: the user is told that the random pick is not available here.
    emit messageRequested(QStringLiteral("Impossible de trouver la fonction de scan aléatoire"),
                          QStringLiteral("primary"), 2000);
}

bool HomeScreenState::offline() const
{
    const AuthService* auth = m_registry ? m_registry->auth() : nullptr;
    return auth && auth->isOffline();
}

void HomeScreenState::retryOnline()
{
    if (!m_registry)
        return;
    // The connectivity check is started and not awaited; its failure is only logged inside the
    // coroutine.
    if (ConnectivityService* c = m_registry->connectivityService()) {
        [](ConnectivityService* c) -> QCoro::Task<void> {
            try {
                co_await c->checkConnectivity();
            } catch (const std::exception& e) {
                logLine(QStringLiteral("Erreur lors de la vérification de la connectivité: ") + errorText(e));
            }
        }(c);
    }
    AuthService* auth = m_registry->auth();
    // The token check is needed only while the session is offline.
    if (!auth || !auth->isOffline())
        return;
    // Both pointers are guarded, since the shell or the auth service may be gone once
    // verifyOnReturn resumes; the message is shown only if the session is still offline.
    [](QPointer<HomeScreenState> self, QPointer<AuthService> auth) -> QCoro::Task<void> {
        co_await auth->verifyOnReturn();
        if (self && auth && auth->isOffline())
            emit self->messageRequested(HomeContentState::offlineText(), QStringLiteral("error"), 3000);
    }(this, auth);
}

void HomeScreenState::firstDisplay()
{
    // A call made before a registry is set does nothing and leaves the flag clear, so a later call
    // can still run the start-up.
    if (m_firstDisplayDone || !m_registry)
        return;
    m_firstDisplayDone = true;
    // The connectivity service is given the API service before authentication starts.
    if (ConnectivityService* c = m_registry->connectivityService())
        c->setApiService(m_registry->api());
    if (AuthService* auth = m_registry->auth())
        (void)auth->init(); // not awaited: the shell follows its notifications
}

} // namespace kestrova
