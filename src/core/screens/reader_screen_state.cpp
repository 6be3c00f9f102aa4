#include "reader_screen_state.h"

#include "platform/errors.h"
#include "html/document.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"
#include "reader/chapter_navigation.h"
#include "reader/reader_input.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/discord_service.h"
#include "services/service_registry.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace kestrova {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Thrown inside a load when the state object went away while the load waited.
struct LoadAbandoned {};

// Closes a load's client (its running requests end) and says so.
void closeClient(std::shared_ptr<HttpClient>& client)
{
    try {
        client.reset();
        logLine(QStringLiteral("🔄 Client HTTP fermé"));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ Erreur lors de la fermeture du client HTTP: ") + errorText(e));
    }
}

// A store that does not own: for callers that keep the store alive themselves.
std::shared_ptr<PreferenceStore> unowned(PreferenceStore& store)
{
    return std::shared_ptr<PreferenceStore>(std::shared_ptr<void>(), &store);
}

} // namespace

// ---- construction -------------------------------------------------------------------

ReaderScreenState::ReaderScreenState(QObject* parent) : ReaderScreenState(Dependencies{}, parent) {}

ReaderScreenState::ReaderScreenState(Dependencies d, QObject* parent)
    : QObject(parent), m_api(d.api), m_auth(d.auth), m_imageCache(d.imageCache ? d.imageCache : ImageCache::instance()),
      m_preferences(std::move(d.preferences)), m_progressServices(std::move(d.progressServices)), m_clock(d.clock),
      m_config(d.config.apiBase.isEmpty() ? BuildConfig::instance() : std::move(d.config)),
      m_clientFactory(d.clientFactory ? std::move(d.clientFactory) : defaultClientFactory(m_config)),
      m_draft(std::make_unique<ReaderSettingsDraft>())
{
    m_display = std::make_unique<PageDisplay>(m_imageCache);
    // Handed to QML through properties: they stay C++'s.
    for (QObject* o : std::initializer_list<QObject*>{m_display.get(), m_display->scroll(), m_display->verticalItems(),
                                                      m_display->pageItems(), m_draft.get()})
        QQmlEngine::setObjectOwnership(o, QQmlEngine::CppOwnership);
    wire();
    connect(this, &ReaderScreenState::changed, this, &ReaderScreenState::syncDisplay);
}

ReaderScreenState::ReaderScreenState(ApiService& api, ImageCache& imageCache, BuildConfig config,
                                     HttpClientFactory clientFactory, QObject* parent)
    : ReaderScreenState(Dependencies{&api, nullptr, &imageCache, {}, {}, nullptr, std::move(config),
                                     std::move(clientFactory)},
                        parent)
{
}

ReaderScreenState::~ReaderScreenState()
{
    // Without dispose (a test dropping the object): timers stop, nothing is saved.
    if (m_tracker)
        m_tracker->cancelProgressTimer();
    disconnect(this, &ReaderScreenState::changed, this, &ReaderScreenState::syncDisplay);
}

ReaderScreenState::HttpClientFactory ReaderScreenState::defaultClientFactory(const BuildConfig& config)
{
    const HttpClientOptions options = HttpClientOptions::fromConfig(config);
    return [options]() -> std::shared_ptr<HttpClient> { return std::make_shared<QtHttpClient>(options); };
}

void ReaderScreenState::wire()
{
    if (!m_preferences && m_api)
        m_preferences = unowned(m_api->preferences());
    std::shared_ptr<ProgressServices> services =
        m_progressServices ? m_progressServices : makeProgressServices(m_api, m_auth.data());
    TimerClock& clock = m_clock ? *m_clock : TimerClock::instance();
    m_tracker = std::make_unique<ProgressTracker>(static_cast<ProgressHost&>(*this), std::move(services), m_preferences, clock, m_display->scroll());
}

void ReaderScreenState::setRegistry(ServiceRegistry* registry)
{
    if (m_registry == registry)
        return;
    m_registry = registry;
    if (registry && !m_started) {
        m_api = registry->api();
        m_auth = registry->auth();
        if (registry->preferences())
            m_preferences = registry->preferences();
        m_progressServices.reset();
        wire();
    }
    emit changed();
}

void ReaderScreenState::setWindow(QObject* window)
{
    if (m_window == window)
        return;
    m_window = window;
    emit changed();
}

// ---- fields ---------------------------------------------------------------------------

QStringList ReaderScreenState::pageUrls() const
{
    QStringList urls;
    urls.reserve(_pages.size());
    for (const MangaPageImage& page : _pages)
        urls.append(page.src());
    return urls;
}

bool ReaderScreenState::isVertical() const { return _readingDirection == reader::kVertical; }

QString ReaderScreenState::loadingText() const
{
    return QStringLiteral("Chargement du chapitre ") + QString::number(_currentChapter) + QStringLiteral("...");
}

QString ReaderScreenState::errorViewText() const { return QStringLiteral("Erreur: ") + _errorMessage; }

