#pragma once
// The cards of a library grid (history, favourites) as a list model whose rows are updated
// in place. Each row has a key that names what it shows (a work, a work and chapter) and a
// value (the map the card draws). Setting new rows removes, inserts, moves and changes
// only the rows that differ, so a view keeps its scroll position, its current item and
// the delegates of the cards that stay. Given download marks, each row also tells how many
// chapters of its work are downloaded; a change of one work's count reaches its rows only.
#include "catalogue/download_marks.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

namespace kestrova::library {

struct CardRow {
    QString key;
    QVariantMap value;
    QString slug; // the work the row shows, for its download mark ("" when unknown)
};

class CardListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1, // "key"
        ValueRole,                  // the value under the name given at construction
        DownloadedCountRole,        // "downloadedCount": finished chapters of the work
        DownloadedTextRole,         // "downloadedText": "N chapitres téléchargés", or ""
    };

    // `valueRoleName` is the name delegates read the value by ("card", "manga").
    explicit CardListModel(QByteArray valueRoleName, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<CardRow>& rows() const { return m_rows; }
    QVariantList values() const;

    // Shows `rows`, in their order. A key given twice names two rows (the second one
    // gets a suffix), so duplicates keep their own cards.
    void setRows(QList<CardRow> rows);

    Q_INVOKABLE QVariantMap valueAt(int row) const;

    // Where the downloaded counts come from (not owned; none: every count is 0).
    void setDownloadMarks(DownloadMarks* marks);

signals:
    void countChanged();

private:
    int downloadedCount(const CardRow& row) const;
    void downloadCountChanged(const QString& slug);
    void allDownloadCountsChanged();

    QByteArray m_valueRoleName;
    QList<CardRow> m_rows;
    QPointer<DownloadMarks> m_marks;
    QList<QMetaObject::Connection> m_markConnections;
};

} // namespace kestrova::library
