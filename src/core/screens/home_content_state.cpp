/*
 * Drives the home page's catalogue grid. It loads the catalogue through a CatalogueSource and
 * keeps the full and recent lists as IndexedLists. Changes to the lists, the search query or a
 * filter run refilter, which hands the FilterResult to the MangaListModel before changed() is
 * emitted. Start-up needs both componentComplete and a registry; start then registers a route
 * listener that pauses the page while the reader is shown, and the first load and the update check
 * run after a delay. dispose removes the listener, stops the timers and detaches from the shell;
 * the destructor also calls it.
 */
#include "home_content_state.h"

#include "catalogue/grid_layout.h"
#include "catalogue/manga_value.h"
#include "catalogue/random_pick.h"
#include "catalogue/update_check.h"
#include "platform/build_config.h"
#include "platform/log.h"
#include "screens/home_screen_state.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/connectivity_service.h"
#include "services/storage_service.h"
#include "services/version_service.h"

namespace kestrova {

// Both lists start empty, so m_all->mangas can be read before any load. The random generator is
// seeded once per object.
HomeContentState::HomeContentState(QObject* parent)
    : QObject(parent), m_all(IndexedList::make({})), m_recent(IndexedList::make({})),
      _random(QRandomGenerator::securelySeeded()), m_marks(new DownloadMarks(this)),
      m_grid(new MangaListModel(this))
{
    m_grid->setDownloadMarks(m_marks);
    connect(m_marks, &DownloadMarks::countChanged, this, &HomeContentState::downloadCountsChanged);
    connect(m_marks, &DownloadMarks::reset, this, &HomeContentState::downloadCountsChanged);
    // Whether the notice is slim depends on the list kept as well.
    connect(this, &HomeContentState::changed, this, &HomeContentState::connectivityChanged);
    m_searchDebounce.setSingleShot(true);
    m_searchDebounce.setInterval(kSearchDelayMs);
    // The search is dropped when the page is unmounted or paused in the reader.
    connect(&m_searchDebounce, &QTimer::timeout, this, [this] {
        if (!m_mounted || _isPaused)
            return;
        const QString query = m_pendingQuery;
        // The filter compares against the lowered query, while the log keeps the typed form.
        _searchQuery = query.toLower();
        logLine(QStringLiteral("🔍 Recherche: \"") + query + QStringLiteral("\""));
        refilter();
        emit changed();
    });
    m_startDelay.setSingleShot(true);
    m_startDelay.setInterval(kStartDelayMs);
    // The first load and the update check start together, and neither task is awaited.
    connect(&m_startDelay, &QTimer::timeout, this, [this] {
        if (!m_mounted)
            return;
        (void)_loadMangaData();
        (void)_checkForUpdatesAndNotify();
    });
    m_resumeDelay.setSingleShot(true);
    m_resumeDelay.setInterval(kResumeDelayMs);
    // Reloads only if the page is still mounted and not back in the reader.
    connect(&m_resumeDelay, &QTimer::timeout, this, [this] {
        if (m_mounted && !_isPaused)
            (void)_loadMangaData();
    });
}

HomeContentState::~HomeContentState() { dispose(); }

void HomeContentState::setRegistry(ServiceRegistry* registry)
{
    if (registry == m_registry)
        return;
    // The old connections are dropped first, so signals from the previous registry's services stop
    // reaching this object.
    disconnect(m_connectivityConnection);
    disconnect(m_authConnection);
    m_registry = registry;
    if (ConnectivityService* c = registry ? registry->connectivityService() : nullptr)
        m_connectivityConnection =
            connect(c, &ConnectivityService::changed, this, &HomeContentState::connectivityChanged);
    m_marks->setQueue(registry ? registry->downloads() : nullptr);
    // The offline session shows the notice as well.
    if (AuthService* auth = registry ? registry->auth() : nullptr)
        m_authConnection = connect(auth, &AuthService::changed, this, &HomeContentState::connectivityChanged);
    emit registryChanged();
    emit connectivityChanged();
    // start() goes on only once componentComplete has also run, so whichever of the two comes last
    // starts the page.
    start();
}

// The router decides which observer start() registers with. Changing the router after start leaves
// the listener on m_registeredWith.
void HomeContentState::setRouter(AppRouter* router)
{
    if (router == m_router)
        return;
    m_router = router;
    emit registryChanged();
}

HomeScreenState* HomeContentState::shell() const { return m_shell; }

// The old shell is detached before the new one is attached, so the old shell no longer points to
// this object.
void HomeContentState::setShell(HomeScreenState* shell)
{
    if (shell == m_shell)
        return;
    if (m_shell)
        m_shell->detachHomeContent(this);
    m_shell = shell;
    if (m_shell)
        m_shell->attachHomeContent(this);
    emit registryChanged();
}

// Near-equal widths count as unchanged. The window width drives isNarrow and columns.
void HomeContentState::setWindowWidth(qreal width)
{
    if (qFuzzyCompare(width, m_windowWidth))
        return;
    m_windowWidth = width;
    emit layoutChanged();
}

bool HomeContentState::isNarrow() const { return !grid::isWide(m_windowWidth); }

int HomeContentState::columns() const { return grid::columnsFor(m_windowWidth); }

void HomeContentState::setGridWidth(qreal width)
{
    if (qFuzzyCompare(width, m_gridWidth))
        return;
    m_gridWidth = width;
    emit layoutChanged();
}

// Card size comes from the grid width split into columns() columns, and the number of columns
// follows the window width. The cell height adds the row spacing below each card.
qreal HomeContentState::cardWidth() const { return grid::cellSize(m_gridWidth, columns()).width(); }
qreal HomeContentState::cardHeight() const { return grid::cellSize(m_gridWidth, columns()).height(); }
qreal HomeContentState::cellWidth() const { return grid::cellPitch(m_gridWidth, columns()); }
qreal HomeContentState::cellHeight() const { return cardHeight() + grid::kRowSpacing; }

void HomeContentState::componentComplete()
{
    m_complete = true;
    start();
}

// An override comes first, then the router's observer, then the shared instance.
RouteChangeObserver* HomeContentState::observer() const
{
    if (m_observerOverride)
        return m_observerOverride;
    if (m_router)
        return m_router->observer();
    return &RouteChangeObserver::instance();
}

// Creation: the api taken once, the reader listener, and the first load and update check
// after the start delay.
void HomeContentState::start()
{
    // Runs at most once, and only after componentComplete with a registry set.
    if (m_started || !m_complete || !m_registry)
        return;
    m_started = true;
    m_mounted = true;
    // The api is taken once here. A later registry change finds m_started set and does not refresh
    // _apiService.
    _apiService = m_registry->api();
    QPointer<HomeContentState> self(this);
    // The listener holds a QPointer, so a call after destruction does nothing.
    m_listener = RouteChangeObserver::makeListener([self](bool inReader) {
        if (self)
            self->_handleReaderModeChange(inReader);
    });
    // The observer is remembered, so dispose removes the listener from that same observer even if
    // the router changes.
    m_registeredWith = observer();
    m_registeredWith->addListener(m_listener);
    m_startDelay.start();
}

// Afterwards m_mounted is false. When the destructor calls this again, m_registeredWith is already
// null, so the listener removal is skipped.
void HomeContentState::dispose()
{
    if (m_registeredWith && m_listener)
        m_registeredWith->removeListener(m_listener);
    m_registeredWith = nullptr;
    m_mounted = false;
    m_searchDebounce.stop();
    m_startDelay.stop();
    m_resumeDelay.stop();
    if (m_shell)
        m_shell->detachHomeContent(this);
}

// ---- what the page shows -----------------------------------------------------------------

QString HomeContentState::heading() const
{
    // The downloaded filter takes precedence in the wording and combines with the recent filter:
    // with both on, the heading is "Mises à jour récentes téléchargées".
    if (m_showDownloadedOnly)
        return _showRecentUpdatesOnly ? QStringLiteral("Mises à jour récentes téléchargées")
                                      : QStringLiteral("Mangas téléchargés");
    return _showRecentUpdatesOnly ? QStringLiteral("Mises à jour récentes") : QStringLiteral("Bibliothèque complète");
}

QString HomeContentState::filterToggleText() const
{
    // The toggle names the mode it switches to.
    return _showRecentUpdatesOnly ? QStringLiteral("Bibliothèque complète") : QStringLiteral("Mises à jour récentes");
}

QString HomeContentState::noResultsText() const
{
    // With the downloaded filter on, the text does not depend on the recent filter.
    if (m_showDownloadedOnly)
        return QStringLiteral("Aucun manga téléchargé");
    return _showRecentUpdatesOnly ? QStringLiteral("Aucune mise à jour dans les dernières 24h")
                                  : QStringLiteral("Aucun manga disponible");
}

namespace {
// Without a registry or a connectivity service, the status counts as online, so the notice then
// depends only on the offline session.
ConnectionStatus statusOf(const ServiceRegistry* registry)
{
    const ConnectivityService* c = registry ? registry->connectivityService() : nullptr;
    return c ? c->status() : ConnectionStatus::online;
}

bool offlineSession(const ServiceRegistry* registry)
{
    const AuthService* auth = registry ? registry->auth() : nullptr;
    return auth && auth->isOffline();
}
} // namespace

bool HomeContentState::showNotice() const
{
    return statusOf(m_registry) != ConnectionStatus::online || offlineSession(m_registry);
}

// The notice is slim when there is a full list to show under it, for example a cached catalogue
// while offline.
bool HomeContentState::noticeSlim() const { return showNotice() && !m_all->mangas.isEmpty(); }

// Only the offline status is titled as no connection; any other status that is not online is
// titled as an unreachable server.
bool HomeContentState::noticeOffline() const { return statusOf(m_registry) == ConnectionStatus::offline; }

QString HomeContentState::noticeTitle() const
{
    return noticeOffline() ? QStringLiteral("Pas de connexion Internet") : QStringLiteral("Serveur inaccessible");
}

QString HomeContentState::currentVersion() const
{
    const VersionService* v = m_registry ? m_registry->versionService() : nullptr;
    // Without a version service, the build configuration's version is shown.
    return v ? v->currentVersion() : BuildConfig::instance().version;
}

QString HomeContentState::latestVersion() const
{
    const VersionService* v = m_registry ? m_registry->versionService() : nullptr;
    return v ? v->latestVersionText() : QString();
}

// ---- loading -------------------------------------------------------------------------------

QCoro::Task<void> HomeContentState::_loadMangaData()
{
    // An injected m_source is used as it is. Otherwise a source backed by the services is built
    // for each load from the current api and storage; without a registry either, a null source is
    // passed.
    std::shared_ptr<CatalogueSource> source = m_source;
    if (!source && m_registry)
        source = std::make_shared<ServiceCatalogueSource>(m_registry->api(), m_registry->storage());
    return loadCatalogue(this, this, source);
}

void HomeContentState::setLoading(bool loading)
{
    if (loading == _isLoading)
        return;
    _isLoading = loading;
    emit changed();
}

// Cached works replace the full list and end the loading state, while m_recent keeps what it held.
void HomeContentState::showCached(QList<Manga> cached)
{
    m_all = IndexedList::make(std::move(cached));
    _isLoading = false;
    refilter();
    emit changed();
}

// No refilter or signal here; the ids take effect at the next refilter, such as the one apply
// runs.
void HomeContentState::setRecentIds(QSet<QString> ids) { _recentMangaIds = std::move(ids); }

void HomeContentState::apply(QList<Manga> all, QList<Manga> recent)
{
    m_all = IndexedList::make(std::move(all));
    m_recent = IndexedList::make(std::move(recent));
    _isLoading = false;
    refilter();
    emit changed();
}

// The lists already held stay as they are. refilter runs and a three-second error message is
// requested.
void HomeContentState::showLoadError(QString message)
{
    _isLoading = false;
    refilter();
    emit changed();
    emit messageRequested(message, QStringLiteral("error"), 3000);
}

// ---- reader mode -----------------------------------------------------------------------

void HomeContentState::_handleReaderModeChange(bool inReader)
{
    // Reader changes reported after dispose are ignored.
    if (!m_mounted)
        return;
    _isPaused = inReader;
    emit changed();
    logLine(QStringLiteral("🔄 État de pause: ") + (inReader ? QStringLiteral("true") : QStringLiteral("false"))
            + (inReader ? QStringLiteral(" (en mode lecture)") : QStringLiteral(" (navigation normale)")));
    // Leaving the reader with nothing loaded and no load running schedules a reload after the
    // resume delay.
    if (!inReader && m_all->mangas.isEmpty() && !_isLoading)
        m_resumeDelay.start();
}

// ---- filter and search ---------------------------------------------------------------

void HomeContentState::setRecentUpdatesFilter(bool value)
{
    // Setting the current value again neither refilters nor logs.
    if (value == _showRecentUpdatesOnly)
        return;
    _showRecentUpdatesOnly = value;
    refilter();
    emit changed();
    logLine(QStringLiteral("🔍 Filtre des mises à jour modifié: ") + (value ? QStringLiteral("true")
                                                                          : QStringLiteral("false")));
}

void HomeContentState::toggleRecentUpdatesFilter() { setRecentUpdatesFilter(!_showRecentUpdatesOnly); }

void HomeContentState::setDownloadedFilter(bool value)
{
    if (value == m_showDownloadedOnly)
        return;
    m_showDownloadedOnly = value;
    refilter();
    emit changed();
    logLine(QStringLiteral("🔍 Filtre des téléchargements modifié: ") + (value ? QStringLiteral("true")
                                                                           : QStringLiteral("false")));
}

// Connected to the marks' countChanged and reset signals in the constructor.
void HomeContentState::downloadCountsChanged()
{
    // Without the filter the grid's rows tell their own marks.
    if (!m_showDownloadedOnly)
        return;
    refilter();
    emit changed();
}

void HomeContentState::_performSearch(const QString& query)
{
    m_pendingQuery = query;
    m_searchDebounce.start(); // a pending search is replaced
}

QList<Manga> HomeContentState::_filterMangas(const QList<Manga>& list) const
{
    FilterInput input = filterInput();
    // When the list shares data with the full list, the existing IndexedList is reused instead of
    // building a new index.
    input.all = list.isSharedWith(m_all->mangas) ? m_all : IndexedList::make(list);
    return filterMangas(input).toList();
}

// The recent ids and download counts are passed by pointer into this object and its marks, so the
// input must not be used after them.
FilterInput HomeContentState::filterInput() const
{
    FilterInput input;
    input.all = m_all;
    input.recent = m_recent;
    input.recentIds = &_recentMangaIds;
    input.lowerQuery = _searchQuery;
    input.recentOnly = _showRecentUpdatesOnly;
    input.downloaded = &m_marks->counts();
    input.downloadedOnly = m_showDownloadedOnly;
    return input;
}

// The number of recent works shown is only logged, and only when there are rows.
void HomeContentState::refilter()
{
    const FilterInput input = filterInput();
    FilterResult result = filterMangas(input);
    if (!result.rows.isEmpty()) {
        qsizetype recent = 0;
        for (qsizetype i = 0; i < result.size(); ++i)
            if (_recentMangaIds.contains(result.at(i).id))
                ++recent;
        logLine(QStringLiteral("📊 Mangas récents affichés: ") + QString::number(recent) + QStringLiteral("/")
                + QString::number(result.size()));
    }
    m_grid->setRecentIds(_recentMangaIds);
    m_grid->setResult(std::move(result));
}

bool HomeContentState::isRecentlyUpdated(const QString& id) const
{
    return !_recentMangaIds.isEmpty() && _recentMangaIds.contains(id);
}

// ---- random pick ---------------------------------------------------------------------

void HomeContentState::showRandomManga()
{
    // Focus is cleared before the pick and again after a details request. The pick's message is
    // shown whether or not a work was found.
    emit focusClearRequested();
    const RandomPick pick = pickRandomManga(m_all->mangas, _random);
    if (pick.manga) {
        emit mangaDetailsRequested(mangaToVariant(*pick.manga));
        emit focusClearRequested();
    }
    emit messageRequested(pick.message, QStringLiteral("primary"), 2000);
}

// ---- update check and download page ------------------------------------------------

QCoro::Task<void> HomeContentState::_checkForUpdatesAndNotify()
{
    QPointer<HomeContentState> self(this);
    QPointer<ServiceRegistry> registry = m_registry;
    // Lets checkForUpdates see that the page was destroyed or disposed during its waits.
    const std::function<bool()> mounted = [self] { return self && self->m_mounted; };
    const UpdateCheckOutcome outcome = co_await checkForUpdates(
        registry ? registry->auth() : nullptr, registry ? registry->versionService() : nullptr, mounted);
    // The dialog is requested only if this object still exists after the await.
    if (outcome == UpdateCheckOutcome::ShowDialog && self) {
        emit self->changed(); // the latest version is known now
        emit self->updateDialogRequested();
    }
}

// The error text filled in by openDownloadPage is not shown; only the kind of result chooses the
// message, and nothing is shown once the page is unmounted.
void HomeContentState::_openDownloadPage()
{
    QString error;
    const DownloadPageResult result = openDownloadPage(downloadPageUrl(BuildConfig::instance()), urlOpener(), &error);
    if (!m_mounted)
        return;
    if (result == DownloadPageResult::CannotOpen)
        emit messageRequested(QStringLiteral("Impossible d'ouvrir le lien de téléchargement"), QStringLiteral("error"),
                              4000);
    else if (result == DownloadPageResult::Failed)
        emit messageRequested(QStringLiteral("Erreur lors de l'ouverture du lien"), QStringLiteral("error"), 4000);
}

void HomeContentState::retry()
{
    // A connectivity check starts in both cases.
    checkConnectivitySoon();
    AuthService* auth = m_registry ? m_registry->auth() : nullptr;
    if (auth && auth->isOffline()) {
        // The offline session: the service may be back, ask it about the kept token (an
        // acceptance reloads the catalogue); still no answer -> say so, the kept list stays.
        [](QPointer<HomeContentState> self, QPointer<AuthService> auth) -> QCoro::Task<void> {
            // The auth QPointer lives in the coroutine frame, so it is checked again after the
            // await.
            co_await auth->verifyOnReturn();
            if (self && auth && auth->isOffline())
                emit self->messageRequested(offlineText(), QStringLiteral("error"), 3000);
        }(this, auth);
        return;
    }
    (void)_loadMangaData();
}

void HomeContentState::serviceUnavailable()
{
    // Nothing is checked once the page is unmounted.
    if (m_mounted)
        checkConnectivitySoon();
}

// The check runs as a coroutine that is not awaited; a std::exception from it is logged rather
// than passed to the caller.
void HomeContentState::checkConnectivitySoon()
{
    if (ConnectivityService* c = m_registry ? m_registry->connectivityService() : nullptr) {
        [](ConnectivityService* c) -> QCoro::Task<void> {
            try {
                co_await c->checkConnectivity();
            } catch (const std::exception& e) {
                logLine(QStringLiteral("Erreur lors de la vérification de la connectivité: ") + errorText(e));
            }
        }(c);
    }
}

} // namespace kestrova