QString ReaderScreenState::pageCounterText() const
{
    return QString::number(_currentPage + 1) + QLatin1Char('/') + QString::number(_totalPages);
}

int ReaderScreenState::scrollbarThickness() const { return reader::scrollbarThickness(_windowWidth); }

bool ReaderScreenState::stopsAtEnds() const
{
    return reader::scrollPhysics(_windowWidth, _smoothScrolling) == reader::ScrollPhysics::Clamp;
}

double ReaderScreenState::zoomMinimum() const { return reader::zoomLimits(_pageSize).minimum; }
double ReaderScreenState::zoomMaximum() const { return reader::zoomLimits(_pageSize).maximum; }

reader::ReaderPreferences ReaderScreenState::preferences() const
{
    return {_readingDirection, _pageSize, _zoomLevel, _showPageNumbers, _smoothScrolling};
}

void ReaderScreenState::setMangaSlug(const QString& slug)
{
    if (_mangaSlug == slug)
        return;
    _mangaSlug = slug;
    emit changed();
}

void ReaderScreenState::setCurrentChapter(int chapter)
{
    if (_currentChapter == chapter)
        return;
    _currentChapter = chapter;
    emit changed();
}

void ReaderScreenState::setMounted(bool mounted)
{
    if (_mounted == mounted)
        return;
    _mounted = mounted;
    emit changed();
}

void ReaderScreenState::setWindowWidth(double width)
{
    if (_windowWidth == width)
        return;
    _windowWidth = width;
    emit changed();
}

void ReaderScreenState::setWindowHeight(double height)
{
    if (_windowHeight == height)
        return;
    _windowHeight = height;
    emit changed();
}

void ReaderScreenState::setDevicePixelRatio(double ratio)
{
    if (_devicePixelRatio == ratio || !(ratio > 0))
        return;
    _devicePixelRatio = ratio;
    emit changed();
}

void ReaderScreenState::setFullScreen(bool on)
{
    if (m_fullScreen == on)
        return;
    m_fullScreen = on;
    emit changed();
}

void ReaderScreenState::setIsChangingChapter(bool changing)
{
    if (_isChangingChapter == changing)
        return;
    _isChangingChapter = changing;
    emit changed();
}

void ReaderScreenState::setHasNextChapter(bool hasNext)
{
    if (_hasNextChapter == hasNext)
        return;
    _hasNextChapter = hasNext;
    emit changed();
}

void ReaderScreenState::syncDisplay()
{
    if (!m_display || m_disposed)
        return;
    PageDisplay::Settings s;
    s.readingDirection = _readingDirection;
    s.pageSize = _pageSize;
    s.showPageNumbers = _showPageNumbers;
    s.windowWidth = std::max(0.0, _windowWidth);
    s.windowHeight = std::max(0.0, _windowHeight);
    s.devicePixelRatio = _devicePixelRatio;
    m_display->setSettings(s);
    const QStringList urls = pageUrls();
    if (urls != m_displayedUrls) {
        m_displayedUrls = urls;
        m_display->setPages(urls);
    }
    m_display->setCurrentPage(_currentPage);
}

void ReaderScreenState::showMessage(const QString& text, const QString& kind, int durationMs)
{
    emit messageRequested(text, kind, durationMs);
}

// ---- progress host ---------------------------------------------------------------------

ReadingPosition ReaderScreenState::readingPosition() const
{
    ReadingPosition p;
    p.slug = _mangaSlug;
    p.chapter = _currentChapter;
    p.page = _currentPage;
    p.totalPages = _totalPages;
    p.pageCount = int(_pages.size());
    p.direction = _readingDirection;
    p.isLoading = _isLoading;
    p.manga = _mangaData;
    return p;
}

void ReaderScreenState::setCurrentPageFromProgress(int page)
{
    // The paged reader never shows an index outside the chapter's pages.
    if (!isVertical() && _totalPages > 0)
        page = std::clamp(page, 0, _totalPages - 1);
    if (_currentPage == page)
        return;
    _currentPage = page;
    emit changed();
}

int ReaderScreenState::pageAfterLoad() const
{
    // Paged reading resumes where the restore (or the user) left it; the vertical reader
    // starts at index 0 and follows the scroll offset.
    if (isVertical() || _totalPages <= 0)
        return 0;
    return std::clamp(_currentPage, 0, _totalPages - 1);
}

// ---- start-up and leaving ----------------------------------------------------------------

void ReaderScreenState::start()
{
    if (m_started || m_disposed)
        return;
    m_started = true;
    _initialScrollApplied = false;
    _clearImageCache();
    _initializeReader();
    m_scrollListener = connect(m_display->scroll(), &ScrollController::scrolled, this,
                               &ReaderScreenState::_handleScrollWithThrottle);
}

QCoro::Task<void> ReaderScreenState::_initializeReader()
{
    const QPointer<ReaderScreenState> self(this);
    co_await _loadUserSettings();
    if (!self)
        co_return;
    co_await _loadChapter();
    if (!self || m_disposed)
        co_return;
    _startProgressTracking();
}

