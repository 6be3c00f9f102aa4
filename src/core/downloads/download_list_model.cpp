/*
 * Lists every entry of a download queue as rows grouped by work, for the downloads screen. Rows
 * are kept sorted by work title in French collation, then by slug, then by chapter, so each work's
 * chapters sit together. A full rebuild sorts the queue's entries; each entryChanged updates,
 * inserts or removes a single row in place. Group roles (first of work, chapter count, heading)
 * depend on neighbouring rows, so an insert or remove refreshes the work's whole group.
 * formatDownloadSize writes byte counts with French units and a decimal comma.
 */
#include "download_list_model.h"

#include "services/download_queue.h"

#include <QCollator>
#include <algorithm>
#include <cmath>
#include <QLocale>

namespace kestrova {

QString formatDownloadSize(qint64 bytes)
{
    static const char* const units[] = {"Ko", "Mo", "Go", "To"};
    const QChar space(0x00A0); // a number and its unit stay on one line
    // Below one kilobyte the count is shown in octets; a negative size shows as 0.
    if (bytes < 1024)
        return QString::number(std::max<qint64>(bytes, 0)) + space + QStringLiteral("o");
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // Divides until the value is below 1024 or the largest unit is reached; e.g. 1536 bytes gives
    // 1.5 Ko, and 1024^5 bytes stays at 1024 To.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // One decimal below ten ("1,2 Go"), whole numbers above ("350 Mo"); never "1,0".
    QString number;
    // Rounding to tenths first makes 9.96 count as 10.0, printed "10", and makes 1.04 round to
    // 1.0, a whole number printed "1" rather than "1,0".
    const double tenths = std::round(value * 10.0) / 10.0;
    if (tenths < 10.0 && tenths != std::floor(tenths))
        number = QString::number(tenths, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
    else
        number = QString::number(qint64(std::round(value)));
    return number + space + QString::fromLatin1(units[unit]);
}

namespace {
// "chapitre 3 de <title>": how the chapter's actions name it.
QString chapterName(const DownloadEntry& e)
{
    // Falls back to the slug when the entry has no work title.
    return QStringLiteral("chapitre %1 de %2").arg(e.chapter).arg(e.workTitle.isEmpty() ? e.slug : e.workTitle);
}
} // namespace

DownloadListModel::DownloadListModel(QObject* parent) : QAbstractListModel(parent) {}

DownloadListModel::~DownloadListModel()
{
    for (const auto& c : std::as_const(m_connections))
        disconnect(c);
}

DownloadQueue* DownloadListModel::queue() const { return m_queue.data(); }

void DownloadListModel::setQueue(DownloadQueue* queue)
{
    if (m_queue == queue)
        return;
    for (const auto& c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_queue = queue;
    if (queue) {
        m_connections << connect(queue, &DownloadQueue::entryChanged, this, &DownloadListModel::onEntryChanged);
        m_connections << connect(queue, &QObject::destroyed, this, [this] { setQueue(nullptr); });
    }
    // Any queue change, including one to null, rebuilds from scratch and emits countChanged.
    rebuild();
}

void DownloadListModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    if (m_queue) {
        QList<DownloadEntry> entries = m_queue->entries();
        // Entries that compare equal keep the order the queue returned them in.
        std::stable_sort(entries.begin(), entries.end(),
                         [this](const DownloadEntry& a, const DownloadEntry& b) { return before(a, b); });
        m_rows = entries;
    }
    endResetModel();
    emit countChanged();
}

bool DownloadListModel::before(const DownloadEntry& a, const DownloadEntry& b) const
{
    if (a.slug != b.slug) {
        // One collator, built on first use and shared by every model: French, case-insensitive and
        // numeric, so "Tome 2" sorts before "Tome 10".
        static const QCollator collator = [] {
            QCollator c{QLocale(QLocale::French, QLocale::France)};
            c.setCaseSensitivity(Qt::CaseInsensitive);
            c.setNumericMode(true);
            return c;
        }();
        const int byTitle = collator.compare(a.workTitle, b.workTitle);
        if (byTitle != 0)
            return byTitle < 0;
        // Two works with the same title fall back to the slug, so their groups never interleave.
        return a.slug < b.slug;
    }
    return a.chapter < b.chapter;
}

int DownloadListModel::insertionRow(const DownloadEntry& entry) const
{
    // A work's rows stay together even if its title changed since its first chapter:
    // a new chapter of a work already listed goes into that work's group.
    int first = -1, last = -1;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).slug == entry.slug) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    // A work already listed takes the new chapter at its chapter position within its own rows,
    // whatever its title now is; e.g. chapter 5 into rows for 2, 4, 7 lands before 7.
    if (first >= 0) {
        int row = first;
        while (row <= last && m_rows.at(row).chapter < entry.chapter)
            ++row;
        return row;
    }
    // A new work is placed by the sort order against the existing rows.
    int row = 0;
    while (row < m_rows.size() && before(m_rows.at(row), entry))
        ++row;
    // Never inside another work's group.
    while (row > 0 && row < m_rows.size() && m_rows.at(row).slug == m_rows.at(row - 1).slug)
        ++row;
    return row;
}

