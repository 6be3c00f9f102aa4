#pragma once
// The reader screen as its units see it: the screen's fields (under the names the
// screen state uses), what the units work with, and the operations one unit asks of
// another. ReaderScreenState implements it and owns the units; each unit keeps one
// concern (chapter loading, chapter moves, selectors and dialogs, leaving).
#include "models/manga.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/json.h"
#include "reader/downloaded_chapters.h"
#include "reader/manga_page_image.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrova {

class ApiService;
class ImageCache;
class PreferenceStore;

namespace reader {

// The fields of the reader screen.
struct ReaderFields {
    QString _mangaSlug;
    int _currentChapter = 1;
    std::optional<Manga> _mangaData;
    QList<MangaPageImage> _pages;
    int _totalPages = 0;
    int _currentPage = 0;
    bool _isLoading = true;
    bool _hasError = false;
    QString _errorMessage;
    bool _initialScrollApplied = false;
    bool _isChangingChapter = false;
    bool _hasPreviousChapter = false;
    bool _hasNextChapter = false;
    QString _readingDirection = QStringLiteral("vertical");
    QString _pageSize = QStringLiteral("fit-width");
    double _zoomLevel = 1.0;
    bool _showPageNumbers = true;
    bool _smoothScrolling = true;
    // Double pages ("auto", "always", "never") with the first page alone, and the
    // vertical reader's width limit (0: none).
    QString _doublePage = QStringLiteral("auto");
    bool _coverAlone = true;
    int _verticalMaxWidth = 0;
    // The pages shown come from the chapter's archive on the device, not from its site.
    bool _readingDownload = false;
    // Whether the screen is still shown; cleared when it is removed.
    bool _mounted = true;
    // Window size in logical pixels; negative while unknown.
    double _windowWidth = -1;
    double _windowHeight = -1;
    double _devicePixelRatio = 1;
};

// A next chapter whose page list was fetched ahead of the move to it.
struct PreparedChapter {
    QString slug;
    int chapter = 0;
    Manga manga; // the work's record as it was read then
    QList<MangaPageImage> pages;
};

// What the reader works with.
struct ReaderDependencies {
    // Creates the plain client of one chapter load or of one chapter probe.
    using HttpClientFactory = std::function<std::shared_ptr<HttpClient>()>;

    // Shared with the service registry (when the service came from it): the screen's
    // waits may outlive the registry, and a call started after it is gone still finds
    // the service.
    std::shared_ptr<ApiService> api;
    QPointer<ImageCache> imageCache;
    std::shared_ptr<PreferenceStore> preferences;
    BuildConfig config;
    HttpClientFactory clientFactory;
    // Chapters kept on the device; none: every chapter is read from its site.
    std::shared_ptr<DownloadedChapters> downloads;
    // Whether the session is an offline one (the service unreachable since the start): a
    // chapter not kept on the device is then not asked of the service or its site.
    std::function<bool()> offline;
    std::chrono::milliseconds pageTimeLimit{15000};
    std::chrono::milliseconds probeTimeLimit{10000};
};

class ReaderHost : public ReaderFields {
public:
    virtual ~ReaderHost() = default;

    // One state change: the screen is drawn again.
    virtual void stateChanged() = 0;
    // A message bar: kind "info", "error" (red), "success" or "warning" (orange).
    virtual void showMessage(const QString& text, const QString& kind = QStringLiteral("info"),
                             int durationMs = 4000) = 0;
    // Mounted and not yet disposed.
    virtual bool isScreenOpen() const = 0;
    virtual bool isDisposed() const = 0;
    virtual const ReaderDependencies& dependencies() const = 0;

    // The operations the units ask of each other (the screen state's own).
    virtual QCoro::Task<void> _loadChapter() = 0;
    virtual QCoro::Task<void> _loadReadingProgress() = 0;
    virtual QCoro::Task<bool> _checkNextChapterExists() = 0;
    virtual void _clearImageCache() = 0;
    virtual QCoro::Task<void> _saveReadingProgress(std::optional<int> percentage = std::nullopt) = 0;
    virtual void _goToChapter(int chapter) = 0;
    virtual QCoro::Task<void> _goToNextChapter() = 0;
    virtual void _showLastChapterNotification() = 0;
    virtual void _showNextChapterDialog() = 0;
    // A chapter starts loading: progress tracking forgets the previous chapter's restore.
    virtual void beginChapterProgress() = 0;
    // Keeps a chapter move for the end of the load under way, when the pages are already
    // shown; false when there is no such load.
    virtual bool deferWhileLoadEnds(std::function<void()> move) = 0;
    // A chapter load starts for `chapter` of `slug`: the list prepared for it ahead, when
    // there is one ready; any other preparation is dropped.
    virtual std::optional<PreparedChapter> takePreparedChapter(const QString& slug, int chapter) = 0;
    // Whether `chapter` of the work shown is prepared ahead and ready to be shown.
    virtual bool isChapterPrepared(int chapter) const = 0;
};

} // namespace reader
} // namespace kestrova
