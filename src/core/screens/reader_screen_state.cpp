/*
 * Holds the reader screen's state and hands most of its work to helper objects. The constructor
 * gathers the dependencies, falling back to shared instances for missing ones, and builds the
 * helpers. Every helper shares this object through reader::ReaderHost. Each setter emits changed.
 * That signal drives syncDisplay, which pushes settings and pages into PageDisplay, and it also
 * lets NextChapterPreparation re-check the reading position. start() loads the user settings, then
 * the chapter, then begins progress tracking. dispose() cancels preparation and leaves through
 * ReaderLeaving. Key, wheel, drag and click input becomes page turns, scrolling, zoom or
 * strip-width steps. A registry must be set before start for its services to be used.
 */
#include "reader_screen_state.h"

#include "platform/log.h"
#include "reader/page_sizing.h"
#include "reader/reader_input.h"
#include "reader/spreads.h"
#include "reader/strip_width.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "downloads/chapter_downloads.h"
#include "services/download_queue.h"
#include "services/service_registry.h"

#include <QQmlEngine>
#include <algorithm>
#include <cstdlib>

namespace kestrova {

// ---- construction -------------------------------------------------------------------

ReaderScreenState::ReaderScreenState(QObject* parent) : ReaderScreenState(Dependencies{}, parent) {}

// Builds m_deps from d, using a shared instance for any missing image cache, config or client
// factory. Then it creates the helpers and wires the signals between them and this object.
ReaderScreenState::ReaderScreenState(Dependencies d, QObject* parent)
    : QObject(parent), m_auth(d.auth), m_progressServices(std::move(d.progressServices)), m_clock(d.clock)
{
    m_deps.api = ApiService::shared(d.api);
    m_deps.imageCache = d.imageCache ? d.imageCache : ImageCache::instance();
    m_deps.preferences = std::move(d.preferences);
    // A config whose apiBase is empty counts as unset, so the build's own config is used instead.
    m_deps.config = d.config.apiBase.isEmpty() ? BuildConfig::instance() : std::move(d.config);
    // The default factory is built from m_deps.config, so this line has to come after the config
    // is settled on the line above.
    m_deps.clientFactory = d.clientFactory ? std::move(d.clientFactory) : defaultClientFactory(m_deps.config);
    m_deps.downloads = std::move(d.downloads);
    // Evaluated on every call, so it follows whichever auth service m_auth holds at that moment,
    // including one set later by setRegistry. With no auth service it reports online.
    m_deps.offline = [this] { return m_auth && m_auth->isOffline(); };
    m_deps.pageTimeLimit = kPageTimeLimit;
    m_deps.probeTimeLimit = kProbeTimeLimit;

    // Every helper gets this object through its ReaderHost interface, not through the concrete
    // class.
    reader::ReaderHost& host = *this;
    m_display = std::make_unique<PageDisplay>(m_deps.imageCache);
    m_loading = std::make_unique<reader::ChapterLoading>(host);
    m_moves = std::make_unique<reader::ChapterMoves>(host);
    m_dialogs = std::make_unique<reader::ReaderDialogs>(host);
    m_leaving = std::make_unique<reader::ReaderLeaving>(host, *m_display);
    // The lambda keeps a raw pointer to the loader. Both objects are owned by this state, and
    // m_loading was created above, so the pointer is valid whenever the preparation asks whether a
    // load is under way.
    m_preparation = std::make_unique<reader::NextChapterPreparation>(
        host, m_display->scroll(), [loading = m_loading.get()] { return loading->isLoadUnderWay(); });
    // What the screen opens or where it goes, as this state's own signals.
    connect(m_dialogs.get(), &reader::ReaderDialogs::lastChapterNotificationRequested, this,
            &ReaderScreenState::lastChapterNotificationRequested);
    connect(m_dialogs.get(), &reader::ReaderDialogs::nextChapterDialogRequested, this,
            &ReaderScreenState::nextChapterDialogRequested);
    connect(m_dialogs.get(), &reader::ReaderDialogs::chapterSelectorRequested, this,
            &ReaderScreenState::chapterSelectorRequested);
    connect(m_dialogs.get(), &reader::ReaderDialogs::chapterSelectorCloseRequested, this,
            &ReaderScreenState::chapterSelectorCloseRequested);
    connect(m_dialogs.get(), &reader::ReaderDialogs::pageSelectorRequested, this,
            &ReaderScreenState::pageSelectorRequested);
    connect(m_dialogs.get(), &reader::ReaderDialogs::settingsDialogRequested, this,
            &ReaderScreenState::settingsDialogRequested);
    // Only the leaving helper asks for navigation, and it does so through this state's
    // navigationRequested.
    connect(m_leaving.get(), &reader::ReaderLeaving::navigationRequested, this,
            &ReaderScreenState::navigationRequested);
    // Handed to QML through properties: they stay C++'s.
    for (QObject* o : std::initializer_list<QObject*>{m_display.get(), m_display->scroll(), m_display->verticalItems(),
                                                      m_display->pageItems(), m_dialogs->settingsDraft()})
        QQmlEngine::setObjectOwnership(o, QQmlEngine::CppOwnership);
    // Page turns move by spread when the paged reader shows spreads.
    m_moves->setSpreadOf([this](int page) { return m_display->spreadAt(page); });
    // wire needs m_display's scroll controller and m_leaving, so it must run after both are
    // created.
    wire();
    // Qt calls slots in the order they were connected. The display is therefore synced before the
    // preparation, connected next, reacts to the same changed signal.
    connect(this, &ReaderScreenState::changed, this, &ReaderScreenState::syncDisplay);
    // Page turns, state changes and the vertical list's scrolling may carry the reader
    // past the point where the next chapter is prepared.
    connect(this, &ReaderScreenState::changed, m_preparation.get(), &reader::NextChapterPreparation::readingMoved);
    connect(m_display->scroll(), &ScrollController::scrolled, m_preparation.get(),
            &reader::NextChapterPreparation::readingMoved);
    // Changes made inside the display reach QML as changed only when they move the shown spread
    // (see displayChanged).
    connect(m_display.get(), &PageDisplay::changed, this, &ReaderScreenState::displayChanged);
}

// Wraps the given references and values into a Dependencies and delegates to the main constructor.
// No auth service is given.
ReaderScreenState::ReaderScreenState(ApiService& api, ImageCache& imageCache, BuildConfig config,
                                     HttpClientFactory clientFactory, QObject* parent)
    : ReaderScreenState(Dependencies{&api, nullptr, &imageCache, {}, {}, nullptr, std::move(config),
                                     std::move(clientFactory)},
                        parent)
{
}

// Without dispose, the progress timer is stopped so it cannot fire into an object being destroyed.
ReaderScreenState::~ReaderScreenState()
{
    // Without dispose (a test dropping the object): timers stop, nothing is saved.
    if (m_tracker)
        m_tracker->cancelProgressTimer();
    // Stops syncDisplay from running again once destruction has begun.
    disconnect(this, &ReaderScreenState::changed, this, &ReaderScreenState::syncDisplay);
}

// Copies the options out of config once. Each call of the returned factory creates a new
// QtHttpClient with those options.
ReaderScreenState::HttpClientFactory ReaderScreenState::defaultClientFactory(const BuildConfig& config)
{
    const HttpClientOptions options = HttpClientOptions::fromConfig(config);
    return [options]() -> std::shared_ptr<HttpClient> { return std::make_shared<QtHttpClient>(options); };
}

std::shared_ptr<ProgressServices> ReaderScreenState::progressServices() const
{
    // When no progress services were injected, builds them from the current API service and auth
    // service, and from the registry's progressSync. Without a registry that last part is null.
    return m_progressServices ? m_progressServices : makeProgressServices(m_deps.api.get(), m_auth.data(),
                                                                      m_registry ? m_registry->progressSync() : nullptr);
}

// Rebuilds the progress tracker from the current dependencies. The constructor calls it, and so
// does setRegistry when the services change.
void ReaderScreenState::wire()
{
    // The service's own store, owned along with the service (when it is shared).
    if (!m_deps.preferences && m_deps.api)
        m_deps.preferences = std::shared_ptr<PreferenceStore>(m_deps.api, &m_deps.api->preferences());
    TimerClock& clock = m_clock ? *m_clock : TimerClock::instance();
    // Replaces any earlier tracker, which is destroyed here.
    m_tracker = std::make_unique<ProgressTracker>(static_cast<ProgressHost&>(*this), progressServices(),
                                                  m_deps.preferences, clock, m_display->scroll());
    // The leaving helper must point at the new tracker, because the old one was just destroyed.
    m_leaving->setTracker(m_tracker.get());
}

// Before start, a new registry replaces the API service, the auth service and, where it has them,
// the preferences and downloads, and then the tracker is rebuilt. After start only the pointer
// changes.
void ReaderScreenState::setRegistry(ServiceRegistry* registry)
{
    if (m_registry == registry)
        return;
    m_registry = registry;
    if (registry && !m_started) {
        m_deps.api = ApiService::shared(registry->api());
        m_auth = registry->auth();
        if (registry->preferences())
            m_deps.preferences = registry->preferences();
        if (registry->downloadedChapters())
            m_deps.downloads = registry->downloadedChapters();
        // Drops the injected services, so progressServices() builds them from the registry's
        // services from now on.
        m_progressServices.reset();
        wire();
    }
    emit changed();
}

// Emits no changed. Chapter loading reads m_deps.downloads when it needs it.
void ReaderScreenState::setDownloadedChapters(std::shared_ptr<reader::DownloadedChapters> downloads)
{
    m_deps.downloads = std::move(downloads);
}

void ReaderScreenState::setWindow(QObject* window)
{
    if (m_window == window)
        return;
    m_window = window;
    // The leaving helper gets the window too.
    m_leaving->setWindow(window);
    emit changed();
}

// ---- fields ---------------------------------------------------------------------------

QStringList ReaderScreenState::pageUrls() const
{
    // Page URLs in the same order as _pages. syncDisplay compares this list to decide whether the
    // display needs new pages.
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

// The vertical reader counts a single page as its spread, for example {7, 7}. The paged reader
// asks the display, which may pair pages.
reader::Spread ReaderScreenState::shownSpread() const
{
    if (isVertical())
        return {_currentPage, _currentPage};
    return m_display->spreadAt(_currentPage);
}

QString ReaderScreenState::pageCounterText() const { return reader::spreadCounterText(shownSpread(), _totalPages); }

int ReaderScreenState::scrollbarThickness() const { return reader::scrollbarThickness(_windowWidth); }

// True when the scroll physics for the current width and the smooth-scrolling setting clamp at the
// ends.
bool ReaderScreenState::stopsAtEnds() const
{
    return reader::scrollPhysics(_windowWidth, _smoothScrolling) == reader::ScrollPhysics::Clamp;
}

double ReaderScreenState::zoomMinimum() const { return reader::zoomLimits(_pageSize).minimum; }
double ReaderScreenState::zoomMaximum() const { return reader::zoomLimits(_pageSize).maximum; }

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

// The !(ratio > 0) test rejects zero, negative values and NaN, so a bad ratio such as 0 keeps the
// previous value.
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

// Pushes every display setting on each changed. Window sizes below zero are sent as 0.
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
    s.doublePage = _doublePage;
    s.coverAlone = _coverAlone;
    s.stripWidthLimit = _verticalMaxWidth;
    m_display->setSettings(s);
    const QStringList urls = pageUrls();
    // Pages are reset only when the URL list really differs. Otherwise every unrelated change
    // would reload the display's pages.
    if (urls != m_displayedUrls) {
        m_displayedUrls = urls;
        m_display->setPages(urls);
    }
    m_display->setCurrentPage(_currentPage);
    // Remembered so displayChanged can tell whether the display moved the shown spread by itself.
    m_lastSpread = shownSpread();
}

// Changes inside the display, such as toggling the spread shift, can move the shown spread. For
// example, page 3 might go from {2, 3} to {3, 4}. Emitting changed runs syncDisplay, which stores
// the new spread, so a second display change with the same spread emits nothing.
void ReaderScreenState::displayChanged()
{
    if (m_disposed || shownSpread() == m_lastSpread)
        return;
    emit changed(); // syncDisplay notes the new spread
}

void ReaderScreenState::showMessage(const QString& text, const QString& kind, int durationMs)
{
    emit messageRequested(text, kind, durationMs);
}

void ReaderScreenState::beginChapterProgress() { m_tracker->beginChapter(); }

bool ReaderScreenState::deferWhileLoadEnds(std::function<void()> move)
{
    return m_loading->deferWhileLoadEnds(std::move(move));
}

// Passes the slug and chapter of a load that is starting to the preparation helper, which returns
// the prepared chapter if it has one for them.
std::optional<reader::PreparedChapter> ReaderScreenState::takePreparedChapter(const QString& slug, int chapter)
{
    return m_preparation->chapterLoadStarts(slug, chapter);
}

bool ReaderScreenState::isChapterPrepared(int chapter) const { return m_preparation->isReady(_mangaSlug, chapter); }

// ---- progress host ---------------------------------------------------------------------

ReadingPosition ReaderScreenState::readingPosition() const
{
    // The tracker reads this position to save or sync progress. With spread {4, 5}, page is saved
    // as 5.
    ReadingPosition p;
    p.slug = _mangaSlug;
    p.chapter = _currentChapter;
    // A spread counts as read up to its last page.
    p.page = shownSpread().last;
    p.totalPages = _totalPages;
    p.pageCount = int(_pages.size());
    p.direction = _readingDirection;
    p.isLoading = _isLoading;
    p.manga = _mangaData;
    return p;
}

// Called by the tracker when restoring progress. For example, with 10 pages in paged mode, page 12
// becomes 9. In vertical mode, or when the total is not known (0), the page is kept as given.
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

// ---- start-up and leaving ----------------------------------------------------------------

void ReaderScreenState::start()
{
    // Runs at most once and never after dispose.
    if (m_started || m_disposed)
        return;
    m_started = true;
    _initialScrollApplied = false;
    _clearImageCache();
    // Not awaited. The coroutine runs until its first suspension and then continues on its own.
    _initializeReader();
    // The connection is kept so dispose can remove it.
    m_scrollListener = connect(m_display->scroll(), &ScrollController::scrolled, this,
                               &ReaderScreenState::_handleScrollWithThrottle);
}

// Settings load before the chapter so the chapter opens with them.
QCoro::Task<void> ReaderScreenState::_initializeReader()
{
    const QPointer<ReaderScreenState> self(this);
    co_await _loadUserSettings();
    // The QPointer notices if the state was destroyed while suspended, so no member is touched
    // after destruction.
    if (!self)
        co_return;
    co_await _loadChapter();
    // Tracking starts only if the screen was not closed while the chapter loaded.
    if (!self || m_disposed)
        co_return;
    _startProgressTracking();
}

void ReaderScreenState::_navigateBack()
{
    // A next chapter still being prepared is cancelled before the screen leaves.
    m_preparation->cancel();
    m_leaving->navigateBack();
}

QCoro::Task<void> ReaderScreenState::_clearReaderResources() { return m_leaving->clearReaderResources(); }

// Calling it a second time does nothing.
void ReaderScreenState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true; // the screen is closed: the final save starts no sync of its own
    m_preparation->cancel();
    disconnect(m_scrollListener);
    // Passes whether progress services are authenticated to the leaving helper.
    m_leaving->dispose(progressServices()->isAuthenticated());
}

