#include "manga_list_model.h"

#include "catalogue/manga_presentation.h"
#include "catalogue/manga_value.h"

#include <QHash>

namespace kestrova {

MangaListModel::MangaListModel(QObject* parent) : QAbstractListModel(parent)
{
    m_result.source = IndexedList::make({});
}


int MangaListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant MangaListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return QVariant();
    const Manga& m = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole: return m.title;
    case MangaRole: return mangaToVariant(m);
    case IdRole: return m.id;
    case SlugRole: return m.slug;
    case CoverUrlRole: return m.coverUrl;
    case ChapterCountRole: return m.chapterCount;
    case IsRecentRole: return !m_recentIds.isEmpty() && m_recentIds.contains(m.id);
    case DownloadedCountRole: return downloadedCount(m);
    case DownloadedTextRole: return presentation::downloadedText(downloadedCount(m));
    default: return QVariant();
    }
}

QHash<int, QByteArray> MangaListModel::roleNames() const
{
    return {{MangaRole, "manga"},         {IdRole, "mangaId"},         {SlugRole, "slug"},
            {TitleRole, "title"},         {CoverUrlRole, "coverUrl"},  {ChapterCountRole, "chapterCount"},
            {IsRecentRole, "isRecent"},  {DownloadedCountRole, "downloadedCount"},
            {DownloadedTextRole, "downloadedText"}};
}

QList<Manga> MangaListModel::mangas() const
{
    QList<Manga> out;
    out.reserve(m_rows.size());
    for (const Manga* m : m_rows)
        out.append(*m);
    return out;
}

bool MangaListModel::sameWorks(const FilterResult& other) const
{
    if (other.rows.size() != m_rows.size())
        return false;
    if (other.source == m_result.source)
        return other.rows == m_result.rows;
    for (qsizetype i = 0; i < other.rows.size(); ++i)
        if (!(other.at(i) == *m_rows.at(i)))
            return false;
    return true;
}

bool MangaListModel::extendsShown(const FilterResult& other) const
{
    if (m_rows.isEmpty() || other.rows.size() <= m_rows.size())
        return false;
    // The same slugs in the same order: the shown rows keep their identities.
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i)->slug != other.at(i).slug)
            return false;
    return true;
}

namespace {

// Row identities: the slug, numbered when a list holds it more than once.
QStringList rowKeys(const QList<const Manga*>& rows)
{
    QHash<QString, int> seen;
    QStringList keys;
    keys.reserve(rows.size());
    for (const Manga* m : rows) {
        int& n = seen[m->slug];
        keys.append(n == 0 ? m->slug : m->slug + QLatin1Char('\n') + QString::number(n));
        ++n;
    }
    return keys;
}

QList<const Manga*> rowsOf(const FilterResult& result)
{
    QList<const Manga*> rows;
    rows.reserve(result.rows.size());
    for (qsizetype i = 0; i < result.rows.size(); ++i)
        rows.append(&result.at(i));
    return rows;
}

// Beyond this many edit signals (runs of removed rows, moves, runs of inserted rows) a
// reset is cheaper for the view than the edits: a search text that keeps a scattered few
// works of thousands. Fresh data, where the list barely changes, stays well below it.
constexpr int kMaxEdits = 100;

// How many runs of consecutive keys of `keys` are not in `other`.
int runsMissingFrom(const QStringList& keys, const QSet<QString>& other)
{
    int runs = 0;
    bool inRun = false;
    for (const QString& key : keys) {
        const bool missing = !other.contains(key);
        if (missing && !inRun)
            ++runs;
        inRun = missing;
    }
    return runs;
}

// How many single-row moves turn `current` (already stripped of removed keys) into
// `target`'s order, counting no further than the limit.
int movesNeeded(QStringList current, const QStringList& target, const QSet<QString>& present)
{
    int moves = 0;
    qsizetype c = 0;
    for (const QString& key : target) {
        if (!present.contains(key))
            continue; // an insertion
        if (c < current.size() && current.at(c) == key) {
            ++c;
            continue;
        }
        const qsizetype j = current.indexOf(key, c);
        if (j < 0)
            continue;
        current.move(j, c);
        ++c;
        if (++moves > kMaxEdits)
            break;
    }
    return moves;
}

} // namespace

void MangaListModel::applyInPlace(const FilterResult& target)
{
    const QList<const Manga*> next = rowsOf(target);
    const QStringList nextKeys = rowKeys(next);
    const QSet<QString> wanted(nextKeys.begin(), nextKeys.end());
    QStringList keys = rowKeys(m_rows);

    // 1. Rows whose work is gone, from the end, a contiguous run at a time.
    for (qsizetype i = keys.size() - 1; i >= 0; --i) {
        if (wanted.contains(keys.at(i)))
            continue;
        const qsizetype last = i;
        while (i > 0 && !wanted.contains(keys.at(i - 1)))
            --i;
        beginRemoveRows(QModelIndex(), int(i), int(last));
        m_rows.remove(i, last - i + 1);
        keys.remove(i, last - i + 1);
        endRemoveRows();
    }

    // 2. Walk the new order: keep, move up, or insert (a run at a time); note changed records.
    QSet<QString> remaining(keys.begin(), keys.end());
    QList<int> changed;
    qsizetype i = 0;
    while (i < next.size()) {
        const QString& key = nextKeys.at(i);
        if (!remaining.contains(key)) {
            qsizetype end = i + 1;
            while (end < next.size() && !remaining.contains(nextKeys.at(end)))
                ++end;
            beginInsertRows(QModelIndex(), int(i), int(end - 1));
            for (qsizetype k = i; k < end; ++k) {
                m_rows.insert(k, next.at(k));
                keys.insert(k, nextKeys.at(k));
            }
            endInsertRows();
            i = end;
            continue;
        }
        if (keys.at(i) != key) {
            const qsizetype from = keys.indexOf(key, i + 1);
            beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(i));
            m_rows.move(from, i);
            keys.move(from, i);
            endMoveRows();
        }
        remaining.remove(key);
        if (!(*m_rows.at(i) == *next.at(i)))
            changed.append(int(i));
        m_rows[i] = next.at(i);
        ++i;
    }

    // 3. The rows whose record changed.
    emitChangedRuns(changed);
}

