/*
 * Works out, for one work, which chapters to queue and how each chapter shows its download, and
 * exposes this to QML in two ways. The functions in chapter_downloads turn an optional queue entry
 * into a state name, a progress value, an accessible name and an icon. ChapterDownloadModel
 * applies them to each row of chapters 1..N, and ChapterDownloadStatus applies them to a single
 * chapter. Both follow the queue's entryChanged signal: the model refreshes only the matching row,
 * and the status object re-emits changed only for its own slug and chapter.
 */
#include "chapter_downloads.h"

#include "models/manga.h"
#include "services/download_queue.h"

#include <algorithm>
#include <climits>

namespace kestrova {

namespace chapter_downloads {

QList<int> unreadChapters(qint64 chapterCount, qint64 resumeChapter)
{
    // Clamped so a negative count yields nothing and a huge count cannot overflow int; e.g. count
    // 12 and resume 10 give 10, 11, 12.
    const qint64 last = std::clamp<qint64>(chapterCount, 0, INT_MAX);
    QList<int> out;
    // A resume chapter of 0 or below starts at 1; one past the last chapter makes the loop run
    // zero times.
    for (qint64 n = std::max<qint64>(1, resumeChapter); n <= last; ++n)
        out.append(int(n));
    return out;
}

QList<int> allChapters(qint64 chapterCount) { return unreadChapters(chapterCount, 1); }

QString stateName(const std::optional<DownloadEntry>& entry)
{
    // No entry means the chapter is neither queued nor downloaded.
    return entry ? downloadStateName(entry->state) : QStringLiteral("none");
}

double progress(const std::optional<DownloadEntry>& entry)
{
    if (!entry)
        return 0;
    if (entry->state == DownloadState::Done)
        return 1;
    // Waiting, paused and failed entries show 0. A running one shows 0 until pagesTotal is
    // positive, which also keeps the division below from dividing by zero.
    if (entry->state != DownloadState::Running || entry->pagesTotal <= 0)
        return 0;
    // Clamped so a page count that runs ahead still reads as full; e.g. 12 of 10 gives 1.2, shown
    // as 1.
    return std::clamp(double(entry->pagesDone) / entry->pagesTotal, 0.0, 1.0);
}

QString accessibleName(int chapter, const std::optional<DownloadEntry>& entry)
{
    const QString n = QString::number(chapter);
    if (!entry)
        return QStringLiteral("Télécharger le chapitre ") + n;
    switch (entry->state) {
    case DownloadState::Waiting:
        return QStringLiteral("Chapitre ") + n + QStringLiteral(" en attente de téléchargement");
    case DownloadState::Running: {
        QString text = QStringLiteral("Chapitre ") + n + QStringLiteral(" en cours de téléchargement");
        // The page count is added only once it is known, e.g. "Chapitre 3 en cours de
        // téléchargement, 4/20 pages".
        if (entry->pagesTotal > 0)
            text += QStringLiteral(", %1/%2 pages").arg(entry->pagesDone).arg(entry->pagesTotal);
        return text;
    }
    case DownloadState::Paused:
        return QStringLiteral("Téléchargement du chapitre ") + n + QStringLiteral(" en pause");
    case DownloadState::Done:
        return QStringLiteral("Chapitre ") + n + QStringLiteral(" téléchargé");
    case DownloadState::Failed: {
        QString text = QStringLiteral("Échec du téléchargement du chapitre ") + n;
        if (!entry->reason.isEmpty())
            text += QStringLiteral(": ") + entry->reason;
        return text;
    }
    }
    // Reached only for a state value outside the cases listed.
    return QString();
}

QString iconName(const QString& state)
{
    if (state == QLatin1String("waiting"))
        return QStringLiteral("schedule");
    if (state == QLatin1String("running"))
        return QStringLiteral("file_download");
    if (state == QLatin1String("paused"))
        return QStringLiteral("pause_circle_filled");
    if (state == QLatin1String("done"))
        return QStringLiteral("check_circle");
    if (state == QLatin1String("failed"))
        return QStringLiteral("error");
    // Any unknown name, "none" included, gets the download icon.
    return QStringLiteral("file_download");
}

EnqueueOutcome enqueue(DownloadQueue& queue, const Manga& manga, const QList<int>& chapters)
{
    EnqueueOutcome out;
    for (int chapter : chapters) {
        // Each chapter is its own request, so a duplicate is only counted and the loop goes on to
        // the next chapter.
        switch (queue.enqueue(DownloadRequest::fromManga(manga, chapter))) {
        case DownloadQueue::EnqueueResult::Queued: ++out.queued; break;
        case DownloadQueue::EnqueueResult::AlreadyQueued:
        case DownloadQueue::EnqueueResult::AlreadyDownloaded: ++out.already; break;
        // A full disk stops the loop. Later chapters are not tried, and they appear in neither
        // queued nor already.
        case DownloadQueue::EnqueueResult::NoSpace:
            out.refusal = queue.lastRefusal();
            return out;
        // An invalid request also stops the loop, with a fixed message instead of the queue's
        // reason.
        case DownloadQueue::EnqueueResult::Invalid:
            out.refusal = QStringLiteral("Ce chapitre ne peut pas être téléchargé.");
            return out;
        }
    }
    return out;
}

QString outcomeText(const EnqueueOutcome& outcome)
{
    QString text;
    // Singular for one chapter; for three the text reads "3 chapitres ajoutés aux
    // téléchargements".
    if (outcome.queued == 1)
        text = QStringLiteral("1 chapitre ajouté aux téléchargements");
    else if (outcome.queued > 1)
        text = QString::number(outcome.queued) + QStringLiteral(" chapitres ajoutés aux téléchargements");
    if (!outcome.refusal.isEmpty())
        return text.isEmpty() ? outcome.refusal : text + QStringLiteral(". ") + outcome.refusal;
    // With nothing queued and no refusal, this tells an all-duplicate request apart from an empty
    // chapter list.
    if (text.isEmpty())
        return outcome.already > 0 ? QStringLiteral("Ces chapitres sont déjà téléchargés ou en attente")
                                   : QStringLiteral("Aucun chapitre à télécharger");
    return text;
}

QString outcomeKind(const EnqueueOutcome& outcome)
{
    // Any refusal counts as an error, even when some chapters were queued before it.
    if (!outcome.refusal.isEmpty())
        return QStringLiteral("error");
    return outcome.queued > 0 ? QStringLiteral("success") : QStringLiteral("primary");
}

} // namespace chapter_downloads

// ---------------------------------------------------------------------------------------

ChapterDownloadModel::ChapterDownloadModel(QObject* parent) : QAbstractListModel(parent) {}

ChapterDownloadModel::~ChapterDownloadModel() { disconnect(m_connection); }

int ChapterDownloadModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_count; }

