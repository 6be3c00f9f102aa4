#pragma once
// State of the reader screen at "/reader/:id/:chapter": the chapter being read, its
// pages, the loading/error state, the reader preferences, page and chapter navigation,
// reading-progress tracking and leaving the screen. The screen draws these fields and
// forwards the user's actions here; every change it shows is one `changed()` signal.
//
// The state object is the facade over the reader's units, each with one concern:
// chapter loading and its per-load generation (reader/chapter_loading), chapter moves
// and their probes (reader/chapter_moves), selectors, dialogs and the reader settings
// (reader/reader_dialogs), leaving and disposal (reader/reader_leaving), progress
// tracking (reader/progress_tracker), the page display (reader/page_display) and the
// keyboard and pointer rules (reader/reader_input), and the next chapter made ready
// while the current one ends (reader/next_chapter_preparation). The fields live in
// reader::ReaderFields, the units' view of this state.
#include "models/manga.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/image_cache.h"
#include "platform/timer_clock.h"
#include "reader/chapter_loading.h"
#include "reader/chapter_moves.h"
#include "reader/manga_page_image.h"
#include "reader/next_chapter_preparation.h"
#include "reader/page_display.h"
#include "reader/progress_tracker.h"
#include "reader/reader_dialogs.h"
#include "reader/reader_host.h"
#include "reader/reader_leaving.h"
#include "reader/reader_preferences.h"
#include "reader/reader_settings_dialog.h"
#include "services/service_registry.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrova {

class ApiService;
class AuthService;
class ServiceRegistry;

class ReaderScreenState : public QObject, private ProgressHost, protected reader::ReaderHost {
    Q_OBJECT
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY changed)
    Q_PROPERTY(QObject* window READ window WRITE setWindow NOTIFY changed)
    Q_PROPERTY(QString mangaSlug READ mangaSlug WRITE setMangaSlug NOTIFY changed)
    Q_PROPERTY(int currentChapter READ currentChapter WRITE setCurrentChapter NOTIFY changed)
    Q_PROPERTY(QString mangaTitle READ mangaTitle NOTIFY changed)
    Q_PROPERTY(int chapterCount READ chapterCount NOTIFY changed)
    Q_PROPERTY(QStringList pageUrls READ pageUrls NOTIFY changed)
    Q_PROPERTY(int totalPages READ totalPages NOTIFY changed)
    Q_PROPERTY(int currentPage READ currentPage NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool isChangingChapter READ isChangingChapter NOTIFY changed)
    Q_PROPERTY(bool hasPreviousChapter READ hasPreviousChapter NOTIFY changed)
    Q_PROPERTY(bool hasNextChapter READ hasNextChapter NOTIFY changed)
    // The chapter shown is read from its download on the device.
    Q_PROPERTY(bool readingDownload READ readingDownload NOTIFY changed)
    Q_PROPERTY(bool mounted READ isMounted WRITE setMounted NOTIFY changed)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(double windowHeight READ windowHeight WRITE setWindowHeight NOTIFY changed)
    Q_PROPERTY(double devicePixelRatio READ devicePixelRatio WRITE setDevicePixelRatio NOTIFY changed)
    Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY changed)
    // Reader preferences.
    Q_PROPERTY(QString readingDirection READ readingDirection NOTIFY changed)
    Q_PROPERTY(QString pageSize READ pageSize NOTIFY changed)
    Q_PROPERTY(double zoomLevel READ zoomLevel NOTIFY changed)
    Q_PROPERTY(bool showPageNumbers READ showPageNumbers NOTIFY changed)
    Q_PROPERTY(bool smoothScrolling READ smoothScrolling NOTIFY changed)
    Q_PROPERTY(bool isVertical READ isVertical NOTIFY changed)
    // Double pages ("auto", "always", "never"), the first page alone, and the vertical
    // reader's width limit (0: none).
    Q_PROPERTY(QString doublePage READ doublePage NOTIFY changed)
    Q_PROPERTY(bool coverAlone READ coverAlone NOTIFY changed)
    Q_PROPERTY(int verticalMaxWidth READ verticalMaxWidth NOTIFY changed)
    // What the screen shows, worked out here.
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorViewText NOTIFY changed)
    Q_PROPERTY(QString pageCounterText READ pageCounterText NOTIFY changed)
    Q_PROPERTY(bool showsBars READ showsBars NOTIFY changed)
    Q_PROPERTY(bool canGoToPreviousPage READ canGoToPreviousPage NOTIFY changed)
    Q_PROPERTY(bool canGoToNextPage READ canGoToNextPage NOTIFY changed)
    Q_PROPERTY(int scrollbarThickness READ scrollbarThickness NOTIFY changed)
    Q_PROPERTY(bool stopsAtEnds READ stopsAtEnds NOTIFY changed)
    Q_PROPERTY(double zoomMinimum READ zoomMinimum NOTIFY changed)
    Q_PROPERTY(double zoomMaximum READ zoomMaximum NOTIFY changed)
    Q_PROPERTY(kestrova::PageDisplay* display READ display CONSTANT)
    Q_PROPERTY(kestrova::ReaderSettingsDraft* settingsDraft READ settingsDraft CONSTANT)