void MangaListModel::emitChangedRuns(const QList<int>& changed)
{
    // A contiguous run of rows at a time.
    for (qsizetype k = 0; k < changed.size();) {
        qsizetype end = k + 1;
        while (end < changed.size() && changed.at(end) == changed.at(end - 1) + 1)
            ++end;
        emit dataChanged(index(changed.at(k)), index(changed.at(end - 1)));
        k = end;
    }
}

bool MangaListModel::setResult(FilterResult result)
{
    if (!result.source)
        result.source = IndexedList::make({});
    if (sameWorks(result)) {
        // The same works: keep the view as it is, but hold on to the newer records.
        m_result = std::move(result);
        m_rows = rowsOf(m_result);
        return false;
    }
    const int before = count();
    if (extendsShown(result)) {
        // The shown works come first, in order (the rest of a list that arrived in two
        // steps): the new rows are added after them.
        QList<int> changed;
        for (qsizetype i = 0; i < m_rows.size(); ++i)
            if (!(*m_rows.at(i) == result.at(i)))
                changed.append(int(i));
        const int first = count();
        beginInsertRows(QModelIndex(), first, int(result.rows.size()) - 1);
        m_result = std::move(result);
        m_rows = rowsOf(m_result);
        endInsertRows();
        emitChangedRuns(changed);
        emit countChanged();
        return true;
    }
    const QStringList nextKeys = rowKeys(rowsOf(result));
    const QStringList keys = rowKeys(m_rows);
    const QSet<QString> wanted(nextKeys.begin(), nextKeys.end());
    const QSet<QString> shown(keys.begin(), keys.end());
    int edits = runsMissingFrom(keys, wanted) + runsMissingFrom(nextKeys, shown);
    if (edits <= kMaxEdits) {
        QStringList kept;
        for (const QString& key : keys)
            if (wanted.contains(key))
                kept.append(key);
        const QSet<QString> present(kept.begin(), kept.end());
        edits += movesNeeded(kept, nextKeys, present);
    }
    if (edits > kMaxEdits) {
        beginResetModel();
        m_result = std::move(result);
        m_rows = rowsOf(m_result);
        endResetModel();
    } else {
        applyInPlace(result); // the old list stays alive in m_result until it is done
        m_result = std::move(result);
    }
    if (count() != before)
        emit countChanged();
    return true;
}

bool MangaListModel::setMangas(QList<Manga> mangas)
{
    FilterResult result;
    result.rows.reserve(mangas.size());
    for (qsizetype i = 0; i < mangas.size(); ++i)
        result.rows.append(int(i));
    result.source = IndexedList::make(std::move(mangas));
    return setResult(std::move(result));
}

void MangaListModel::setRecentIds(QSet<QString> ids)
{
    if (ids == m_recentIds)
        return;
    m_recentIds = std::move(ids);
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {IsRecentRole});
}

void MangaListModel::setDownloadMarks(DownloadMarks* marks)
{
    if (marks == m_marks)
        return;
    for (const QMetaObject::Connection& c : std::as_const(m_markConnections))
        disconnect(c);
    m_markConnections.clear();
    m_marks = marks;
    if (marks) {
        m_markConnections.append(
            connect(marks, &DownloadMarks::countChanged, this, &MangaListModel::downloadCountChanged));
        m_markConnections.append(
            connect(marks, &DownloadMarks::reset, this, &MangaListModel::allDownloadCountsChanged));
    }
    allDownloadCountsChanged();
}

int MangaListModel::downloadedCount(const Manga& m) const { return m_marks ? m_marks->count(m.slug) : 0; }

void MangaListModel::downloadCountChanged(const QString& slug)
{
    // Only the rows of that work, a contiguous run at a time.
    const QList<int> roles{DownloadedCountRole, DownloadedTextRole};
    for (int i = 0; i < count();) {
        if (at(i).slug != slug) {
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < count() && at(end).slug == slug)
            ++end;
        emit dataChanged(index(i), index(end - 1), roles);
        i = end;
    }
}

void MangaListModel::allDownloadCountsChanged()
{
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {DownloadedCountRole, DownloadedTextRole});
}

QVariant MangaListModel::mangaAt(int row) const
{
    if (row < 0 || row >= count())
        return QVariant();
    return mangaToVariant(at(row));
}

int MangaListModel::indexOfSlug(const QString& slug) const
{
    for (int i = 0; i < count(); ++i)
        if (at(i).slug == slug)
            return i;
    return -1;
}

} // namespace kestrova