void ReaderScreenState::_navigateBack()
{
    if (!_isLoading && !_hasError)
        _saveReadingProgress();
    QTimer::singleShot(0, this, [this] { _clearReaderResources(); });
    emit navigationRequested(QStringLiteral("/home"));
}

QCoro::Task<void> ReaderScreenState::_clearReaderResources()
{
    m_tracker->cancelProgressTimer();
    _pages.clear();
    _clearImageCache();
    if (m_imageCache)
        m_imageCache->clearMemory();
    co_return;
}

void ReaderScreenState::scheduleAfterNextFrame(std::function<void()> call)
{
    if (auto* window = qobject_cast<QQuickWindow*>(m_window.data())) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(window, &QQuickWindow::frameSwapped, window, [connection, call] {
            QObject::disconnect(*connection);
            call();
        });
        window->update();
        return;
    }
    QTimer::singleShot(0, [call] { call(); });
}

void ReaderScreenState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true; // the screen is closed: the final save starts no sync of its own

    // 1. Final save and forced sync.
    if (!_isLoading) {
        logLine(QStringLiteral("📖 Sauvegarde finale de la progression avant de quitter"));
        _saveReadingProgress();
        const std::shared_ptr<ProgressServices> services =
            m_progressServices ? m_progressServices : makeProgressServices(m_api, m_auth.data());
        if (m_tracker->lastProgressData() && services->isAuthenticated())
            _forceSyncWithServer(*m_tracker->lastProgressData());
    }
    // 2-3. Timer, listener, controller.
    m_tracker->cancelProgressTimer();
    disconnect(m_scrollListener);
    m_display->scroll()->dispose();
    // 4. Pages and decoded images.
    _clearImageCache();
    _pages.clear();
    if (m_imageCache)
        m_imageCache->clearMemory();
    // 5. After the next frame, with the screen gone: a small memory cache until a reader
    // opens again.
    const QPointer<ReaderScreenState> self(this);
    const QPointer<ImageCache> cache(m_imageCache);
    const double width = _windowWidth;
    scheduleAfterNextFrame([self, cache, width] {
        if (self) {
            self->_clearImageCache();
            self->_pages = {};
        } else if (cache) {
            cache->clearMemory();
            cache->setMemoryMaxEntries(reader::memoryCacheEntries(width));
            logLine(QStringLiteral("🧹 Cache d'images nettoyé"));
        }
        if (cache)
            cache->setMemoryMaxEntries(20);
        logLine(QStringLiteral("🧹 Nettoyage de la mémoire effectué avec priorité élevée"));
    });
    // 6.
    logLine(QStringLiteral("🧹 Ressources du lecteur libérées"));
}

// ---- chapter loading -------------------------------------------------------------------

void ReaderScreenState::retryLoad() { _loadChapter(); }

QString ReaderScreenState::_normalizeImageUrl(const QString& url, const QString& chapterUrl) const
{
    return normalizeImageUrl(url, chapterUrl);
}

QCoro::Task<void> ReaderScreenState::prefetchPage(QPointer<ImageCache> cache, QString url)
{
    if (!cache)
        co_return;
    // Completes when the image is ready or has failed; a failed page shows its
    // own placeholder later, so the failure is not the load's.
    co_await cache->prefetch(QUrl(url), kPrefetchLimits);
}

void ReaderScreenState::_clearImageCache()
{
    if (m_imageCache) {
        m_imageCache->clearMemory();
        m_imageCache->setMemoryMaxEntries(reader::memoryCacheEntries(_windowWidth));
        try {
            for (const MangaPageImage& page : _pages)
                (void)m_imageCache->evict(QUrl(page.src())); // runs on by itself
        } catch (...) {
            // The first failure ends the evictions; the pages are dropped anyway.
        }
    }
    logLine(QStringLiteral("🧹 Cache d'images nettoyé"));
}

ExtractionHooks ReaderScreenState::extractionHooks()
{
    // Built outside the load's coroutine so that the closures hold their own copies.
    ExtractionHooks hooks;
    // A plain function handing out the cache's own task: prefetches that are not
    // awaited may outlive the load and this object.
    QPointer<ImageCache> cache(m_imageCache);
    hooks.prefetch = [cache](QString url) { return prefetchPage(cache, std::move(url)); };
    QPointer<ReaderScreenState> self(this);
    hooks.keepGoing = [self] { return self && self->_mounted; };
    return hooks;
}

QCoro::Task<void> ReaderScreenState::_loadReadingProgress()
{
    co_await m_tracker->loadReadingProgress();
}

