#pragma once
// A list of works for QML views (grids and lists that build their cells lazily). It shows
// a filter result (positions into a shared list, nothing copied) or a plain list, and marks
// the works whose id is in a "recent" set. A new list is applied row by row (removals,
// moves, insertions, changed records) rather than by a reset, so a view keeps its scroll
// position, its current item and whatever was opened from it (a list too different for
// a hundred edits, such as a search text keeping a scattered few, is a reset); setting
// the same works again signals nothing. Given download marks, each row also tells how many
// chapters of its work are downloaded; a change of one work's count is told to that
// work's rows only.
#include "catalogue/catalogue_filter.h"
#include "catalogue/download_marks.h"

#include <QAbstractListModel>
#include <QPointer>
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
        DownloadedCountRole, // finished chapters of the work (0 without marks)
        DownloadedTextRole,  // "N chapitres téléchargés", or "" when none
    };
    Q_ENUM(Role)

    explicit MangaListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const Manga& at(int row) const { return *m_rows.at(row); }
    QList<Manga> mangas() const;

    // Shows a filter result. Returns whether the shown works changed.
    bool setResult(FilterResult result);
    // Shows a plain list.
    bool setMangas(QList<Manga> mangas);
    // The ids whose rows carry isRecent; rows are told when it changes.
    void setRecentIds(QSet<QString> ids);
    // Where the downloaded counts come from (not owned; none: every count is 0).
    void setDownloadMarks(DownloadMarks* marks);

    // The record of a row as a QML value (invalid for a row out of range).
    Q_INVOKABLE QVariant mangaAt(int row) const;
    // The row of the first work with this slug, or -1.
    Q_INVOKABLE int indexOfSlug(const QString& slug) const;

signals:
    void countChanged();

private:
    bool sameWorks(const FilterResult& other) const;
    // Whether `other` is the shown works followed by others.
    bool extendsShown(const FilterResult& other) const;
    // Emits dataChanged for the given rows (ascending), one signal per contiguous run.
    void emitChangedRuns(const QList<int>& changed);
    // Turns the shown rows into `target`'s, one change signal at a time.
    void applyInPlace(const FilterResult& target);
    void downloadCountChanged(const QString& slug);
    void allDownloadCountsChanged();
    int downloadedCount(const Manga& m) const;

    FilterResult m_result;              // the list shown (keeps its records alive)
    QList<const Manga*> m_rows;         // the shown rows, into m_result (or, while a new
                                        // list is applied, into the old one)
    QSet<QString> m_recentIds;
    QPointer<DownloadMarks> m_marks;
    QList<QMetaObject::Connection> m_markConnections;
};

} // namespace kestrova