// ---- chapter loading -------------------------------------------------------------------

void ReaderScreenState::retryLoad() { _loadChapter(); }

QString ReaderScreenState::_normalizeImageUrl(const QString& url, const QString& chapterUrl) const
{
    return normalizeImageUrl(url, chapterUrl);
}

void ReaderScreenState::_clearImageCache() { m_loading->clearImageCache(); }

// Awaits the tracker's lookup, so this task ends only when that lookup does.
QCoro::Task<void> ReaderScreenState::_loadReadingProgress()
{
    co_await m_tracker->loadReadingProgress();
}

QCoro::Task<void> ReaderScreenState::_loadChapter() { return m_loading->loadChapter(); }

QCoro::Task<bool> ReaderScreenState::_checkNextChapterExists() { return m_loading->checkNextChapterExists(); }

// ---- reader preferences ----------------------------------------------------------------

QCoro::Task<void> ReaderScreenState::_loadUserSettings() { return m_dialogs->loadUserSettings(); }

QCoro::Task<void> ReaderScreenState::_saveUserSettings() { return m_dialogs->saveUserSettings(); }

void ReaderScreenState::_showSettingsDialog() { m_dialogs->showSettingsDialog(); }

void ReaderScreenState::applySettings() { m_dialogs->applySettings(); }

