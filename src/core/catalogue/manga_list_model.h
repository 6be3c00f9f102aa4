#pragma once
// A list of works for QML views (grids and lists that build their cells lazily). It shows
// a filter result (positions into a shared list, nothing copied) or a plain list, and marks
// the works whose id is in a "recent" set. Setting the same works again changes nothing,
// so a view keeps its scroll position and current item.
#include "catalogue/catalogue_filter.h"

#include <QAbstractListModel>
#include <QSet>

namespace kestrova {

class MangaListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        MangaRole = Qt::UserRole + 1, // MangaValue
        IdRole,
        SlugRole,
        TitleRole,
        CoverUrlRole,
        ChapterCountRole,
        IsRecentRole,
    };
    Q_ENUM(Role)

    explicit MangaListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_result.rows.size()); }
    const Manga& at(int row) const { return m_result.at(row); }
    QList<Manga> mangas() const { return m_result.toList(); }

    // Shows a filter result. Returns whether the shown works changed (a reset).
    bool setResult(FilterResult result);
    // Shows a plain list.
    bool setMangas(QList<Manga> mangas);
    // The ids whose rows carry isRecent; rows are told when it changes.
    void setRecentIds(QSet<QString> ids);

    // The record of a row as a QML value (invalid for a row out of range).
    Q_INVOKABLE QVariant mangaAt(int row) const;
    // The row of the first work with this slug, or -1.
    Q_INVOKABLE int indexOfSlug(const QString& slug) const;

signals:
    void countChanged();

private:
    bool sameWorks(const FilterResult& other) const;

    FilterResult m_result;
    QSet<QString> m_recentIds;
};

} // namespace kestrova