public:
    // Creates the plain client of one chapter load or of one next-chapter probe.
    using HttpClientFactory = reader::ReaderDependencies::HttpClientFactory;

    static constexpr std::chrono::milliseconds kPageTimeLimit{15000};
    static constexpr std::chrono::milliseconds kProbeTimeLimit{10000};
    // Decoding limits of the pages prefetched while a chapter loads.
    static constexpr ImageDecodeLimits kPrefetchLimits = reader::ChapterLoading::kPrefetchLimits;

    // What the reader works with. Empty members take the defaults: the progress
    // services from `api` and `auth`, the process-wide clock, a QtHttpClient factory.
    struct Dependencies {
        ApiService* api = nullptr;
        AuthService* auth = nullptr; // none: signed out
        ImageCache* imageCache = nullptr;
        std::shared_ptr<PreferenceStore> preferences;
        std::shared_ptr<ProgressServices> progressServices;
        TimerClock* clock = nullptr;
        BuildConfig config;
        HttpClientFactory clientFactory;
        // Chapters kept on the device; none: every chapter is read from its site.
        std::shared_ptr<reader::DownloadedChapters> downloads;
    };

    // For QML: the services come from `registry`, the image cache is the process-wide one.
    explicit ReaderScreenState(QObject* parent = nullptr);
    explicit ReaderScreenState(Dependencies dependencies, QObject* parent = nullptr);
    // `api` and `imageCache` must outlive the state object. An empty factory
    // gives a QtHttpClient with the extra CA and body cap of `config`.
    ReaderScreenState(ApiService& api, ImageCache& imageCache, BuildConfig config,
                      HttpClientFactory clientFactory = {}, QObject* parent = nullptr);
    ~ReaderScreenState() override;

    static HttpClientFactory defaultClientFactory(const BuildConfig& config);

    ServiceRegistry* registry() const { return m_registry; }
    // Setting the registry the first time takes the reader's services from it.
    void setRegistry(ServiceRegistry* registry);
    QObject* window() const { return m_window; }
    void setWindow(QObject* window);
    // Where downloaded chapters are found; taken by the loads started afterwards.
    void setDownloadedChapters(std::shared_ptr<reader::DownloadedChapters> downloads);
    const std::shared_ptr<reader::DownloadedChapters>& downloadedChapters() const { return m_deps.downloads; }

    // Fields (read by the screen).
    QString mangaSlug() const { return _mangaSlug; }
    int currentChapter() const { return _currentChapter; }
    const std::optional<Manga>& mangaData() const { return _mangaData; }
    QString mangaTitle() const { return _mangaData ? _mangaData->title : QString(); }
    int chapterCount() const { return _mangaData ? int(_mangaData->chapterCount) : 0; }
    const QList<MangaPageImage>& pages() const { return _pages; }
    QStringList pageUrls() const;
    int totalPages() const { return _totalPages; }
    int currentPage() const { return _currentPage; }
    bool isLoading() const { return _isLoading; }
    bool hasError() const { return _hasError; }
    QString errorMessage() const { return _errorMessage; }
    bool initialScrollApplied() const override { return _initialScrollApplied; }
    bool isChangingChapter() const { return _isChangingChapter; }
    bool hasPreviousChapter() const { return _hasPreviousChapter; }
    bool hasNextChapter() const { return _hasNextChapter; }
    bool readingDownload() const { return _readingDownload; }
    QString readingDirection() const { return _readingDirection; }
    QString pageSize() const { return _pageSize; }
    double zoomLevel() const { return _zoomLevel; }
    bool showPageNumbers() const { return _showPageNumbers; }
    bool smoothScrolling() const { return _smoothScrolling; }
    bool isVertical() const;
    QString doublePage() const { return _doublePage; }
    bool coverAlone() const { return _coverAlone; }
    int verticalMaxWidth() const { return _verticalMaxWidth; }
    // The spread shown by the paged reader (the current page alone without spreads).
    reader::Spread shownSpread() const;
    // Progress fields (kept by the tracker).
    DateTime lastSaveTime() const { return m_tracker->lastSaveTime(); }
    const std::optional<Json>& lastProgressData() const { return m_tracker->lastProgressData(); }
    const std::optional<Json>& lastSyncedProgress() const { return m_tracker->lastSyncedProgress(); }
    bool isScrollThrottled() const { return m_tracker->isScrollThrottled(); }
    bool hasProgressTimer() const { return m_tracker->hasProgressTimer(); }
    ScrollController* scrollController() { return m_display->scroll(); }
    // Whether the screen is still shown; cleared when it is removed. A load
    // running through the reader-area batches stops when it finds it cleared.
    bool isMounted() const { return _mounted; }
    bool isDisposed() const override { return m_disposed; }
    // Window size in logical pixels; negative while unknown.
    double windowWidth() const { return _windowWidth; }
    double windowHeight() const { return _windowHeight; }
    double devicePixelRatio() const { return _devicePixelRatio; }
    bool fullScreen() const { return m_fullScreen; }

    QString loadingText() const;
    QString errorViewText() const;
    QString pageCounterText() const;
    bool showsBars() const { return !_isLoading && !_hasError; }
    bool canGoToPreviousPage() const { return shownSpread().first >= 1; }
    bool canGoToNextPage() const { return shownSpread().last < _totalPages - 1; }
    int scrollbarThickness() const;
    bool stopsAtEnds() const;
    double zoomMinimum() const;
    double zoomMaximum() const;
    PageDisplay* display() const { return m_display.get(); }
    ReaderSettingsDraft* settingsDraft() const { return m_dialogs->settingsDraft(); }
    reader::NextChapterPreparation* nextChapterPreparation() const { return m_preparation.get(); }
    reader::ReaderPreferences preferences() const { return m_dialogs->preferences(); }

    void setMangaSlug(const QString& slug);
    void setCurrentChapter(int chapter);
    void setMounted(bool mounted);
    void setWindowWidth(double width);
    void setWindowHeight(double height);
    void setDevicePixelRatio(double ratio);
    void setFullScreen(bool on);
    void setIsChangingChapter(bool changing);
    void setInitialScrollApplied(bool applied) override { _initialScrollApplied = applied; }
    void setHasNextChapter(bool hasNext);

    // Time limits of the chapter page request and of the next-chapter probe.
    std::chrono::milliseconds pageTimeLimit() const { return m_deps.pageTimeLimit; }
    void setPageTimeLimit(std::chrono::milliseconds limit) { m_deps.pageTimeLimit = limit; }
    std::chrono::milliseconds probeTimeLimit() const { return m_deps.probeTimeLimit; }
    void setProbeTimeLimit(std::chrono::milliseconds limit) { m_deps.probeTimeLimit = limit; }

    ImageCache& imageCache() const { return *m_deps.imageCache; }
    const BuildConfig& config() const { return m_deps.config; }

    // ---- Start-up and leaving ----

    // The screen is first shown: clears the image cache, starts `_initializeReader`
    // (not awaited) and listens to the vertical list's scrolling.
    Q_INVOKABLE void start();
    // Preferences, then the chapter, then progress tracking.
    QCoro::Task<void> _initializeReader();
    // Saves (unless loading or in error), releases the resources right after and goes
    // to "/home".
    Q_INVOKABLE void _navigateBack();
    QCoro::Task<void> _clearReaderResources();
    // The screen is removed: final save and forced sync, resources released.
    Q_INVOKABLE void dispose();

    // ---- Chapter loading ----

    // Loads `_currentChapter` of `_mangaSlug`. Never throws: failures end in the
    // error state (`hasError`, `errorMessage`). Safe when the object is
    // destroyed while the load waits: the load then stops without touching it.
    QCoro::Task<void> _loadChapter() override;
    // "Réessayer" on the error view.
    Q_INVOKABLE void retryLoad();
    // Resolves an image address against the chapter address; never fails.
    QString _normalizeImageUrl(const QString& url, const QString& chapterUrl) const;
    // Whether chapter `_currentChapter + 1` exists; false on any failure.
    QCoro::Task<bool> _checkNextChapterExists() override;
    // Drops the decoded images and evicts the current pages from the image cache.
    void _clearImageCache() override;

    // ---- Reader preferences ----

    QCoro::Task<void> _loadUserSettings();
    QCoro::Task<void> _saveUserSettings();
    Q_INVOKABLE void _showSettingsDialog();
    // "Appliquer": the pending values become the reader's and are saved.
    Q_INVOKABLE void applySettings();

    // ---- Progress ----

    void _startProgressTracking();
    QCoro::Task<void> _saveReadingProgress(std::optional<int> percentage = std::nullopt) override;
    QCoro::Task<void> _syncProgressWithServer(Json entry);
    QCoro::Task<void> _forceSyncWithServer(Json entry);
    void _handleScrollWithThrottle();
    QCoro::Task<void> _handleScroll();
    int _calculateScrollProgress() const;

    // ---- Navigation ----

    Q_INVOKABLE void _goToNextPage();
    Q_INVOKABLE void _goToPreviousPage();
    Q_INVOKABLE void _goToPage(int index);
    QCoro::Task<void> _goToNextChapter() override;
    QCoro::Task<void> _goToPreviousChapter();
    Q_INVOKABLE void _goToChapter(int chapter) override;
    Q_INVOKABLE void goToNextChapter() { _goToNextChapter(); }
    Q_INVOKABLE void goToPreviousChapter() { _goToPreviousChapter(); }
    Q_INVOKABLE void _showChapterSelector();
    Q_INVOKABLE void _showPageSelector();
    void _showLastChapterNotification() override;
    void _showNextChapterDialog() override;
    // The chapter selector: a row tapped, the "Ch.#" field submitted.
    Q_INVOKABLE void chapterRowTapped(int chapter);
    Q_INVOKABLE void submitChapterField(const QString& text);

    // ---- Input ----

    // A key press; true when the reader used it.
    Q_INVOKABLE bool handleKey(int key, int modifiers, const QString& text);
    // A wheel event over the page view; true when the reader used it.
    Q_INVOKABLE bool handleWheel(int angleDeltaY, int pixelDeltaY, int modifiers, double x, double y);
    // Moves the pairing of double pages by one page (and back).
    Q_INVOKABLE void shiftSpreads();
    // The vertical reader's width limit one step wider or narrower; kept at once.
    Q_INVOKABLE void stepStripWidth(bool wider);
    // The paged reader: a horizontal drag ended (with or without a velocity), a click.
    Q_INVOKABLE void horizontalDragEnded(double velocity, bool hasVelocity);
    Q_INVOKABLE void pageClicked(double x, double width);
    // The system's (or the mouse's) back request.
    Q_INVOKABLE void systemBackRequested() { _navigateBack(); }

