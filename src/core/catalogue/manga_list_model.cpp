#include "manga_list_model.h"

#include "catalogue/manga_value.h"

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
    default: return QVariant();
    }
}

QHash<int, QByteArray> MangaListModel::roleNames() const
{
    return {{MangaRole, "manga"},         {IdRole, "mangaId"},         {SlugRole, "slug"},
            {TitleRole, "title"},         {CoverUrlRole, "coverUrl"},  {ChapterCountRole, "chapterCount"},
            {IsRecentRole, "isRecent"}};
}

bool MangaListModel::sameWorks(const FilterResult& other) const
{
    if (other.rows.size() != m_result.rows.size())
        return false;
    if (other.source == m_result.source)
        return other.rows == m_result.rows;
    for (qsizetype i = 0; i < other.rows.size(); ++i)
        if (!(other.at(i) == m_result.at(i)))
            return false;
    return true;
}

bool MangaListModel::setResult(FilterResult result)
{
    if (!result.source)
        result.source = IndexedList::make({});
    if (sameWorks(result)) {
        // The same works: keep the view as it is, but hold on to the newer records.
        m_result = std::move(result);
        return false;
    }
    const int before = count();
    beginResetModel();
    m_result = std::move(result);
    endResetModel();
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
