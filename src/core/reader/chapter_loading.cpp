#include "chapter_loading.h"

#include "html/document.h"
#include "platform/chapter_archive.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "reader/page_sizing.h"
#include "services/api_service.h"
#include "services/discord_service.h"

#include <QCoroFuture>
#include <QDir>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace kestrova::reader {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Thrown inside a load when the screen went away, or a newer load took over, while
// the load waited.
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

ChapterLoading::ChapterLoading(ReaderHost& host, QObject* parent) : QObject(parent), m_host(host)
{
    if (ImageCache* cache = m_host.dependencies().imageCache)
        connect(cache, &ImageCache::archiveDamaged, this, &ChapterLoading::onArchiveDamaged);
}

ChapterLoading::~ChapterLoading() { forgetArchive(); }

void ChapterLoading::forgetArchive()
{
    if (m_archive.path.isEmpty())
        return;
    if (ImageCache* cache = m_host.dependencies().imageCache)
        cache->forbidArchive(m_archive.path);
    m_archive = {};
}

void ChapterLoading::onArchiveDamaged(const QString& path, const QString& problem)
{
    if (m_archive.path.isEmpty() || m_archive.damageReported || QDir::cleanPath(path) != QDir::cleanPath(m_archive.path))
        return;
    m_archive.damageReported = true;
    if (const std::shared_ptr<DownloadedChapters> downloads = m_host.dependencies().downloads)
        downloads->reportDamaged(m_archive.slug, m_archive.chapter, problem);
}

ChapterLoading::ArchiveDirectory ChapterLoading::readArchiveDirectoryNow(const QString& path)
{
    try {
        const ChapterArchiveReader reader(path);
        if (reader.status() != ChapterArchiveReader::Status::Ok)
            return {0, reader.problem()};
        return {reader.pageCount(), QString()};
    } catch (const std::exception& e) {
        return {0, errorText(e)};
    }
}

QCoro::Task<ChapterLoading::ArchiveDirectory> ChapterLoading::readArchiveDirectory(QString path)
{
    // The coroutine's parameter is handed to the worker as an argument (copied by
    // QtConcurrent), not captured by a lambda: GCC 12 lost a reference of a captured
    // coroutine parameter, and the path's text was freed while its owner still held it.
    QFuture<ArchiveDirectory> reading = QtConcurrent::run(&ChapterLoading::readArchiveDirectoryNow, path);
    ArchiveDirectory directory = co_await reading;
    co_return directory;
}

