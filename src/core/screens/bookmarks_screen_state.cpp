/*
 * Holds the favourites page's search text and rebuilds the card rows from BookmarksService's list.
 * This happens when the registry, the service's list or the query changes, and changed is emitted
 * after each rebuild. view, countText and the rows each filter the service's list again, so they
 * agree. Reading again and clearing run as coroutines that are started and not awaited; their
 * failures reach only the log.
 */
#include "bookmarks_screen_state.h"

#include "library/bookmark_filter.h"
#include "library/grid_layout.h"
#include "library/manga_variant.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "services/bookmarks_service.h"

namespace kestrova {

namespace {
BookmarksService* serviceOf(const QPointer<ServiceRegistry>& registry)
{
    // A missing or destroyed registry gives no service, and every caller checks for that.
    return registry ? registry->bookmarksService() : nullptr;
}

// Runs clearBookmarks to its end without the caller waiting; a failure to remove the
// stored key is logged (the lists are already empty by then).
QCoro::Task<void> clearInBackground(QPointer<BookmarksService> service)
{
    // The coroutine holds a QPointer, so a service already destroyed is skipped. Exceptions are
    // caught here because no caller awaits the task.
    try {
        if (service)
            co_await service->clearBookmarks();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("❌ Erreur lors de la suppression des favoris: ") + errorText(e));
    }
}

QCoro::Task<void> refreshInBackground(QPointer<BookmarksService> service)
{
    try {
        if (service)
            co_await service->refreshBookmarks();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("❌ Erreur lors du chargement des favoris: ") + errorText(e));
    }
}
} // namespace

BookmarksScreenState::BookmarksScreenState(QObject* parent)
    : QObject(parent), m_mangas(new library::CardListModel("manga", this)), m_marks(new DownloadMarks(this))
{
    // The card model reads the download marks for its downloaded-count roles.
    m_mangas->setDownloadMarks(m_marks);
}

BookmarksScreenState::~BookmarksScreenState() = default;

void BookmarksScreenState::setRegistry(ServiceRegistry* registry)
{
    if (m_registry == registry)
        return;
    // Drops the former service's subscription first, so its changes no longer rebuild this page.
    disconnect(m_subscription);
    m_registry = registry;
    // The marks follow the new registry's download queue, or none.
    m_marks->setQueue(registry ? registry->downloads() : nullptr);
    if (BookmarksService* service = serviceOf(m_registry))
        m_subscription = connect(service, &BookmarksService::changed, this, [this] {
            updateMangas();
            emit changed();
        });
    // Rebuilt even without a service, so the grid empties when the registry goes.
    updateMangas();
    emit changed();
}

void BookmarksScreenState::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    // Example: "One Piece" is filtered and shown in noMatchText as "one piece".
    _searchQuery = text.toLower();
    updateMangas();
    emit changed();
}

void BookmarksScreenState::clearSearch() { setSearchText(QString()); }

QList<Manga> BookmarksScreenState::filtered() const
{
    BookmarksService* service = serviceOf(m_registry);
    return service ? bookmarks::filter(service->bookmarkedMangas(), _searchQuery) : QList<Manga>();
}

QString BookmarksScreenState::view() const
{
    BookmarksService* service = serviceOf(m_registry);
    // Having no service counts as loading, not as empty.
    if (!service || service->isLoading())
        return QStringLiteral("loading");
    if (service->bookmarkedMangas().isEmpty())
        return QStringLiteral("empty");
    return filtered().isEmpty() ? QStringLiteral("noMatch") : QStringLiteral("list");
}

QVariantList BookmarksScreenState::mangas() const { return m_mangas->values(); }

void BookmarksScreenState::updateMangas()
{
    QList<library::CardRow> rows;
    for (const Manga& m : filtered())
        rows.append({m.slug.isEmpty() ? QStringLiteral("id:") + m.id : m.slug, library::mangaVariant(m), m.slug});
    m_mangas->setRows(std::move(rows));
}

QString BookmarksScreenState::countText() const
{
    // Counts the favourites that match the search, not all of them.
    return QStringLiteral("Vos favoris (") + QString::number(filtered().size()) + QStringLiteral(")");
}

QString BookmarksScreenState::noMatchText() const
{
    return QStringLiteral("Aucun résultat trouvé pour \"") + _searchQuery + QStringLiteral("\"");
}

int BookmarksScreenState::gridColumns(double windowWidth) const { return library::gridColumns(windowWidth); }

// Fire and forget: the view reads "loading" while the service reports it is loading.
void BookmarksScreenState::open() { refreshInBackground(serviceOf(m_registry)); }

void BookmarksScreenState::clearAllBookmarks()
{
    clearInBackground(serviceOf(m_registry));
    // The success message is sent at once, before the clearing completes, and also when the
    // clearing later fails.
    emit messageRequested(QStringLiteral("Tous les favoris ont été supprimés"), QStringLiteral("success"), 2000);
}

} // namespace kestrova
