/*
 * ChapterListModel extends ChapterDownloadModel with two roles that compare each row's chapter
 * against the last chapter read. MangaDetailsDialogState holds one record, derives the dialog's
 * texts through presentation helpers, and tracks the favourite state from the bookmarks service.
 * It runs a last-read lookup whenever the registry, the record or QML completion changes, and uses
 * a generation counter to drop late results. The last chapter read resets to 1 and "unknown" for
 * each record, and unread downloads wait until it is known. Opening a chapter emits closeRequested
 * before navigationRequested.
 */
#include "manga_details_dialog_state.h"

#include "catalogue/last_read_chapter.h"
#include "catalogue/manga_presentation.h"
#include "catalogue/manga_value.h"
#include "services/auth_service.h"
#include "services/bookmarks_service.h"
#include "services/download_queue.h"

#include <climits>

namespace kestrova {

QVariant ChapterListModel::data(const QModelIndex& index, int role) const
{
    // All other roles, including the download ones, come from the base model unchanged.
    if (role != IsCurrentRole && role != IsReadRole)
        return ChapterDownloadModel::data(index, role);
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return QVariant();
    // Row r holds chapter r + 1, so row 0 is chapter 1, and both roles come from the same mark.
    const presentation::ChapterMark mark = presentation::chapterMark(index.row() + 1, m_lastRead);
    return role == IsCurrentRole ? mark == presentation::ChapterMark::Current : mark == presentation::ChapterMark::Read;
}

QHash<int, QByteArray> ChapterListModel::roleNames() const
{
    QHash<int, QByteArray> names = ChapterDownloadModel::roleNames();
    names.insert(IsCurrentRole, "isCurrent");
    names.insert(IsReadRole, "isRead");
    return names;
}

void ChapterListModel::setLastRead(qint64 chapter)
{
    if (chapter == m_lastRead)
        return;
    m_lastRead = chapter;
    // Any row's mark can change, so every row is refreshed for just the two roles; an empty model
    // sends nothing, which avoids the range from index(0) to index(-1).
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {IsCurrentRole, IsReadRole});
}

// ---------------------------------------------------------------------------------------

MangaDetailsDialogState::MangaDetailsDialogState(QObject* parent)
    : QObject(parent), m_chapters(new ChapterListModel(this))
{
}

MangaDetailsDialogState::~MangaDetailsDialogState() = default;

void MangaDetailsDialogState::setRegistry(ServiceRegistry* registry)
{
    if (m_registry == registry)
        return;
    disconnect(m_bookmarksConnection);
    m_registry = registry;
    // The chapter list follows the registry's download queue, and with no registry it has none.
    m_chapters->setQueue(registry ? registry->downloads() : nullptr);
    if (BookmarksService* bookmarks = registry ? registry->bookmarksService() : nullptr)
        m_bookmarksConnection =
            connect(bookmarks, &BookmarksService::changed, this, &MangaDetailsDialogState::refreshBookmark);
    emit changed();
    refreshBookmark();
    // A new registry starts a fresh lookup, provided completion and a valid record allow it.
    startLookup();
}

void MangaDetailsDialogState::setManga(const QVariant& manga)
{
    const std::optional<Manga> record = mangaFromVariant(manga);
    m_mangaValue = manga;
    m_valid = record.has_value();
    m_manga = record.value_or(Manga());
    // An invalid record shows no chapter rows.
    m_chapters->setChapterCount(m_valid ? m_manga.chapterCount : 0);
    m_chapters->setSlug(m_manga.slug);
    // The reset to 1 and unknown keeps the previous record's chapter from showing while the new
    // lookup runs, and it blocks downloadUnreadChapters until the lookup ends.
    setLastRead(1, false);
    emit changed();
    refreshBookmark();
    startLookup();
}

void MangaDetailsDialogState::componentComplete()
{
    m_complete = true;
    // Lookups are gated on m_complete, so the properties set during creation start a single lookup
    // here rather than one each.
    startLookup();
}

QString MangaDetailsDialogState::ratingText() const { return presentation::ratingText(m_manga.rating); }
QString MangaDetailsDialogState::authorsText() const { return presentation::authorsText(m_manga.authors); }
QString MangaDetailsDialogState::statusText() const { return presentation::statusText(m_manga.status); }
QColor MangaDetailsDialogState::statusColor() const { return presentation::statusColor(m_manga.status); }
QString MangaDetailsDialogState::chapterPill() const { return presentation::chapterPill(m_manga.chapterCount); }
QString MangaDetailsDialogState::synopsisText() const { return presentation::synopsisText(m_manga); }
QString MangaDetailsDialogState::readButtonText() const { return presentation::readButtonText(m_lastRead); }

QString MangaDetailsDialogState::favouriteTooltip() const
{
    return m_bookmarked ? QStringLiteral("Retirer des favoris") : QStringLiteral("Ajouter aux favoris");
}