QCoro::Task<void> ChapterLoading::loadChapter()
{
    // Every wait below may outlive the screen (it is removed while a request runs):
    // after each one, `self` (owned by the screen) tells whether it is still there.
    const QPointer<ChapterLoading> self(this);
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
    m_host.beginChapterProgress();
    // The page list fetched ahead for this chapter, when it was prepared and is ready.
    std::optional<PreparedChapter> prepared = m_host.takePreparedChapter(m_host._mangaSlug, m_host._currentChapter);

    // 1-2. Forget the previous chapter; show the loading view.
    if (!m_host._pages.isEmpty()) {
        m_host._clearImageCache();
        m_host._pages = {};
        m_host.stateChanged();
    }
    forgetArchive();
    m_host._initialScrollApplied = false;
    m_host._isLoading = true;
    m_host._hasError = false;
    m_host._errorMessage = QString();
    m_host._readingDownload = false;
    m_host.stateChanged();

    std::shared_ptr<HttpClient> client;
    bool interrupted = false;
    try {
        const QString slug = m_host._mangaSlug;
        const int chapter = m_host._currentChapter;
        logLine(QStringLiteral("📚 Chargement du chapitre ") + QString::number(chapter) + QStringLiteral(" de ")
                + slug);

        const ReaderDependencies& deps = m_host.dependencies();
        const std::shared_ptr<ApiService> api = deps.api; // kept for the whole load
        client = deps.clientFactory();

        if (!api)
            throw Error(QStringLiteral("Service indisponible"));

        // A downloaded chapter is read from its archive: its site is not asked, and the
        // archive itself says the chapter exists. Its pages are shown as soon as the
        // archive's directory is read; the work's record (which the service gives only
        // after its fixed wait) follows, before the place is restored.
        QString archive;
        int archivePages = 0;
        bool placeRestored = false;
        if (const std::shared_ptr<DownloadedChapters> downloads = deps.downloads) {
            archive = downloads->archiveFor(slug, chapter);
            if (!archive.isEmpty()) {
                const ArchiveDirectory directory = co_await readArchiveDirectory(archive);
                ensureAlive();
                if (!directory.problem.isEmpty()) {
                    logLine(QStringLiteral("⚠️ Archive du chapitre illisible, lecture sur le site: ")
                            + directory.problem);
                    downloads->reportDamaged(slug, chapter, directory.problem);
                    archive.clear();
                } else {
                    archivePages = directory.pageCount;
                }
            }
        }

        std::optional<QList<MangaPageImage>> found;
        if (!archive.isEmpty()) {
            logLine(QStringLiteral("📦 Chapitre lu depuis l'archive: ") + archive + QStringLiteral(" (")
                    + QString::number(archivePages) + QStringLiteral(" pages)"));
            if (ImageCache* cache = deps.imageCache)
                cache->allowArchive(archive, archivePages);
            m_archive = ReadArchive{archive, slug, chapter, false};
            QList<MangaPageImage> pages;
            pages.reserve(archivePages);
            for (int i = 0; i < archivePages; ++i)
                pages.append(MangaPageImage(ImageCache::archivePageUrl(archive, i).toString(QUrl::FullyEncoded)));
            m_host._readingDownload = true;
            m_host._pages = std::move(pages);
            m_host._totalPages = int(m_host._pages.size());
            m_host._isLoading = false;
            m_host.stateChanged();

            // In the offline session the work's record waits on a service that does not
            // answer: the place kept on the device is restored now, before any page turn,
            // so that the wait takes none of them back.
            if (deps.offline && deps.offline()) {
                co_await m_host._loadReadingProgress();
                ensureAlive();
                placeRestored = true;
            }

            Manga details = co_await api->getMangaDetails(slug);
            ensureAlive();
            m_host._mangaData = std::move(details);
            m_host.stateChanged();
        } else if (prepared) {
            logLine(QStringLiteral("⚡ Chapitre ") + QString::number(chapter)
                    + QStringLiteral(" déjà préparé: ") + QString::number(prepared->pages.size())
                    + QStringLiteral(" pages"));
            m_host._mangaData = prepared->manga;
            found = std::move(prepared->pages);
        } else {
            if (deps.offline && deps.offline())
                throw MessageError(QStringLiteral("Hors ligne : ce chapitre n'est pas téléchargé"));
            Manga details = co_await api->getMangaDetails(slug);
            ensureAlive();
            m_host._mangaData = std::move(details);

            if (m_host._mangaData && m_host._mangaData->chapterCount > 0 && chapter > m_host._mangaData->chapterCount)
                throw MessageError(QStringLiteral("Ce chapitre n'existe pas. Ce manga ne contient que ")
                                   + QString::number(m_host._mangaData->chapterCount) + QStringLiteral(" chapitres."));

            const bool exists = co_await api->checkChapterExists(slug, chapter);
            ensureAlive();
            if (!exists)
                throw MessageError(QStringLiteral("Ce chapitre n'existe pas."));

            if (!m_host._mangaData || m_host._mangaData->chapterUrlPattern.isEmpty())
                throw MessageError(QStringLiteral("URL pattern non trouvé pour ce manga"));
            const QString pattern = m_host._mangaData->chapterUrlPattern;
            logLine(QStringLiteral("🔗 URL pattern: ") + pattern);

            const QString chapterUrl = chapterAddress(pattern, chapter);
            logLine(QStringLiteral("🔗 URL du chapitre: ") + chapterUrl);

            HttpResponse response;
            try {
                // The body is decoded with the parse, on a worker (a page may be megabytes).
                HttpRequest request;
                request.url = QUrl(chapterUrl);
                request.timeout = deps.pageTimeLimit;
                request.textBody = false;
                response = co_await client->send(std::move(request));
            } catch (const HttpError& e) {
                if (e.isTimeout())
                    throw MessageError(QStringLiteral("Délai d'attente dépassé pour charger le chapitre"));
                throw;
            }
            ensureAlive();
            if (response.status != 200)
                throw MessageError(QStringLiteral("Impossible de charger le chapitre (")
                                   + QString::number(response.status) + QLatin1Char(')'));

            ChapterPageBody page{response.rawBody, response.header("Content-Type"), DefaultCharset::Latin1,
                                 response.body};
            response = {};

            const ChapterExtraction extraction =
                co_await extractChapterPages(std::move(page), chapterUrl, extractionHooks(), deps.config);
            if (extraction.interrupted) {
                interrupted = true;
            } else {
                ensureAlive();
                requirePages(extraction);
                QList<MangaPageImage> pages;
                pages.reserve(extraction.pages.size());
                for (const QString& src : extraction.pages)
                    pages.append(MangaPageImage(src));
                found = std::move(pages);
            }
        }

        if (found) {
            m_host._readingDownload = false;
            m_host._pages = std::move(*found);
            m_host._totalPages = int(m_host._pages.size());
            m_host._isLoading = false;
            m_host.stateChanged();
        }
        if (found || !archive.isEmpty()) {
            if (!placeRestored) {
                co_await m_host._loadReadingProgress();
                ensureAlive();
            }

            m_host._hasPreviousChapter = m_host._currentChapter > 1;
            m_host.stateChanged();

            const bool hasNext = co_await m_host._checkNextChapterExists();
            ensureAlive();
            m_host._hasNextChapter = hasNext;
            m_host.stateChanged();

            logLine(QStringLiteral("📚 Chapitre chargé avec succès: ") + QString::number(m_host._totalPages)
                    + QStringLiteral(" pages, Prev: ") + boolText(m_host._hasPreviousChapter) + QStringLiteral(", Next: ")
                    + boolText(m_host._hasNextChapter));
        }
    } catch (const LoadAbandoned&) {
        interrupted = true;
    } catch (...) {
        const QString text = errorText(std::current_exception());
        if (self && self->m_loadGeneration == generation) {
            m_host._isLoading = false;
            m_host._hasError = true;
            m_host._errorMessage = text;
            m_host.stateChanged();
        }
        logLine(QStringLiteral("⚠️ Erreur lors du chargement du chapitre: ") + text);
    }

    // 22. Ending.
    closeClient(client);
    if (interrupted || !self || m_loadGeneration != generation)
        co_return; // closed, or superseded by a newer load: its flags are not ours
    m_activeLoad = 0;
    if (m_host._isChangingChapter) {
        m_host._isChangingChapter = false;
        m_host.stateChanged();
    }
    // A chapter move asked for while this load still restored the place or checked the
    // next chapter runs now, on the chapter it was asked on.
    std::function<void()> deferredMove = std::exchange(m_deferredMove, {});
    if (m_host.isScreenOpen()) {
        m_host._currentPage = pageAfterLoad();
        m_host._isLoading = false;
        m_host.stateChanged();
        if (deferredMove) {
            deferredMove();
            if (m_host._isLoading || m_activeLoad != 0)
                co_return; // the move's own load reports the presence
        }
        if (m_host._mangaData) {
            const Manga& manga = *m_host._mangaData;
            co_await DiscordService::updatePresence(m_host._currentChapter, m_host._currentPage + 1, manga.title,
                                                    qint64(m_host._pages.size()), manga.coverUrl);
        }
    }
}

