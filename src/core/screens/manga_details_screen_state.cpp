/*
 * Backs the full details page for the work with id mangaId. Loading begins at componentComplete
 * or, when the registry arrives later, on a queued call from setRegistry. It fetches the details
 * from the API, then the reading progress from the server when the user is signed in, falling back
 * to the local reading history. Progress found on the server is also written back into the local
 * history. Each asynchronous step keeps the id or slug it began with and drops its result if the
 * page has moved to another work; every navigation request replaces the location.
 */
#include "manga_details_screen_state.h"

#include "library/reading_position.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "services/api_service.h"
#include "services/auth_service.h"
#include "services/download_queue.h"
#include "services/reading_history.h"

#include <QUrl>

namespace kestrova {

namespace {
// A null registry gives a null store, which both progress paths check.
std::shared_ptr<PreferenceStore> preferencesOf(ServiceRegistry* registry)
{
    return registry ? registry->preferences() : nullptr;
}
} // namespace

MangaDetailsScreenState::MangaDetailsScreenState(QObject* parent)
    : QObject(parent), m_chapters(new ChapterDownloadModel(this))
{
}

MangaDetailsScreenState::~MangaDetailsScreenState() = default;

void MangaDetailsScreenState::componentComplete()
{
    // With no registry yet, the flag leaves the first load to setRegistry.
    if (m_registry)
        _loadMangaDetails();
    else
        m_startWhenRegistered = true;
}

void MangaDetailsScreenState::setRegistry(ServiceRegistry* registry)
{
    if (m_registry == registry)
        return;
    m_registry = registry;
    // The chapter list follows the registry's download queue, and with no registry it has none.
    m_chapters->setQueue(registry ? registry->downloads() : nullptr);
    emit changed();
    // Only a completion that waited for the registry starts a load here; a registry set before
    // completion just leaves loading to componentComplete.
    if (registry && m_startWhenRegistered) {
        m_startWhenRegistered = false;
        // Once the other properties set along with the registry have their values too.
        QMetaObject::invokeMethod(this, [this] { _loadMangaDetails(); }, Qt::QueuedConnection);
    }
}

void MangaDetailsScreenState::setMangaId(const QString& id)
{
    if (m_mangaId == id)
        return;
    m_mangaId = id;
    emit changed();
    // Another work on the same page: start again from its fetch.
    if (m_started) {
        _manga.reset();
        _readingProgress.reset();
        // 1 is the read button's default chapter when no progress is known.
        _currentChapter = 1;
        syncChapters();
        _loadMangaDetails();
    }
}

QString MangaDetailsScreenState::errorText() const
{
    return _error ? QStringLiteral("Erreur: ") + *_error : QString();
}

QString MangaDetailsScreenState::title() const
{
    return _manga ? _manga->title : QStringLiteral("Détails du manga");
}

QString MangaDetailsScreenState::coverUrl() const { return _manga ? _manga->coverUrl : QString(); }

QString MangaDetailsScreenState::authorsLine() const
{
    if (!_manga || _manga->authors.isEmpty())
        return QString();
    return QStringLiteral("Auteur: ") + _manga->authors.join(QStringLiteral(", "));
}

QString MangaDetailsScreenState::statusLine() const
{
    return _manga ? QStringLiteral("Statut: ") + details::statusText(_manga->status) : QString();
}

QString MangaDetailsScreenState::chaptersLine() const
{
    return _manga ? QStringLiteral("Chapitres: ") + QString::number(_manga->chapterCount) : QString();
}

QStringList MangaDetailsScreenState::genres() const { return _manga ? _manga->genres : QStringList(); }

QString MangaDetailsScreenState::description() const { return _manga ? _manga->description : QString(); }

int MangaDetailsScreenState::chapterCount() const
{
    // Missing details or a count below 1 give 0 rows; larger counts are clamped to the int
    // maximum.
    if (!_manga || _manga->chapterCount < 1)
        return 0;
    // A list view builds the cards lazily; the count only has to fit its model.
    return int(qMin<qint64>(_manga->chapterCount, std::numeric_limits<int>::max()));
}

QString MangaDetailsScreenState::readButtonText() const
{
    // With no progress found, the button just says "Lire"; otherwise it names the chapter in
    // progress.
    if (!_readingProgress)
        return QStringLiteral("Lire");
    return QStringLiteral("Reprendre Chapitre ") + QString::number(_currentChapter);
}

// This fetches again with the current id, through the same path as the first load.
void MangaDetailsScreenState::reload() { _loadMangaDetails(); }

QCoro::Task<void> MangaDetailsScreenState::_loadMangaDetails()
{
    // m_started is set before anything else, so a later setMangaId restarts the fetch for the new
    // work.
    m_started = true;
    QPointer<MangaDetailsScreenState> self(this);
    QPointer<ServiceRegistry> registry = m_registry;
    // The id is captured for the check after the await. If the id moves from A to B during A's
    // fetch, A's result is dropped because A differs from m_mangaId, and B's own fetch applies.
    const QString id = m_mangaId;
    _isLoading = true;
    _error.reset();
    // Progress becomes unknown again, so unread downloads wait for the new progress load.
    m_progressKnown = false;
    emit changed();
    try {
        if (!registry || !registry->api())
            throw Error(QStringLiteral("Services indisponibles"));
        Manga m = co_await registry->api()->getMangaDetails(id);
        if (!self || id != m_mangaId) // gone, or asked for another work meanwhile
            co_return;
        _manga = std::move(m);
        _isLoading = false;
        syncChapters();
        emit changed();
        // Progress is loaded only after the details arrive, because it needs the work's slug.
        _loadReadingProgress();
    } catch (const std::exception& e) {
        if (!self || id != m_mangaId)
            co_return;
        // The message comes from the exception, and the page leaves its loading state.
        _error = kestrova::errorText(e);
        _isLoading = false;
        emit changed();
    }
}

QCoro::Task<void> MangaDetailsScreenState::_loadReadingProgress()
{
    if (!_manga)
        co_return;
    QPointer<MangaDetailsScreenState> self(this);
    QPointer<ServiceRegistry> registry = m_registry;
    // The slug is captured so the results can be checked against the work still shown.
    const QString slug = _manga->slug;
    emit changed();
    try {
        bool found = false;
        AuthService* auth = registry ? registry->auth() : nullptr;
        // The server is asked only when the user is authenticated and an API service exists;
        // otherwise the local history is used.
        if (auth && auth->isAuthenticated() && registry->api()) {
            const QString token = auth->token().value_or(QString());
            const QList<Json> list = co_await registry->api()->getReadingProgress(token);
            if (!self || !_manga || _manga->slug != slug) // gone, or showing another work now
                co_return;
            if (const std::optional<Json> item = details::serverItemFor(list, slug)) {
                const qint64 chapter = details::serverChapter(*item);
                _readingProgress = *item;
                _currentChapter = chapter;
                found = true;
                emit changed();
                logLine(QStringLiteral("Progression trouvée sur le serveur: Chapitre ") + QString::number(chapter));
                // The local history follows the service's chapter; no entry is added.
                try {
                    std::shared_ptr<PreferenceStore> store = preferencesOf(registry);
                    if (!store)
                        throw Error(QStringLiteral("Préférences indisponibles"));
                    bool updated = false;
                    // With WhenAbsent::Skip no history entry is added; the callback reports
                    // whether it changed the cache. The inner try keeps a write-back failure from
                    // losing the progress already found.
                    co_await ReadingHistory::update(
                        *store,
                        [&](Json& cache) {
                            updated = details::writeBackChapter(cache, slug, chapter);
                            return updated;
                        },
                        ReadingHistory::WhenAbsent::Skip);
                    if (updated)
                        logLine(QStringLiteral("📖 Cache local mis à jour avec les données du serveur"));
                } catch (const std::exception& e) {
                    logLine(QStringLiteral("⚠️ Erreur lors de la mise à jour du cache local: ") + kestrova::errorText(e));
                }
            }
        }
        // The local history is read only when the server was not asked or had no entry for this
        // slug.
        if (!found) {
            std::shared_ptr<PreferenceStore> store = preferencesOf(registry);
            // The stored history text is parsed here, and a missing key leaves the progress unset.
            const std::optional<QString> text = store ? store->getString(ReadingHistory::kKey) : std::nullopt;
            if (text) {
                if (const std::optional<Json> entry = details::localEntryFor(parseJson(*text), slug)) {
                    const qint64 chapter = details::localChapter(*entry);
                    if (self) {
                        _readingProgress = *entry;
                        _currentChapter = chapter;
                        logLine(QStringLiteral("Progression trouvée localement: Chapitre ") + QString::number(chapter));
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        // Any failure is only logged; the progress stays as it was, and the page is still marked
        // as known below when the same work is shown.
        logLine(QStringLiteral("Erreur lors du chargement de la progression: ") + kestrova::errorText(e));
    }
    // Progress is marked known only for the work still shown, so a load that finishes for an
    // earlier work does not enable unread downloads for a newer one.
    if (self && _manga && _manga->slug == slug)
        m_progressKnown = true;
    if (self) {
        emit changed();
        // This signal follows every finished load, whether or not progress was found.
        emit readingProgressLoaded();
    }
}

void MangaDetailsScreenState::goToReader(qint64 chapter)
{
    // The slug is percent-encoded so it forms one path segment, as in "/reader/<slug>/3". Callers
    // check _manga before calling.
    emit navigationRequested(QStringLiteral("/reader/") + QString::fromUtf8(QUrl::toPercentEncoding(_manga->slug))
                                 + QStringLiteral("/") + QString::number(chapter),
                             false);
}

void MangaDetailsScreenState::_openReader()
{
    if (!_manga)
        return;
    // With no progress found, reading starts at chapter 1.
    if (!_readingProgress) {
        logLine(QStringLiteral("Ouverture du manga au chapitre 1 (première lecture)"));
        goToReader(1);
        return;
    }
    logLine(QStringLiteral("Ouverture du manga au chapitre ") + QString::number(_currentChapter)
            + QStringLiteral(" (reprise de lecture)"));
    goToReader(_currentChapter);
}

void MangaDetailsScreenState::openChapter(int chapter)
{
    if (_manga)
        goToReader(chapter);
}

void MangaDetailsScreenState::back() { emit navigationRequested(QStringLiteral("/home"), false); }

void MangaDetailsScreenState::syncChapters()
{
    m_chapters->setSlug(_manga ? _manga->slug : QString());
    m_chapters->setChapterCount(_manga ? _manga->chapterCount : 0);
}

bool MangaDetailsScreenState::canDownload() const
{
    // A download needs loaded details with at least one chapter and a registry that has a download
    // queue.
    return _manga && _manga->chapterCount >= 1 && m_registry && m_registry->downloads();
}

void MangaDetailsScreenState::downloadChapter(int chapter)
{
    // Chapters outside 1 to the chapter count are ignored without a message.
    if (_manga && chapter >= 1 && chapter <= _manga->chapterCount)
        download({chapter});
}

void MangaDetailsScreenState::downloadAllChapters()
{
    if (_manga)
        download(chapter_downloads::allChapters(_manga->chapterCount));
}

void MangaDetailsScreenState::downloadUnreadChapters()
{
    // The read button's chapter: the one in progress, 1 when nothing was found.
    if (_manga && m_progressKnown)
        download(chapter_downloads::unreadChapters(_manga->chapterCount, _readingProgress ? _currentChapter : 1));
}

void MangaDetailsScreenState::download(const QList<int>& chapters)
{
    if (!canDownload())
        return;
    // Whatever was queued, or why nothing was, is reported in a 3-second message whose kind comes
    // from the outcome.
    const auto outcome = chapter_downloads::enqueue(*m_registry->downloads(), *_manga, chapters);
    emit messageRequested(chapter_downloads::outcomeText(outcome), chapter_downloads::outcomeKind(outcome), 3000);
}

} // namespace kestrova
