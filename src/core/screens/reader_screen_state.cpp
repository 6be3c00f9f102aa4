#include "reader_screen_state.h"

#include "platform/errors.h"
#include "platform/html.h"
#include "platform/log.h"
#include "reader/chapter_extraction.h"
#include "services/api_service.h"
#include "services/discord_service.h"

#include <QUrl>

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

} // namespace

ReaderScreenState::ReaderScreenState(ApiService& api, ImageCache& imageCache, BuildConfig config,
                                     HttpClientFactory clientFactory, QObject* parent)
    : QObject(parent), m_api(api), m_imageCache(imageCache), m_config(std::move(config)),
      m_clientFactory(clientFactory ? std::move(clientFactory) : defaultClientFactory(m_config))
{
}

ReaderScreenState::~ReaderScreenState() = default;

ReaderScreenState::HttpClientFactory ReaderScreenState::defaultClientFactory(const BuildConfig& config)
{
    HttpClientOptions options;
    options.extraCaFile = config.extraCaFile;
    options.maxBodyBytes = config.maxBodyBytes;
    return [options]() -> std::shared_ptr<HttpClient> { return std::make_shared<QtHttpClient>(options); };
}

QStringList ReaderScreenState::pageUrls() const
{
    QStringList urls;
    urls.reserve(_pages.size());
    for (const MangaPageImage& page : _pages)
        urls.append(page.src());
    return urls;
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

void ReaderScreenState::setIsChangingChapter(bool changing)
{
    if (_isChangingChapter == changing)
        return;
    _isChangingChapter = changing;
    emit changed();
}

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
    m_imageCache.clearMemory();
    m_imageCache.setMemoryMaxEntries(_windowWidth < 0 || _windowWidth > 600 ? 100 : 50);
    try {
        for (const MangaPageImage& page : _pages)
            (void)m_imageCache.evict(QUrl(page.src())); // runs on by itself
    } catch (...) {
        // The first failure ends the evictions; the pages are dropped anyway.
    }
    logLine(QStringLiteral("🧹 Cache d'images nettoyé"));
}

QCoro::Task<void> ReaderScreenState::_loadReadingProgress() { co_return; }

QCoro::Task<void> ReaderScreenState::_loadChapter()
{
    // Every wait below may outlive this object (the screen is removed while a
    // request runs): after each one, `self` tells whether it is still there.
    const QPointer<ReaderScreenState> self(this);
    const auto ensureAlive = [&self] {
        if (!self)
            throw LoadAbandoned{};
    };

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

        Manga details = co_await m_api.getMangaDetails(slug);
        ensureAlive();
        _mangaData = std::move(details);

        if (_mangaData && _mangaData->chapterCount > 0 && chapter > _mangaData->chapterCount)
            throw MessageError(QStringLiteral("Ce chapitre n'existe pas. Ce manga ne contient que ")
                               + QString::number(_mangaData->chapterCount) + QStringLiteral(" chapitres."));

        const bool exists = co_await m_api.checkChapterExists(slug, chapter);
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

        ExtractionHooks hooks;
        // A plain function handing out the cache's own task: prefetches that are
        // not awaited may outlive this load and this object.
        const QPointer<ImageCache> cache(&m_imageCache);
        hooks.prefetch = [cache](QString url) { return prefetchPage(cache, std::move(url)); };
        hooks.keepGoing = [self] { return self && self->_mounted; };

        const ChapterExtraction extraction =
            co_await extractChapterPages(std::move(document), chapterUrl, std::move(hooks), m_config);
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
        if (self) {
            _isLoading = false;
            _hasError = true;
            _errorMessage = text;
            emit changed();
        }
        logLine(QStringLiteral("⚠️ Erreur lors du chargement du chapitre: ") + text);
    }

    // 22. Ending.
    closeClient(client);
    if (interrupted || !self)
        co_return;
    if (_isChangingChapter) {
        _isChangingChapter = false;
        emit changed();
    }
    if (_mounted) {
        _currentPage = 0;
        _isLoading = false;
        emit changed();
        if (_mangaData) {
            const Manga& manga = *_mangaData;
            co_await DiscordService::updatePresence(_currentChapter, _currentPage + 1, manga.title,
                                                    qint64(_pages.size()), manga.coverUrl);
        }
    }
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
    ApiService& api = m_api;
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
            const bool exists = co_await api.checkChapterExists(slug, next);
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

} // namespace kestrova