QVariant ChapterDownloadModel::data(const QModelIndex& index, int role) const
{
    // Row i holds chapter i+1, so row 0 is chapter 1.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_count)
        return QVariant();
    const int n = index.row() + 1;
    if (role == NumberRole)
        return n;
    // Other roles, including FirstExtraRole and above, get nothing here and never query the queue.
    if (role < DownloadStateRole || role > DownloadIconRole)
        return QVariant();
    // The entry is looked up on each call; the model caches no download state, so a change only
    // needs a dataChanged to show.
    const std::optional<DownloadEntry> entry = m_queue ? m_queue->entry(m_slug, n) : std::nullopt;
    switch (role) {
    case DownloadStateRole: return chapter_downloads::stateName(entry);
    case DownloadProgressRole: return chapter_downloads::progress(entry);
    case DownloadNameRole: return chapter_downloads::accessibleName(n, entry);
    case DownloadIconRole: return chapter_downloads::iconName(chapter_downloads::stateName(entry));
    default: return QVariant();
    }
}

QHash<int, QByteArray> ChapterDownloadModel::roleNames() const
{
    return {{NumberRole, "number"},
            {DownloadStateRole, "downloadState"},
            {DownloadProgressRole, "downloadProgress"},
            {DownloadNameRole, "downloadName"},
            {DownloadIconRole, "downloadIcon"}};
}