signals:
    void changed();
    // The router is asked to go to `location` (always "/home" here).
    void navigationRequested(const QString& location);
    // A message bar: kind "info" (default), "error" (red) or "success".
    void messageRequested(const QString& text, const QString& kind, int durationMs);
    // The orange last-chapter bar and the "Chapitre terminé" dialog, together.
    void lastChapterNotificationRequested(const QString& barText, const QString& dialogText);
    void nextChapterDialogRequested(const QString& text);
    void chapterSelectorRequested();
    void chapterSelectorCloseRequested();
    void pageSelectorRequested();
    void settingsDialogRequested();
    void fullScreenRequested(bool on);

protected:
    // Restores the saved reading position of the loaded chapter (progress tracking).
    QCoro::Task<void> _loadReadingProgress() override;

private:
    // ProgressHost and ReaderHost
    ReadingPosition readingPosition() const override;
    void setCurrentPageFromProgress(int page) override;
    bool isScreenOpen() const override { return _mounted && !m_disposed; }
    void stateChanged() override { emit changed(); }
    void showMessage(const QString& text, const QString& kind = QStringLiteral("info"),
                     int durationMs = 4000) override;
    const reader::ReaderDependencies& dependencies() const override { return m_deps; }
    void beginChapterProgress() override;
    bool deferWhileLoadEnds(std::function<void()> move) override;
    std::optional<reader::PreparedChapter> takePreparedChapter(const QString& slug, int chapter) override;
    bool isChapterPrepared(int chapter) const override;

    void wire();
    void syncDisplay();
    // The display paired its pages anew (a page's size arrived): what depends on the
    // spread shown is drawn again.
    void displayChanged();
    std::shared_ptr<ProgressServices> progressServices() const;

    QPointer<ServiceRegistry> m_registry;
    QPointer<QObject> m_window;
    QPointer<AuthService> m_auth;
    std::shared_ptr<ProgressServices> m_progressServices;
    TimerClock* m_clock = nullptr;
    reader::ReaderDependencies m_deps;

    std::unique_ptr<PageDisplay> m_display;
    std::unique_ptr<ProgressTracker> m_tracker;
    std::unique_ptr<reader::ChapterLoading> m_loading;
    std::unique_ptr<reader::ChapterMoves> m_moves;
    std::unique_ptr<reader::ReaderDialogs> m_dialogs;
    std::unique_ptr<reader::ReaderLeaving> m_leaving;
    std::unique_ptr<reader::NextChapterPreparation> m_preparation;
    QMetaObject::Connection m_scrollListener;
    QStringList m_displayedUrls;
    bool m_started = false;
    bool m_disposed = false;
    bool m_fullScreen = false;
    reader::Spread m_lastSpread;
    // Ctrl + wheel over the vertical reader, not yet a whole step of the width limit.
    int m_stripWheel = 0;

public:
    // The bar's download control: puts the chapter shown in the download queue and says
    // so (or why not) in a message bar.
    Q_INVOKABLE void downloadCurrentChapter();
};

} // namespace kestrova