// ---- progress ---------------------------------------------------------------------------

void ReaderScreenState::_startProgressTracking() { m_tracker->startProgressTracking(); }

// The optional percentage is passed straight to the tracker's save.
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

void ReaderScreenState::_goToNextPage() { m_moves->goToNextPage(); }

void ReaderScreenState::_goToPreviousPage() { m_moves->goToPreviousPage(); }

void ReaderScreenState::_goToPage(int index) { m_moves->goToPage(index); }

void ReaderScreenState::_goToChapter(int chapter) { m_moves->goToChapter(chapter); }

QCoro::Task<void> ReaderScreenState::_goToPreviousChapter() { return m_moves->goToPreviousChapter(); }

QCoro::Task<void> ReaderScreenState::_goToNextChapter() { return m_moves->goToNextChapter(); }

void ReaderScreenState::_showPageSelector() { m_dialogs->showPageSelector(); }

void ReaderScreenState::_showChapterSelector() { m_dialogs->showChapterSelector(); }

void ReaderScreenState::chapterRowTapped(int chapter) { m_dialogs->chapterRowTapped(chapter); }

void ReaderScreenState::submitChapterField(const QString& text) { m_dialogs->submitChapterField(text); }

void ReaderScreenState::_showNextChapterDialog() { m_dialogs->showNextChapterDialog(); }