QCoro::Task<void> ReaderScreenState::_loadChapter()
{
    // Every wait below may outlive this object (the screen is removed while a
    // request runs): after each one, `self` tells whether it is still there.
    const QPointer<ReaderScreenState> self(this);
    // Each load owns its flags: a newer load supersedes this one, which then ends
    // without changing anything.
    const quint64 generation = ++m_loadGeneration;
    m_activeLoad = generation;
    const auto ensureAlive = [&self, generation] {
        if (!self || self->m_loadGeneration != generation)
            throw LoadAbandoned{};
    };
    // No save until this chapter's place is restored; an older restore and its delayed
    // scroll jump end here.
    m_tracker->beginChapter();

    // 1-2. Forget the previous chapter; show the loading view.
    if (!_pages.isEmpty()) {
        _clearImageCache();
        _pages = {};
        emit changed();
    }
    _initialScrollApplied = false;
    _isLoading = true;
    _hasError = false;
    _errorMessage = QString();
    emit changed();

    std::shared_ptr<HttpClient> client;
    bool interrupted = false;
    try {
        const QString slug = _mangaSlug;
        const int chapter = _currentChapter;
        logLine(QStringLiteral("📚 Chargement du chapitre ") + QString::number(chapter) + QStringLiteral(" de ")
                + slug);

        client = m_clientFactory();

        if (!m_api)
            throw Error(QStringLiteral("Service indisponible"));
        Manga details = co_await m_api->getMangaDetails(slug);
        ensureAlive();
        _mangaData = std::move(details);

        if (_mangaData && _mangaData->chapterCount > 0 && chapter > _mangaData->chapterCount)
            throw MessageError(QStringLiteral("Ce chapitre n'existe pas. Ce manga ne contient que ")
                               + QString::number(_mangaData->chapterCount) + QStringLiteral(" chapitres."));

        const bool exists = co_await m_api->checkChapterExists(slug, chapter);
        ensureAlive();
        if (!exists)
            throw MessageError(QStringLiteral("Ce chapitre n'existe pas."));

        if (!_mangaData || _mangaData->chapterUrlPattern.isEmpty())
            throw MessageError(QStringLiteral("URL pattern non trouvé pour ce manga"));
        const QString pattern = _mangaData->chapterUrlPattern;
        logLine(QStringLiteral("🔗 URL pattern: ") + pattern);

        const QString chapterUrl = chapterAddress(pattern, chapter);
        logLine(QStringLiteral("🔗 URL du chapitre: ") + chapterUrl);

        HttpResponse response;
        try {
            response = co_await client->get(QUrl(chapterUrl), {}, m_pageTimeLimit);
        } catch (const HttpError& e) {
            if (e.isTimeout())
                throw MessageError(QStringLiteral("Délai d'attente dépassé pour charger le chapitre"));
            throw;
        }
        ensureAlive();
        if (response.status != 200)
            throw MessageError(QStringLiteral("Impossible de charger le chapitre (")
                               + QString::number(response.status) + QLatin1Char(')'));

        HtmlDocument document = HtmlDocument::parse(response.body);
        response = {};

        const ChapterExtraction extraction =
            co_await extractChapterPages(std::move(document), chapterUrl, extractionHooks(), m_config);
        if (extraction.interrupted) {
            interrupted = true;
        } else {
            ensureAlive();
            requirePages(extraction);

            QList<MangaPageImage> pages;
            pages.reserve(extraction.pages.size());
            for (const QString& src : extraction.pages)
                pages.append(MangaPageImage(src));
            _pages = std::move(pages);
            _totalPages = int(_pages.size());
            _isLoading = false;
            emit changed();

            co_await _loadReadingProgress();
            ensureAlive();

            _hasPreviousChapter = _currentChapter > 1;
            emit changed();

            const bool hasNext = co_await _checkNextChapterExists();
            ensureAlive();
            _hasNextChapter = hasNext;
            emit changed();

            logLine(QStringLiteral("📚 Chapitre chargé avec succès: ") + QString::number(_totalPages)
                    + QStringLiteral(" pages, Prev: ") + boolText(_hasPreviousChapter) + QStringLiteral(", Next: ")
                    + boolText(_hasNextChapter));
        }
    } catch (const LoadAbandoned&) {
        interrupted = true;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (self && self->m_loadGeneration == generation) {
            _isLoading = false;
            _hasError = true;
            _errorMessage = text;
            emit changed();
        }
        logLine(QStringLiteral("⚠️ Erreur lors du chargement du chapitre: ") + text);
    }

    // 22. Ending.
    closeClient(client);
    if (interrupted || !self || m_loadGeneration != generation)
        co_return; // closed, or superseded by a newer load: its flags are not ours
    m_activeLoad = 0;
    if (_isChangingChapter) {
        _isChangingChapter = false;
        emit changed();
    }
    // A chapter move asked for while this load still restored the place or checked the
    // next chapter runs now, on the chapter it was asked on.
    std::function<void()> deferredMove = std::exchange(m_deferredMove, {});
    if (_mounted && !m_disposed) {
        _currentPage = pageAfterLoad();
        _isLoading = false;
        emit changed();
        if (deferredMove) {
            deferredMove();
            if (_isLoading || m_activeLoad != 0)
                co_return; // the move's own load reports the presence
        }
        if (_mangaData) {
            const Manga& manga = *_mangaData;
            co_await DiscordService::updatePresence(_currentChapter, _currentPage + 1, manga.title,
                                                    qint64(_pages.size()), manga.coverUrl);
        }
    }
}

