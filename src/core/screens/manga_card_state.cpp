/*
 * Backs one catalogue card. It turns the manga variant into a Manga record, derives the card's
 * texts through presentation helpers, and follows the bookmarks service's changed signal to keep
 * the favourite state current. spokenName depends on data behind both changed and bookmarkChanged,
 * so the constructor forwards both of them to spokenNameChanged. Build log lines wait until QML
 * has finished creating the card, and are then written once per burst of property changes.
 */
#include "manga_card_state.h"

#include "catalogue/manga_presentation.h"
#include "catalogue/manga_value.h"
#include "platform/log.h"
#include "services/bookmarks_service.h"

namespace kestrova {

MangaCardState::MangaCardState(QObject* parent) : QObject(parent)
{
    // spokenName reads the record, recency, downloaded count and bookmark state, so each of these
    // signals must also refresh it.
    connect(this, &MangaCardState::changed, this, &MangaCardState::spokenNameChanged);
    connect(this, &MangaCardState::bookmarkChanged, this, &MangaCardState::spokenNameChanged);
}

void MangaCardState::setRegistry(ServiceRegistry* registry)
{
    if (m_registry == registry)
        return;
    // The connection to the previous service is dropped before the new one is followed; on a
    // default, never-connected Connection, disconnect just returns false.
    disconnect(m_bookmarksConnection);
    m_registry = registry;
    if (BookmarksService* bookmarks = registry ? registry->bookmarksService() : nullptr)
        m_bookmarksConnection = connect(bookmarks, &BookmarksService::changed, this, &MangaCardState::refreshBookmark);
    emit registryChanged();
    // The bookmark state is recomputed against the new service right away; with no registry it
    // becomes false.
    refreshBookmark();
}

void MangaCardState::setManga(const QVariant& manga)
{
    const std::optional<Manga> record = mangaFromVariant(manga);
    // The raw variant is kept even when it does not convert, so the manga property reads back what
    // was set while m_valid is false and m_manga is a default record.
    m_mangaValue = manga;
    m_valid = record.has_value();
    // There is no equality guard: each call emits changed and schedules a build log.
    m_manga = record.value_or(Manga());
    emit changed();
    refreshBookmark();
    scheduleBuildLog();
}

void MangaCardState::setDownloadedCount(int count)
{
    // Negative counts are clamped, so -3 is stored as 0.
    count = std::max(count, 0);
    if (count == m_downloadedCount)
        return;
    m_downloadedCount = count;
    emit changed();
}

QString MangaCardState::downloadedText() const { return presentation::downloadedText(m_downloadedCount); }

void MangaCardState::setIsRecent(bool isRecent)
{
    if (m_isRecent == isRecent)
        return;
    m_isRecent = isRecent;
    emit changed();
    scheduleBuildLog();
}

QString MangaCardState::chapterLabel() const { return presentation::chapterLabel(m_manga.chapterCount); }

QString MangaCardState::spokenName() const
{
    return presentation::cardSpokenName(m_manga.title, m_manga.chapterCount, m_isRecent, m_bookmarked, m_downloadedCount);
}

int MangaCardState::favouriteTop() const { return presentation::favouriteToggleTop(m_isRecent); }

void MangaCardState::refreshBookmark()
{
    BookmarksService* bookmarks = m_registry ? m_registry->bookmarksService() : nullptr;
    // An invalid record is never shown as bookmarked.
    const bool now = m_valid && bookmarks && bookmarks->isBookmarked(m_manga.slug);
    if (now == m_bookmarked)
        return;
    m_bookmarked = now;
    emit bookmarkChanged();
}

void MangaCardState::toggleFavourite()
{
    BookmarksService* bookmarks = m_registry ? m_registry->bookmarksService() : nullptr;
    // The toggle's result is ignored and no message is shown, unlike the details dialog's toggle.
    if (!bookmarks || !m_valid)
        return;
    (void)bookmarks->toggleBookmark(m_manga);
}

void MangaCardState::coverFailed(const QString& error)
{
    logLine(QStringLiteral("⚠️ Erreur de chargement d'image pour ") + m_manga.title + QStringLiteral(": ") + error
            + QStringLiteral(", URL: ") + m_manga.coverUrl);
}

void MangaCardState::componentComplete()
{
    // Property changes during creation only set m_logPending; the pending lines are written here,
    // synchronously, once all the properties are in.
    m_complete = true;
    if (m_logPending) {
        m_logPending = false;
        logBuild();
    }
}

// A card's properties arrive one by one (and again when a view reuses the card for
// another work): the build lines are written once they are all in.
void MangaCardState::scheduleBuildLog()
{
    // Several setters in a row lead to a single log: the first one sets the flag and the rest
    // return here.
    if (m_logPending)
        return;
    m_logPending = true;
    // Before completion nothing is queued, because componentComplete writes the log. After it, the
    // queued call runs once the current changes are done, so a reused card that receives manga and
    // then isRecent logs once, with both values.
    if (m_complete)
        QMetaObject::invokeMethod(
            this,
            [this] {
                // If the pending flag has already been cleared, the queued call writes nothing.
                if (!m_logPending)
                    return;
                m_logPending = false;
                logBuild();
            },
            Qt::QueuedConnection);
}

void MangaCardState::logBuild()
{
    // An invalid record logs nothing, and a valid card that is neither recent nor has a cover also
    // logs nothing.
    if (!m_valid)
        return;
    if (m_isRecent)
        logLine(QStringLiteral("🆕 Carte NOUVEAU: ") + m_manga.title + QStringLiteral(" (id: ") + m_manga.id
                + QStringLiteral(")"));
    if (!m_manga.coverUrl.isEmpty())
        logLine(QStringLiteral("🖼️ Couverture: ") + m_manga.coverUrl
                + (m_isRecent ? QStringLiteral(" (RÉCENT)") : QStringLiteral(" (normal)")));
}

} // namespace kestrova