void ChapterDownloadModel::setChapterCount(qint64 count)
{
    // Clamped the same way as unreadChapters. Any change of count resets the whole model instead
    // of inserting or removing rows at the end.
    const int rows = int(std::clamp<qint64>(count, 0, INT_MAX));
    if (rows == m_count)
        return;
    beginResetModel();
    m_count = rows;
    endResetModel();
}

void ChapterDownloadModel::setSlug(const QString& slug)
{
    if (slug == m_slug)
        return;
    m_slug = slug;
    // Row numbers stay the same, but every row's entry now comes from another work, so all rows
    // are marked changed.
    if (m_count > 0)
        emit dataChanged(index(0), index(m_count - 1));
}

DownloadQueue* ChapterDownloadModel::queue() const { return m_queue; }

void ChapterDownloadModel::setQueue(DownloadQueue* queue)
{
    if (queue == m_queue)
        return;
    // The previous queue's signals must stop reaching this model before the new queue is wired.
    disconnect(m_connection);
    m_queue = queue;
    if (queue)
        m_connection = connect(queue, &DownloadQueue::entryChanged, this, &ChapterDownloadModel::entryChanged);
    if (m_count > 0)
        emit dataChanged(index(0), index(m_count - 1));
}

void ChapterDownloadModel::entryChanged(const QString& slug, int chapter)
{
    // Ignores other works and chapters outside 1..m_count, e.g. chapter 15 when only 12 rows
    // exist.
    if (slug != m_slug || chapter < 1 || chapter > m_count)
        return;
    const QModelIndex row = index(chapter - 1);
    // Only the download roles are named, since a row's number never changes.
    emit dataChanged(row, row, {DownloadStateRole, DownloadProgressRole, DownloadNameRole, DownloadIconRole});
}

// ---------------------------------------------------------------------------------------

ChapterDownloadStatus::ChapterDownloadStatus(QObject* parent) : QObject(parent) {}

QObject* ChapterDownloadStatus::queueObject() const { return m_queue.data(); }

// qobject_cast yields null for an object that is not a DownloadQueue, which clears the queue.
void ChapterDownloadStatus::setQueueObject(QObject* queue) { setQueue(qobject_cast<DownloadQueue*>(queue)); }

void ChapterDownloadStatus::setQueue(DownloadQueue* queue)
{
    if (queue == m_queue)
        return;
    disconnect(m_connection);
    m_queue = queue;
    if (queue)
        m_connection = connect(queue, &DownloadQueue::entryChanged, this, [this](const QString& slug, int chapter) {
            if (slug == m_slug && chapter == m_chapter)
                emit changed();
        });
    // Emitted even for a null queue, because every property then falls back to "none".
    emit changed();
}

void ChapterDownloadStatus::setSlug(const QString& slug)
{
    if (slug == m_slug)
        return;
    m_slug = slug;
    emit changed();
}

void ChapterDownloadStatus::setChapter(int chapter)
{
    if (chapter == m_chapter)
        return;
    m_chapter = chapter;
    emit changed();
}

std::optional<DownloadEntry> ChapterDownloadStatus::entry() const
{
    // An empty slug or a chapter below 1 counts as no entry, without asking the queue.
    if (!m_queue || m_slug.isEmpty() || m_chapter < 1)
        return std::nullopt;
    return m_queue->entry(m_slug, m_chapter);
}

QString ChapterDownloadStatus::state() const { return chapter_downloads::stateName(entry()); }
double ChapterDownloadStatus::progress() const { return chapter_downloads::progress(entry()); }
QString ChapterDownloadStatus::accessibleName() const
{
    // An unset chapter has no name, rather than "Télécharger le chapitre 0".
    return m_chapter < 1 ? QString() : chapter_downloads::accessibleName(m_chapter, entry());
}
QString ChapterDownloadStatus::iconName() const { return chapter_downloads::iconName(state()); }
// True only when a queue, a slug and a chapter are all set and the queue has no entry for that
// chapter.
bool ChapterDownloadStatus::canDownload() const { return m_queue && !m_slug.isEmpty() && m_chapter >= 1 && !entry(); }

} // namespace kestrova