bool ChapterLoading::deferWhileLoadEnds(std::function<void()> move)
{
    // While the loading view is shown the move is refused by the guards; once the pages
    // are shown and the load still restores the place or checks the next chapter, the
    // move waits for it.
    if (m_activeLoad == 0 || m_host._isLoading || m_host.isDisposed())
        return false;
    m_deferredMove = std::move(move);
    logLine(QStringLiteral("🧭 Changement de chapitre après la fin du chargement en cours"));
    return true;
}

QCoro::Task<bool> ChapterLoading::checkNextChapterExists()
{
    // Everything this needs is copied first: the waits below may outlive the object.
    const int next = m_host._currentChapter + 1;
    const QString slug = m_host._mangaSlug;
    const std::optional<Manga> manga = m_host._mangaData;
    const ReaderDependencies& deps = m_host.dependencies();
    const QString preloadHost = deps.config.preloadHost;
    const QString preloadName = deps.config.preloadName;
    const auto probeLimit = deps.probeTimeLimit;
    const std::shared_ptr<ApiService> api = deps.api; // kept until the answer
    const ReaderDependencies::HttpClientFactory factory = deps.clientFactory;
    const std::shared_ptr<DownloadedChapters> downloads = deps.downloads;

    try {
        logLine(QStringLiteral("📚 Vérification si le chapitre ") + QString::number(next)
                + QStringLiteral(" existe pour ") + slug);

        // A downloaded chapter exists: neither its site nor the service is asked.
        if (downloads && downloads->isDownloaded(slug, next)) {
            logLine(QStringLiteral("📦 Chapitre ") + QString::number(next) + QStringLiteral(" téléchargé: existe"));
            co_return true;
        }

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

void ChapterLoading::clearImageCache()
{
    if (ImageCache* cache = m_host.dependencies().imageCache) {
        cache->clearMemory();
        cache->setMemoryMaxEntries(memoryCacheEntries(m_host._windowWidth));
        try {
            for (const MangaPageImage& page : m_host._pages)
                (void)cache->evict(QUrl(page.src())); // runs on by itself
        } catch (...) {
            // The first failure ends the evictions; the pages are dropped anyway.
        }
    }
    logLine(QStringLiteral("🧹 Cache d'images nettoyé"));
}

ExtractionHooks ChapterLoading::extractionHooks()
{
    // Built outside the load's coroutine so that the closures hold their own copies.
    ExtractionHooks hooks;
    // A plain function handing out the cache's own task: prefetches that are not
    // awaited may outlive the load and this object.
    QPointer<ImageCache> cache(m_host.dependencies().imageCache);
    hooks.prefetch = [cache](QString url) { return prefetchPage(cache, std::move(url)); };
    QPointer<ChapterLoading> self(this);
    hooks.keepGoing = [self] { return self && self->m_host._mounted; };
    return hooks;
}

QCoro::Task<void> ChapterLoading::prefetchPage(QPointer<ImageCache> cache, QString url)
{
    if (!cache)
        co_return;
    // Completes when the image is ready or has failed; a failed page shows its
    // own placeholder later, so the failure is not the load's.
    co_await cache->prefetch(QUrl(url), kPrefetchLimits);
}

int ChapterLoading::pageAfterLoad() const
{
    // Paged reading resumes where the restore (or the user) left it; the vertical reader
    // starts at index 0 and follows the scroll offset.
    if (m_host._readingDirection == kVertical || m_host._totalPages <= 0)
        return 0;
    return std::clamp(m_host._currentPage, 0, m_host._totalPages - 1);
}

} // namespace kestrova::reader