QSizeF MangaDetailsDialogState::dialogSize(qreal windowWidth, qreal windowHeight) const
{
    return presentation::dialogSize(QSizeF(windowWidth, windowHeight));
}

bool MangaDetailsDialogState::isCompact(qreal windowWidth) const { return presentation::isCompactDialog(windowWidth); }

void MangaDetailsDialogState::refreshBookmark()
{
    BookmarksService* bookmarks = m_registry ? m_registry->bookmarksService() : nullptr;
    const bool now = m_valid && bookmarks && bookmarks->isBookmarked(m_manga.slug);
    if (now == m_bookmarked)
        return;
    m_bookmarked = now;
    emit bookmarkChanged();
}

void MangaDetailsDialogState::setLastRead(qint64 chapter, bool known)
{
    // Both parts must match to skip, so a lookup that returns 1 after the reset to (1, unknown)
    // still emits, because known changes.
    if (chapter == m_lastRead && known == m_lastReadKnown)
        return;
    m_lastRead = chapter;
    m_lastReadKnown = known;
    m_chapters->setLastRead(chapter);
    emit lastReadChanged();
}

// One lookup per record shown; a result that arrives for an earlier record is dropped.
void MangaDetailsDialogState::startLookup()
{
    if (!m_complete || !m_registry || !m_valid)
        return;
    (void)lookupTask();
}

QCoro::Task<qint64> MangaDetailsDialogState::lookupTask()
{
    // Each lookup takes a new number, and only the latest one's result is applied. For example,
    // record A starts generation 1, then record B starts generation 2; A's answer arrives with 1,
    // which is not 2, and is dropped.
    const quint64 generation = ++m_generation;
    QPointer<MangaDetailsDialogState> self(this);
    QPointer<ServiceRegistry> registry = m_registry;
    // The generation is already raised here, so even this early return makes any earlier lookup's
    // result stale.
    if (!registry || !m_valid)
        co_return 1;
    const qint64 chapter =
        co_await getLastReadChapter(registry->auth(), registry->api(), registry->preferences(), m_manga.slug);
    // self is checked before reading the counter, because the dialog may have been destroyed
    // during the await.
    if (self && self->m_generation == generation)
        self->setLastRead(chapter, true);
    co_return chapter;
}

void MangaDetailsDialogState::toggleFavourite()
{
    BookmarksService* bookmarks = m_registry ? m_registry->bookmarksService() : nullptr;
    if (!bookmarks || !m_valid)
        return;
    // The state is read before the toggle so the 1-second message names the action just taken.
    const bool wasFavourite = bookmarks->isBookmarked(m_manga.slug);
    (void)bookmarks->toggleBookmark(m_manga);
    emit messageRequested(m_manga.title + (wasFavourite ? QStringLiteral(" retiré des favoris")
                                                        : QStringLiteral(" ajouté aux favoris")),
                          QStringLiteral("primary"), 1000);
}

void MangaDetailsDialogState::read()
{
    // A chapter below 1 cannot be opened: start at the first one.
    openChapter(std::max<qint64>(1, m_lastRead));
}

void MangaDetailsDialogState::openChapter(qint64 chapter)
{
    if (!m_valid)
        return;
    emit closeRequested();
    // The close request goes out before the navigation.
    emit navigationRequested(presentation::readerLocation(m_manga.slug, chapter));
}

bool MangaDetailsDialogState::canDownload() const
{
    // A download needs a valid record with at least one chapter and a registry that has a download
    // queue.
    return m_valid && m_manga.chapterCount >= 1 && m_registry && m_registry->downloads();
}

void MangaDetailsDialogState::downloadChapter(int chapter)
{
    // Chapters out of range, such as 0 or the count plus one, are ignored without a message.
    if (chapter >= 1 && chapter <= m_manga.chapterCount)
        download({chapter});
}

// download checks canDownload first, so an invalid record or a record without chapters queues
// nothing.
void MangaDetailsDialogState::downloadAllChapters() { download(chapter_downloads::allChapters(m_manga.chapterCount)); }

void MangaDetailsDialogState::downloadUnreadChapters()
{
    // Before the lookup ends this does nothing and shows no message.
    if (m_lastReadKnown)
        download(chapter_downloads::unreadChapters(m_manga.chapterCount, m_lastRead));
}

void MangaDetailsDialogState::download(const QList<int>& chapters)
{
    if (!canDownload())
        return;
    // Whatever was queued, or why nothing was, is reported in a 3-second message whose kind comes
    // from the outcome.
    const auto outcome = chapter_downloads::enqueue(*m_registry->downloads(), m_manga, chapters);
    emit messageRequested(chapter_downloads::outcomeText(outcome), chapter_downloads::outcomeKind(outcome), 3000);
}

} // namespace kestrova