bool ReaderScreenState::deferWhileLoadEnds(std::function<void()> move)
{
    // While the loading view is shown the move is refused by the guards; once the pages
    // are shown and the load still restores the place or checks the next chapter, the
    // move waits for it.
    if (m_activeLoad == 0 || _isLoading || m_disposed)
        return false;
    m_deferredMove = std::move(move);
    logLine(QStringLiteral("🧭 Changement de chapitre après la fin du chargement en cours"));
    return true;
}

QCoro::Task<bool> ReaderScreenState::_checkNextChapterExists()
{
    // Everything this needs is copied first: the waits below may outlive the object.
    const int next = _currentChapter + 1;
    const QString slug = _mangaSlug;
    const std::optional<Manga> manga = _mangaData;
    const QString preloadHost = m_config.preloadHost;
    const QString preloadName = m_config.preloadName;
    const auto probeLimit = m_probeTimeLimit;
    ApiService* api = m_api;
    const HttpClientFactory factory = m_clientFactory;

    try {
        logLine(QStringLiteral("📚 Vérification si le chapitre ") + QString::number(next)
                + QStringLiteral(" existe pour ") + slug);

        if (manga && manga->chapterCount > 0 && next > manga->chapterCount) {
            logLine(QStringLiteral("❌ Chapitre ") + QString::number(next)
                    + QStringLiteral(" dépasse le nombre total de chapitres (") + QString::number(manga->chapterCount)
                    + QLatin1Char(')'));
            co_return false;
        }

        if (manga && !preloadHost.isEmpty() && manga->chapterUrlPattern.contains(preloadHost)) {
            try {
                const QString url = chapterAddress(manga->chapterUrlPattern, next);
                std::shared_ptr<HttpClient> probe = factory();
                HttpResponse response;
                try {
                    response = co_await probe->head(QUrl(url), {}, probeLimit);
                } catch (const HttpError& e) {
                    if (e.isTimeout())
                        throw MessageError(QStringLiteral("Timeout lors de la vérification"));
                    throw;
                }
                const bool exists = response.status == 200;
                logLine(QStringLiteral("📚 ") + preloadName + QStringLiteral(" - Chapitre ") + QString::number(next)
                        + QStringLiteral(" existe: ") + boolText(exists) + QStringLiteral(" (Status: ")
                        + QString::number(response.status) + QLatin1Char(')'));
                co_return exists;
            } catch (...) {
                logLine(QStringLiteral("⚠️ Erreur lors de la vérification du chapitre sur ") + preloadName
                        + QStringLiteral(": ") + errorText(std::current_exception()));
                co_return false;
            }
        }

        try {
            if (!api)
                throw Error(QStringLiteral("Service indisponible"));
            const bool exists = co_await api->checkChapterExists(slug, next);
            logLine(QStringLiteral("📚 Chapitre ") + QString::number(next) + QStringLiteral(" existe: ")
                    + boolText(exists));
            co_return exists;
        } catch (...) {
            logLine(QStringLiteral("⚠️ Erreur API lors de la vérification du chapitre: ")
                    + errorText(std::current_exception()));
            co_return false;
        }
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur générale lors de la vérification du chapitre suivant: ")
                + errorText(std::current_exception()));
        co_return false;
    }
}

// ---- reader preferences ----------------------------------------------------------------

QCoro::Task<void> ReaderScreenState::_loadUserSettings()
{
    try {
        if (!m_preferences)
            throw Error(QStringLiteral("Préférences indisponibles"));
        const reader::ReaderPreferences p = reader::ReaderPreferences::read(*m_preferences, _windowWidth);
        _readingDirection = p.readingDirection;
        _pageSize = p.pageSize;
        _zoomLevel = p.zoomLevel;
        _showPageNumbers = p.showPageNumbers;
        _smoothScrolling = p.smoothScrolling;
        emit changed();
        logLine(QStringLiteral("📚 Préférences chargées: ") + _readingDirection + QStringLiteral(", ") + _pageSize
                + QStringLiteral(", ") + boolText(_showPageNumbers));
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors du chargement des préférences: ")
                + errorText(std::current_exception()));
    }
    co_return;
}

QCoro::Task<void> ReaderScreenState::_saveUserSettings()
{
    const std::shared_ptr<PreferenceStore> store = m_preferences;
    const reader::ReaderPreferences p = preferences();
    try {
        if (!store)
            throw Error(QStringLiteral("Préférences indisponibles"));
        co_await reader::ReaderPreferences::write(*store, p);
        logLine(QStringLiteral("📚 Préférences sauvegardées"));
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur lors de la sauvegarde des préférences: ")
                + errorText(std::current_exception()));
    }
}

