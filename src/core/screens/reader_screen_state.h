#pragma once
// State of the reader screen: the chapter being read, its pages and the
// loading/error state the screen draws. Loads a chapter from its source site
// (`_loadChapter`), resolves image addresses and asks whether a next chapter
// exists. Every change the screen shows is one `changed()` signal.
#include "models/manga.h"
#include "platform/build_config.h"
#include "platform/http.h"
#include "platform/image_cache.h"
#include "reader/manga_page_image.h"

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

class ReaderScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mangaSlug READ mangaSlug WRITE setMangaSlug NOTIFY changed)
    Q_PROPERTY(int currentChapter READ currentChapter WRITE setCurrentChapter NOTIFY changed)
    Q_PROPERTY(QString mangaTitle READ mangaTitle NOTIFY changed)
    Q_PROPERTY(QStringList pageUrls READ pageUrls NOTIFY changed)
    Q_PROPERTY(int totalPages READ totalPages NOTIFY changed)
    Q_PROPERTY(int currentPage READ currentPage NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool isChangingChapter READ isChangingChapter NOTIFY changed)
    Q_PROPERTY(bool hasPreviousChapter READ hasPreviousChapter NOTIFY changed)
    Q_PROPERTY(bool hasNextChapter READ hasNextChapter NOTIFY changed)
    Q_PROPERTY(bool mounted READ isMounted WRITE setMounted NOTIFY changed)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)

public:
    // Creates the plain client of one chapter load or of one next-chapter probe.
    using HttpClientFactory = std::function<std::shared_ptr<HttpClient>()>;

    static constexpr std::chrono::milliseconds kPageTimeLimit{15000};
    static constexpr std::chrono::milliseconds kProbeTimeLimit{10000};
    // Decoding limits of the pages prefetched while a chapter loads.
    static constexpr ImageDecodeLimits kPrefetchLimits{800, 1200, 0};

    // `api` and `imageCache` must outlive the state object. An empty factory
    // gives a QtHttpClient with the extra CA and body cap of `config`.
    ReaderScreenState(ApiService& api, ImageCache& imageCache, BuildConfig config,
                      HttpClientFactory clientFactory = {}, QObject* parent = nullptr);
    ~ReaderScreenState() override;

    static HttpClientFactory defaultClientFactory(const BuildConfig& config);

    // Fields (read by the screen).
    QString mangaSlug() const { return _mangaSlug; }
    int currentChapter() const { return _currentChapter; }
    const std::optional<Manga>& mangaData() const { return _mangaData; }
    QString mangaTitle() const { return _mangaData ? _mangaData->title : QString(); }
    const QList<MangaPageImage>& pages() const { return _pages; }
    QStringList pageUrls() const;
    int totalPages() const { return _totalPages; }
    int currentPage() const { return _currentPage; }
    bool isLoading() const { return _isLoading; }
    bool hasError() const { return _hasError; }
    QString errorMessage() const { return _errorMessage; }
    bool initialScrollApplied() const { return _initialScrollApplied; }
    bool isChangingChapter() const { return _isChangingChapter; }
    bool hasPreviousChapter() const { return _hasPreviousChapter; }
    bool hasNextChapter() const { return _hasNextChapter; }
    // Whether the screen is still shown; cleared when it is removed. A load
    // running through the reader-area batches stops when it finds it cleared.
    bool isMounted() const { return _mounted; }
    // Window width in logical pixels; negative while unknown.
    double windowWidth() const { return _windowWidth; }

    void setMangaSlug(const QString& slug);
    void setCurrentChapter(int chapter);
    void setMounted(bool mounted);
    void setWindowWidth(double width);
    void setIsChangingChapter(bool changing);
    void setInitialScrollApplied(bool applied) { _initialScrollApplied = applied; }

    // Time limits of the chapter page request and of the next-chapter probe.
    std::chrono::milliseconds pageTimeLimit() const { return m_pageTimeLimit; }
    void setPageTimeLimit(std::chrono::milliseconds limit) { m_pageTimeLimit = limit; }
    std::chrono::milliseconds probeTimeLimit() const { return m_probeTimeLimit; }
    void setProbeTimeLimit(std::chrono::milliseconds limit) { m_probeTimeLimit = limit; }

    ImageCache& imageCache() const { return m_imageCache; }
    const BuildConfig& config() const { return m_config; }

    // Loads `_currentChapter` of `_mangaSlug`. Never throws: failures end in the
    // error state (`hasError`, `errorMessage`). Safe when the object is
    // destroyed while the load waits: the load then stops without touching it.
    QCoro::Task<void> _loadChapter();
    // Resolves an image address against the chapter address; never fails.
    QString _normalizeImageUrl(const QString& url, const QString& chapterUrl) const;
    // Whether chapter `_currentChapter + 1` exists; false on any failure.
    QCoro::Task<bool> _checkNextChapterExists();
    // Drops the decoded images and evicts the current pages from the image cache.
    void _clearImageCache();

signals:
    void changed();

protected:
    // Restores the saved reading position of the loaded chapter. Nothing to
    // restore here; reading-progress tracking overrides it.
    virtual QCoro::Task<void> _loadReadingProgress();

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
    bool _mounted = true;
    double _windowWidth = -1;

private:
    static QCoro::Task<void> prefetchPage(QPointer<ImageCache> cache, QString url);

    ApiService& m_api;
    ImageCache& m_imageCache;
    BuildConfig m_config;
    HttpClientFactory m_clientFactory;
    std::chrono::milliseconds m_pageTimeLimit = kPageTimeLimit;
    std::chrono::milliseconds m_probeTimeLimit = kProbeTimeLimit;
};

} // namespace kestrova