void DownloadListModel::onEntryChanged(const QString& slug, int chapter)
{
    if (!m_queue)
        return;
    // Each change is checked against the queue's current entry: present and listed means update,
    // present and unlisted means insert, absent and listed means remove.
    const int row = rowOf(slug, chapter);
    const std::optional<DownloadEntry> entry = m_queue->entry(slug, chapter);
    if (entry && row >= 0) {
        // An identical entry emits nothing, so repeated signals cause no view update.
        if (m_rows.at(row) == *entry)
            return;
        m_rows[row] = *entry;
        const QModelIndex at = index(row);
        emit dataChanged(at, at);
        return;
    }
    if (entry) {
        const int to = insertionRow(*entry);
        beginInsertRows(QModelIndex(), to, to);
        m_rows.insert(to, *entry);
        endInsertRows();
        // A new row changes its work's count and heading, and may change which row comes first, so
        // the whole group is refreshed after the insert.
        touchWork(slug);
        emit countChanged();
        return;
    }
    if (row >= 0) {
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.removeAt(row);
        endRemoveRows();
        // Refreshed after the removal; if that was the work's last chapter, no rows match and
        // nothing is emitted.
        touchWork(slug);
        emit countChanged();
    }
}

void DownloadListModel::touchWork(const QString& slug)
{
    int first = -1, last = -1;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).slug == slug) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    // One dataChanged covers the span from the work's first row to its last, limited to the three
    // group roles.
    if (first >= 0)
        emit dataChanged(index(first), index(last), {FirstOfWorkRole, WorkChapterCountRole, WorkHeadingRole});
}

// Linear search; the slug is compared only when the chapter matches.
int DownloadListModel::rowOf(const QString& slug, int chapter) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).chapter == chapter && m_rows.at(i).slug == slug)
            return i;
    return -1;
}

// Counts the rows whose slug differs from the row before, which equals the number of works only
// while each work's rows stay contiguous.
int DownloadListModel::workCount() const
{
    int works = 0;
    for (int i = 0; i < m_rows.size(); ++i)
        if (i == 0 || m_rows.at(i).slug != m_rows.at(i - 1).slug)
            ++works;
    return works;
}

int DownloadListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DownloadListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const int row = index.row();
    const DownloadEntry& e = m_rows.at(row);
    const bool running = e.state == DownloadState::Running;
    // Each Can... role asks whether the state machine accepts that event from the row's current
    // state.
    auto can = [&e](DownloadEvent event) { return downloadTransition(e.state, event).has_value(); };
    switch (role) {
    case SlugRole: return e.slug;
    case ChapterRole: return e.chapter;
    case WorkTitleRole: return e.workTitle.isEmpty() ? e.slug : e.workTitle;
    case ChapterLabelRole: {
        QString label = QStringLiteral("Chapitre ") + QString::number(e.chapter);
        if (!e.chapterTitle.isEmpty())
            label += QStringLiteral(" · ") + e.chapterTitle;
        return label;
    }
    case StateRole: return downloadStateName(e.state);
    case StateLabelRole: return downloadStateLabel(e.state);
    case PagesDoneRole: return e.pagesDone;
    case PagesTotalRole: return e.pagesTotal;
    case ProgressRole:
        // Same rule as chapter_downloads::progress, except that a done row shows 0 here, not 1.
        return running && e.pagesTotal > 0 ? std::clamp(double(e.pagesDone) / e.pagesTotal, 0.0, 1.0) : 0.0;
    case PagesTextRole:
        return running && e.pagesTotal > 0
                   ? QStringLiteral("%1/%2 pages").arg(e.pagesDone).arg(e.pagesTotal)
                   : QString();
    // Bytes received show only while running; the archive size shows only once done.
    case BytesTextRole: return running ? formatDownloadSize(e.bytesReceived) : QString();
    case SizeTextRole: return e.state == DownloadState::Done ? formatDownloadSize(e.archiveBytes) : QString();
    case ReasonRole: return e.state == DownloadState::Failed ? e.reason : QString();
    // True for the first row of each work's group, where the view can put a heading.
    case FirstOfWorkRole: return row == 0 || m_rows.at(row - 1).slug != e.slug;
    // Counted over all rows on every request, so this role costs time linear in the list size.
    case WorkChapterCountRole: {
        int n = 0;
        for (const auto& r : m_rows)
            n += r.slug == e.slug;
        return n;
    }
    case CanPauseRole: return can(DownloadEvent::Pause);
    case CanResumeRole: return can(DownloadEvent::Resume);
    case CanRetryRole: return can(DownloadEvent::Retry);
    case CanCancelRole: return can(DownloadEvent::Cancel);
    case CanRemoveRole: return can(DownloadEvent::Remove);
    // Built from the two roles above, e.g. "Titre  (3)" with two spaces before the count.
    case WorkHeadingRole:
        return data(index, WorkTitleRole).toString() + QStringLiteral("  (")
               + QString::number(data(index, WorkChapterCountRole).toInt()) + QLatin1Char(')');
    case DetailTextRole:
        switch (e.state) {
        case DownloadState::Running: {
            QStringList parts;
            // Joins whichever texts are non-empty, e.g. "4/20 pages · 1,2 Mo". Before the page
            // count is known, only the bytes show.
            for (int r : {int(PagesTextRole), int(BytesTextRole)})
                if (const QString t = data(index, r).toString(); !t.isEmpty())
                    parts << t;
            return parts.join(QStringLiteral(" · "));
        }
        case DownloadState::Done: return data(index, SizeTextRole);
        case DownloadState::Failed: return e.reason;
        default: return QString();
        }
    // Accessible names for the row's controls, e.g. "Réessayer le chapitre 3 de <title>".
    case ProgressNameRole: return QStringLiteral("Progression du ") + chapterName(e);
    case RetryNameRole: return QStringLiteral("Réessayer le ") + chapterName(e);
    case PauseNameRole: return QStringLiteral("Mettre en pause le ") + chapterName(e);
    case ResumeNameRole: return QStringLiteral("Reprendre le ") + chapterName(e);
    case CancelNameRole: return QStringLiteral("Annuler le téléchargement du ") + chapterName(e);
    case RemoveNameRole: return QStringLiteral("Supprimer le ") + chapterName(e);
    default: return {};
    }
}

QHash<int, QByteArray> DownloadListModel::roleNames() const
{
    return {{SlugRole, "slug"},
            {ChapterRole, "chapter"},
            {WorkTitleRole, "workTitle"},
            {ChapterLabelRole, "chapterLabel"},
            {StateRole, "downloadState"},
            {StateLabelRole, "stateLabel"},
            {PagesDoneRole, "pagesDone"},
            {PagesTotalRole, "pagesTotal"},
            {ProgressRole, "progress"},
            {PagesTextRole, "pagesText"},
            {BytesTextRole, "bytesText"},
            {SizeTextRole, "sizeText"},
            {ReasonRole, "reason"},
            {FirstOfWorkRole, "firstOfWork"},
            {WorkChapterCountRole, "workChapterCount"},
            {CanPauseRole, "canPause"},
            {CanResumeRole, "canResume"},
            {CanRetryRole, "canRetry"},
            {CanCancelRole, "canCancel"},
            {CanRemoveRole, "canRemove"},
            {WorkHeadingRole, "workHeading"},
            {DetailTextRole, "detailText"},
            {ProgressNameRole, "progressName"},
            {RetryNameRole, "retryName"},
            {PauseNameRole, "pauseName"},
            {ResumeNameRole, "resumeName"},
            {CancelNameRole, "cancelName"},
            {RemoveNameRole, "removeName"}};
}

} // namespace kestrova