void ReaderScreenState::_showSettingsDialog()
{
    m_draft->open(preferences(), _windowWidth);
    emit settingsDialogRequested();
}

void ReaderScreenState::applySettings()
{
    const reader::ReaderPreferences p = m_draft->applied();
    _readingDirection = p.readingDirection;
    _pageSize = p.pageSize;
    _showPageNumbers = p.showPageNumbers;
    _smoothScrolling = p.smoothScrolling;
    emit changed();
    _saveUserSettings();
    showMessage(QStringLiteral("Paramètres appliqués"), QStringLiteral("info"), 1000);
}

// ---- progress ---------------------------------------------------------------------------

void ReaderScreenState::_startProgressTracking() { m_tracker->startProgressTracking(); }

QCoro::Task<void> ReaderScreenState::_saveReadingProgress(std::optional<int> percentage)
{
    return m_tracker->saveReadingProgress(percentage);
}

QCoro::Task<void> ReaderScreenState::_syncProgressWithServer(Json entry)
{
    return m_tracker->syncProgressWithServer(std::move(entry));
}

QCoro::Task<void> ReaderScreenState::_forceSyncWithServer(Json entry)
{
    return m_tracker->forceSyncWithServer(std::move(entry));
}

void ReaderScreenState::_handleScrollWithThrottle() { m_tracker->handleScrollWithThrottle(); }

QCoro::Task<void> ReaderScreenState::_handleScroll() { return m_tracker->handleScroll(); }

int ReaderScreenState::_calculateScrollProgress() const { return m_tracker->calculateScrollProgress(); }

// ---- navigation --------------------------------------------------------------------------

reader::ChapterFacts ReaderScreenState::chapterFacts() const
{
    reader::ChapterFacts f;
    f.isLoading = _isLoading;
    f.isChangingChapter = _isChangingChapter;
    f.currentChapter = _currentChapter;
    f.hasNextChapter = _hasNextChapter;
    f.manga = _mangaData;
    f.preloadHost = m_config.preloadHost;
    return f;
}

void ReaderScreenState::_goToNextPage()
{
    const reader::PageMove move = reader::nextPage(_currentPage, _totalPages, _hasNextChapter);
    switch (move.step) {
    case reader::PageStep::Move:
        _currentPage = move.page;
        emit changed();
        _saveReadingProgress();
        break;
    case reader::PageStep::NextChapterDialog:
        _showNextChapterDialog();
        break;
    case reader::PageStep::LastChapterNotification:
        _showLastChapterNotification();
        break;
    case reader::PageStep::Nothing:
        break;
    }
}

void ReaderScreenState::_goToPreviousPage()
{
    const reader::PageMove move = reader::previousPage(_currentPage);
    if (move.step != reader::PageStep::Move)
        return;
    _currentPage = move.page;
    emit changed();
    _saveReadingProgress();
}

void ReaderScreenState::_goToPage(int index)
{
    const reader::PageMove move = reader::goToPage(index, _totalPages);
    if (move.step != reader::PageStep::Move)
        return;
    _currentPage = move.page;
    emit changed();
    _saveReadingProgress();
}

void ReaderScreenState::_goToChapter(int chapter)
{
    const reader::GoToChapterStep step = reader::decideGoToChapter(chapterFacts(), chapter);
    if (step != reader::GoToChapterStep::Invalid && deferWhileLoadEnds([this, chapter] { _goToChapter(chapter); }))
        return;
    switch (step) {
    case reader::GoToChapterStep::Invalid:
        showMessage(QStringLiteral("Chapitre invalide"));
        return;
    case reader::GoToChapterStep::Ignore:
        return;
    case reader::GoToChapterStep::Go:
        break;
    }
    _saveReadingProgress(); // the chapter being left
    _isChangingChapter = true;
    _currentChapter = chapter;
    _currentPage = 0;
    emit changed();
    _initialScrollApplied = false;
    _loadChapter();
}

QCoro::Task<void> ReaderScreenState::_goToPreviousChapter()
{
    if (deferWhileLoadEnds([this] { _goToPreviousChapter(); }))
        co_return;
    const reader::PreviousChapterDecision d = reader::decidePreviousChapter(chapterFacts());
    switch (d.step) {
    case reader::PreviousChapterStep::Ignore:
        co_return;
    case reader::PreviousChapterStep::AlreadyFirst:
        showMessage(QStringLiteral("Vous êtes déjà au premier chapitre"));
        co_return;
    case reader::PreviousChapterStep::ProbeSourceSite: {
        const QPointer<ReaderScreenState> self(this);
        const QString siteName = m_config.preloadName;
        try {
            std::shared_ptr<HttpClient> probe = m_clientFactory();
            const HttpResponse response = co_await probe->head(QUrl(d.probeUrl));
            if (!self || m_disposed)
                co_return;
            if (response.status != 200) {
                showMessage(QStringLiteral("Le chapitre précédent n'existe pas"));
                co_return;
            }
        } catch (...) {
            logLine(QStringLiteral("⚠️ Erreur lors de la vérification du chapitre précédent sur ") + siteName
                    + QStringLiteral(": ") + errorText(std::current_exception()));
            if (!self || m_disposed)
                co_return;
        }
        // Another move may have started while the probe ran: only one goes on.
        if (_isLoading || _isChangingChapter)
            co_return;
        break;
    }
    case reader::PreviousChapterStep::Go:
        break;
    }
    _saveReadingProgress();
    _isChangingChapter = true;
    _currentChapter = d.chapter;
    _currentPage = 0;
    emit changed();
    _initialScrollApplied = false;
    _loadChapter();
}