void ReaderScreenState::_showLastChapterNotification() { m_dialogs->showLastChapterNotification(); }

// ---- input --------------------------------------------------------------------------------

bool ReaderScreenState::handleKey(int key, int modifiers, const QString& text)
{
    using reader::ReaderAction;
    // The direction flags let the same key map to different actions, for example in a vertical or
    // right-to-left reader.
    const ReaderAction action = reader::actionForKey(key, Qt::KeyboardModifiers(modifiers), text, isVertical(),
                                                     _readingDirection == reader::kRightToLeft);
    if (action == ReaderAction::None)
        return false;
    // Only leaving and full screen work while a chapter loads or failed.
    if (!showsBars() && action != ReaderAction::Escape && action != ReaderAction::ToggleFullScreen)
        return false;
    ScrollController* scroll = m_display->scroll();
    // Falls back to the window height while the scroll controller has not measured a viewport (0
    // or less).
    const double viewport = scroll->viewportHeight() > 0 ? scroll->viewportHeight() : _windowHeight;
    switch (action) {
    case ReaderAction::None:
        return false;
    case ReaderAction::ScrollStepDown:
    case ReaderAction::ScrollStepUp: {
        // The same step size, with its sign chosen by direction.
        const double step = action == ReaderAction::ScrollStepDown ? reader::keyScrollStep() : -reader::keyScrollStep();
        // The vertical strip scrolls with animation. The paged reader pans the page instead.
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
    // The vertical reader opens the chapter selector, and the paged reader opens the page
    // selector.
    case ReaderAction::OpenSelector:
        if (isVertical())
            _showChapterSelector();
        else
            _showPageSelector();
        return true;
    case ReaderAction::ToggleFullScreen:
        // Only asks QML for full screen. m_fullScreen changes when QML calls setFullScreen.
        emit fullScreenRequested(!m_fullScreen);
        return true;
    case ReaderAction::Escape:
        // In full screen, the first Escape leaves full screen. A second Escape goes back.
        if (m_fullScreen)
            emit fullScreenRequested(false);
        else
            _navigateBack();
        return true;
    case ReaderAction::ZoomIn:
        // Zooms about the window's centre.
        m_display->zoomBy(reader::keyZoomFactor(), _windowWidth / 2, _windowHeight / 2);
        return true;
    case ReaderAction::ZoomOut:
        // The reciprocal factor, so one zoom in followed by one zoom out returns to the same
        // scale.
        m_display->zoomBy(1.0 / reader::keyZoomFactor(), _windowWidth / 2, _windowHeight / 2);
        return true;
    case ReaderAction::ZoomReset:
        m_display->resetZoom();
        return true;
    case ReaderAction::ShiftSpreads:
        // Returns false so the key stays unhandled when spreads are off.
        if (!m_display->spreadsOn())
            return false;
        shiftSpreads();
        return true;
    case ReaderAction::WidenStrip:
    case ReaderAction::NarrowStrip:
        stepStripWidth(action == ReaderAction::WidenStrip);
        return true;
    }
    return false;
}

void ReaderScreenState::shiftSpreads()
{
    m_display->toggleSpreadShift();
}

// Only the vertical strip has a width limit.
void ReaderScreenState::stepStripWidth(bool wider)
{
    if (!isVertical())
        return;
    const int next = reader::steppedStripWidth(_verticalMaxWidth, _windowWidth, wider);
    // At a limit the stepped width is unchanged, so nothing is saved and no message is shown.
    if (next == _verticalMaxWidth)
        return;
    _verticalMaxWidth = next;
    emit changed();
    // The save is not awaited.
    _saveUserSettings();
    showMessage(QStringLiteral("Largeur maximale: ") + reader::stripWidthLabel(next), QStringLiteral("info"), 1000);
}

bool ReaderScreenState::handleWheel(int angleDeltaY, int pixelDeltaY, int modifiers, double x, double y)
{
    // Wheel events are left unhandled while no chapter is shown.
    if (!showsBars())
        return false;
    const QPoint angle(0, angleDeltaY);
    const QPoint pixels(0, pixelDeltaY);
    const bool ctrl = Qt::KeyboardModifiers(modifiers).testFlag(Qt::ControlModifier);
    if (isVertical()) {
        if (ctrl) {
            // One notch (120 eighths of a degree; 60 pixels on a touchpad) per step.
            m_stripWheel += angleDeltaY != 0 ? angleDeltaY : pixelDeltaY * 2;
            // Whole notches become steps and the remainder carries over to later events. For
            // example, 90 then 60 gives 150: one wider step, with 30 left. A result of -240 gives
            // two narrower steps.
            while (std::abs(m_stripWheel) >= 120) {
                const bool wider = m_stripWheel > 0;
                m_stripWheel += wider ? -120 : 120;
                stepStripWidth(wider);
            }
            return true;
        }
        // Wheels glide; touchpads follow the fingers.
        m_display->scroll()->scrollBy(reader::wheelScrollPixels(angle, pixels), pixelDeltaY == 0);
        return true;
    }
    // In the paged reader, Ctrl with the wheel zooms about the pointer.
    if (ctrl) {
        m_display->zoomBy(reader::wheelZoomFactor(angle, pixels), x, y);
        return true;
    }
    // Without Ctrl, the wheel pans the paged view.
    m_display->panBy(reader::wheelScrollPixels(angle, pixels));
    return true;
}

void ReaderScreenState::horizontalDragEnded(double velocity, bool hasVelocity)
{
    // Also ignored in the vertical reader, where a drag only scrolls.
    if (isVertical() || m_display->pageWiderThanView())
        return; // a zoomed page pans instead
    // A drag without a measured velocity is passed as nullopt. dragTurn then decides from the
    // direction alone.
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
    // clickTurn picks the turn from where x falls within width and from the reading direction.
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

// Does nothing without a registry download queue, without manga data, or when the chapter is below
// 1.
void ReaderScreenState::downloadCurrentChapter()
{
    DownloadQueue* queue = m_registry ? m_registry->downloads() : nullptr;
    if (!queue || !_mangaData || _currentChapter < 1)
        return;
    const auto outcome = chapter_downloads::enqueue(*queue, *_mangaData, {_currentChapter});
    const QString kind = chapter_downloads::outcomeKind(outcome);
    // Messages of kind "primary" are shown as "info". Other kinds pass through unchanged.
    showMessage(chapter_downloads::outcomeText(outcome), kind == QLatin1String("primary") ? QStringLiteral("info") : kind,
                3000);
}

} // namespace kestrova