QCoro::Task<void> ReaderScreenState::_goToNextChapter()
{
    // Whether a next chapter exists is known when the load ends.
    if (deferWhileLoadEnds([this] { _goToNextChapter(); }))
        co_return;
    const reader::NextChapterDecision d = reader::decideNextChapter(chapterFacts(), m_config.preloadName);
    switch (d.step) {
    case reader::NextChapterStep::Ignore:
        co_return;
    case reader::NextChapterStep::BeyondCount:
        logLine(d.logLine);
        _showLastChapterNotification();
        co_return;
    case reader::NextChapterStep::NoNextChapter:
        _showLastChapterNotification();
        co_return;
    case reader::NextChapterStep::ProbeSourceSite:
    case reader::NextChapterStep::AskService:
        break;
    }

    // 4. The loading view while the next chapter is checked.
    _isLoading = true;
    emit changed();

    const QPointer<ReaderScreenState> self(this);
    try {
        bool exists = false;
        if (d.step == reader::NextChapterStep::ProbeSourceSite) {
            logLine(d.logLine);
            std::shared_ptr<HttpClient> probe = m_clientFactory();
            const HttpResponse response = co_await probe->head(QUrl(d.probeUrl));
            exists = response.status == 200;
        } else {
            if (!m_api)
                throw Error(QStringLiteral("Service indisponible"));
            exists = co_await m_api->checkChapterExists(_mangaSlug, d.chapter);
        }
        if (!self || !_mounted || m_disposed)
            co_return;
        if (!exists) {
            _isLoading = false;
            _hasNextChapter = false;
            emit changed();
            _showLastChapterNotification();
            co_return;
        }
    } catch (...) {
        const QString error = errorText(std::current_exception());
        logLine(QStringLiteral("⚠️ Erreur lors de la vérification du chapitre suivant: ") + error);
        if (!self || !_mounted || m_disposed)
            co_return;
        _isLoading = false;
        emit changed();
        showMessage(QStringLiteral("Erreur lors de la vérification du chapitre suivant: ") + error,
                    QStringLiteral("error"));
        co_return;
    }

    // 9. The chapter being left.
    co_await _saveReadingProgress();
    if (!self || !_mounted || m_disposed)
        co_return;
    _isChangingChapter = true;
    _currentChapter = d.chapter;
    _currentPage = 0;
    _initialScrollApplied = false;
    emit changed();
    co_await _loadChapter();
}

void ReaderScreenState::_showPageSelector()
{
    if (_totalPages > 1)
        emit pageSelectorRequested();
}

void ReaderScreenState::_showChapterSelector()
{
    if (!_mangaData) {
        logLine(QStringLiteral("⚠️ Impossible d'afficher le sélecteur de chapitre: _mangaData est null"));
        showMessage(QStringLiteral("Informations du manga non disponibles"));
        return;
    }
    const qint64 count = _mangaData->chapterCount;
    logLine(QStringLiteral("📚 Sélecteur de chapitres: ") + _mangaData->title + QStringLiteral(" - Ch. ")
            + QString::number(_currentChapter) + QLatin1Char('/') + QString::number(count));
    if (count <= 0) {
        logLine(QStringLiteral("⚠️ Aucun chapitre disponible pour ce manga: ") + QString::number(count)
                + QStringLiteral(" chapitres"));
        showMessage(QStringLiteral("Aucun chapitre disponible pour ce manga"));
        return;
    }
    emit chapterSelectorRequested();
}

void ReaderScreenState::chapterRowTapped(int chapter)
{
    if (chapter != _currentChapter)
        _goToChapter(chapter);
}

void ReaderScreenState::submitChapterField(const QString& text)
{
    const reader::ChapterFieldResult r = reader::readChapterField(text, chapterCount());
    if (!r.chapter) {
        showMessage(r.message, QStringLiteral("info"), 2000);
        return;
    }
    emit chapterSelectorCloseRequested();
    _goToChapter(*r.chapter); // the current chapter too: it reloads
}

void ReaderScreenState::_showNextChapterDialog()
{
    if (!_mounted || m_disposed)
        return;
    if (!_hasNextChapter) {
        _showLastChapterNotification();
        return;
    }
    emit nextChapterDialogRequested(reader::nextChapterDialogText(_currentChapter, _mangaData));
}

void ReaderScreenState::_showLastChapterNotification()
{
    if (!_mounted || m_disposed)
        return;
    emit lastChapterNotificationRequested(reader::lastChapterBarText(_mangaData),
                                          reader::lastChapterDialogText(_currentChapter, _mangaData));
}

// ---- input --------------------------------------------------------------------------------

bool ReaderScreenState::handleKey(int key, int modifiers, const QString& text)
{
    using reader::ReaderAction;
    const ReaderAction action = reader::actionForKey(key, Qt::KeyboardModifiers(modifiers), text, isVertical(),
                                                     _readingDirection == reader::kRightToLeft);
    if (action == ReaderAction::None)
        return false;
    // Only leaving and full screen work while a chapter loads or failed.
    if (!showsBars() && action != ReaderAction::Escape && action != ReaderAction::ToggleFullScreen)
        return false;
    ScrollController* scroll = m_display->scroll();
    const double viewport = scroll->viewportHeight() > 0 ? scroll->viewportHeight() : _windowHeight;
    switch (action) {
    case ReaderAction::None:
        return false;
    case ReaderAction::ScrollStepDown:
    case ReaderAction::ScrollStepUp: {
        const double step = action == ReaderAction::ScrollStepDown ? reader::keyScrollStep() : -reader::keyScrollStep();
        if (isVertical())
            scroll->scrollBy(step, true);
        else
            m_display->panBy(step);
        return true;
    }
    case ReaderAction::ScrollPageDown:
        scroll->scrollBy(reader::pageScrollStep(viewport), true);
        return true;
    case ReaderAction::ScrollPageUp:
        scroll->scrollBy(-reader::pageScrollStep(viewport), true);
        return true;
    case ReaderAction::ScrollToStart:
        scroll->scrollTo(0, true);
        return true;
    case ReaderAction::ScrollToEnd:
        scroll->scrollTo(scroll->maxScrollExtent(), true);
        return true;
    case ReaderAction::NextPage:
        _goToNextPage();
        return true;
    case ReaderAction::PreviousPage:
        _goToPreviousPage();
        return true;
    case ReaderAction::FirstPage:
        _goToPage(0);
        return true;
    case ReaderAction::LastPage:
        _goToPage(_totalPages - 1);
        return true;
    case ReaderAction::NextChapter:
        _goToNextChapter();
        return true;
    case ReaderAction::PreviousChapter:
        _goToPreviousChapter();
        return true;
    case ReaderAction::OpenSelector:
        if (isVertical())
            _showChapterSelector();
        else
            _showPageSelector();
        return true;
    case ReaderAction::ToggleFullScreen:
        emit fullScreenRequested(!m_fullScreen);
        return true;
    case ReaderAction::Escape:
        if (m_fullScreen)
            emit fullScreenRequested(false);
        else
            _navigateBack();
        return true;
    case ReaderAction::ZoomIn:
        m_display->zoomBy(reader::keyZoomFactor(), _windowWidth / 2, _windowHeight / 2);
        return true;
    case ReaderAction::ZoomOut:
        m_display->zoomBy(1.0 / reader::keyZoomFactor(), _windowWidth / 2, _windowHeight / 2);
        return true;
    case ReaderAction::ZoomReset:
        m_display->resetZoom();
        return true;
    }
    return false;
}

bool ReaderScreenState::handleWheel(int angleDeltaY, int pixelDeltaY, int modifiers, double x, double y)
{
    if (!showsBars())
        return false;
    const QPoint angle(0, angleDeltaY);
    const QPoint pixels(0, pixelDeltaY);
    const bool ctrl = Qt::KeyboardModifiers(modifiers).testFlag(Qt::ControlModifier);
    if (isVertical()) {
        if (ctrl)
            return false;
        // Wheels glide; touchpads follow the fingers.
        m_display->scroll()->scrollBy(reader::wheelScrollPixels(angle, pixels), pixelDeltaY == 0);
        return true;
    }
    if (ctrl) {
        m_display->zoomBy(reader::wheelZoomFactor(angle, pixels), x, y);
        return true;
    }
    m_display->panBy(reader::wheelScrollPixels(angle, pixels));
    return true;
}

void ReaderScreenState::horizontalDragEnded(double velocity, bool hasVelocity)
{
    if (isVertical() || m_display->pageWiderThanView())
        return; // a zoomed page pans instead
    switch (reader::dragTurn(_readingDirection, hasVelocity ? std::optional<double>(velocity) : std::nullopt)) {
    case reader::PageTurn::Next:
        _goToNextPage();
        break;
    case reader::PageTurn::Previous:
        _goToPreviousPage();
        break;
    case reader::PageTurn::None:
        break;
    }
}

void ReaderScreenState::pageClicked(double x, double width)
{
    if (isVertical())
        return;
    switch (reader::clickTurn(x, width, _readingDirection)) {
    case reader::PageTurn::Next:
        _goToNextPage();
        break;
    case reader::PageTurn::Previous:
        _goToPreviousPage();
        break;
    case reader::PageTurn::None:
        break;
    }
}

} // namespace kestrova
