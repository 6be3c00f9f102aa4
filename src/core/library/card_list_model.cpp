/*
 * Keeps a Qt list model of library cards in step with a new list of rows by computing the smallest
 * set of removals, moves, insertions and change notifications. setRows first makes keys unique,
 * then deletes rows whose key is gone, then walks the target order placing each row. Download
 * counts are read from an optional DownloadMarks object; its signals are forwarded through two
 * stored connections as dataChanged on the count roles.
 */
#include "card_list_model.h"

#include "catalogue/manga_presentation.h"

#include <QHash>
#include <QSet>

namespace kestrova::library {

CardListModel::CardListModel(QByteArray valueRoleName, QObject* parent)
    : QAbstractListModel(parent), m_valueRoleName(std::move(valueRoleName))
{
}

int CardListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant CardListModel::data(const QModelIndex& index, int role) const
{
    // Rows outside 0..count()-1 and unknown roles give an invalid QVariant.
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return QVariant();
    const CardRow& row = m_rows.at(index.row());
    switch (role) {
    case KeyRole: return row.key;
    case ValueRole: return row.value;
    case DownloadedCountRole: return downloadedCount(row);
    case DownloadedTextRole: return presentation::downloadedText(downloadedCount(row));
    default: return QVariant();
    }
}

QHash<int, QByteArray> CardListModel::roleNames() const
{
    // Only the value role's name varies per model; the other three names are fixed.
    return {{KeyRole, "key"},
            {ValueRole, m_valueRoleName},
            {DownloadedCountRole, "downloadedCount"},
            {DownloadedTextRole, "downloadedText"}};
}

QVariantList CardListModel::values() const
{
    QVariantList out;
    out.reserve(m_rows.size());
    for (const CardRow& r : m_rows)
        out.append(r.value);
    return out;
}

QVariantMap CardListModel::valueAt(int row) const
{
    return row >= 0 && row < count() ? m_rows.at(row).value : QVariantMap();
}

// Example of the suffixing below: keys "a", "a", "a" become "a", "a#1", "a#2", because `seen`
// counts earlier rows with the same key.
void CardListModel::setRows(QList<CardRow> rows)
{
    // One key per row: the second row with a key becomes "key#1", the third "key#2"...
    QHash<QString, int> seen;
    QSet<QString> wanted;
    for (CardRow& r : rows) {
        const int n = seen[r.key]++;
        if (n > 0)
            r.key += QLatin1Char('#') + QString::number(n);
        wanted.insert(r.key);
    }
    const int before = count();

    // Rows that go, in runs from the end.
    for (int i = int(m_rows.size()) - 1; i >= 0;) {
        if (wanted.contains(m_rows.at(i).key)) {
            --i;
            continue;
        }
        const int last = i;
        while (i >= 0 && !wanted.contains(m_rows.at(i).key))
            --i;
        const int first = i + 1;
        beginRemoveRows(QModelIndex(), first, last);
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
    }

    // After removal every remaining row's key is wanted; `present` grows as new rows are inserted.
    QSet<QString> present;
    for (const CardRow& r : std::as_const(m_rows))
        present.insert(r.key);

    // Then each place in turn: the row already there, a row moved up from further down,
    // or a run of new rows.
    for (int i = 0; i < rows.size(); ++i) {
        const QString& key = rows.at(i).key;
        // Rows 0..i-1 already match the target, and target keys are unique, so a present key not
        // at i must lie below i.
        if (i < m_rows.size() && m_rows.at(i).key == key) {
            // in place
        } else if (present.contains(key)) {
            int from = i + 1;
            while (m_rows.at(from).key != key)
                ++from;
            beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
            // Moving up to i shifts the rows between i and from down by one, which keeps them in
            // their relative order.
            m_rows.move(from, i);
            endMoveRows();
        } else {
            // The run extends until the next key already in the model, so consecutive new rows
            // arrive in one insert notification.
            int end = i + 1;
            while (end < rows.size() && !present.contains(rows.at(end).key))
                ++end;
            beginInsertRows(QModelIndex(), i, end - 1);
            for (int k = i; k < end; ++k) {
                m_rows.insert(k, rows.at(k));
                present.insert(rows.at(k).key);
            }
            endInsertRows();
            // Inserted rows are copied whole, so the value and slug checks below are skipped for
            // them.
            i = end - 1;
            continue;
        }
        if (m_rows.at(i).value != rows.at(i).value) {
            m_rows[i].value = rows.at(i).value;
            emit dataChanged(index(i), index(i), {ValueRole});
        }
        if (m_rows.at(i).slug != rows.at(i).slug) {
            // A slug change only notifies when the downloaded count actually differs between the
            // old and new work.
            const bool markMoves = downloadedCount(m_rows.at(i)) != downloadedCount(rows.at(i));
            m_rows[i].slug = rows.at(i).slug;
            if (markMoves)
                emit dataChanged(index(i), index(i), {DownloadedCountRole, DownloadedTextRole});
        }
    }
    // Removals and insertions that cancel out leave count unchanged and emit nothing.
    if (count() != before)
        emit countChanged();
}

void CardListModel::setDownloadMarks(DownloadMarks* marks)
{
    if (marks == m_marks)
        return;
    // Connections to the previous marks object are dropped before the new one is connected.
    for (const QMetaObject::Connection& c : std::as_const(m_markConnections))
        disconnect(c);
    m_markConnections.clear();
    m_marks = marks;
    if (marks) {
        m_markConnections.append(
            connect(marks, &DownloadMarks::countChanged, this, &CardListModel::downloadCountChanged));
        m_markConnections.append(
            connect(marks, &DownloadMarks::reset, this, &CardListModel::allDownloadCountsChanged));
    }
    // Every row is refreshed, including when marks becomes null and all counts fall to 0.
    allDownloadCountsChanged();
}

int CardListModel::downloadedCount(const CardRow& row) const
{
    // m_marks is a QPointer, so a destroyed marks object reads as none and every count is 0.
    return m_marks ? m_marks->count(row.slug) : 0;
}

void CardListModel::downloadCountChanged(const QString& slug)
{
    // Only the rows of that work (a work can have several history lines).
    const QList<int> roles{DownloadedCountRole, DownloadedTextRole};
    for (int i = 0; i < count(); ++i)
        if (!slug.isEmpty() && m_rows.at(i).slug == slug)
            emit dataChanged(index(i), index(i), roles);
}

void CardListModel::allDownloadCountsChanged()
{
    // An empty model emits nothing, since index(0) would be invalid.
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {DownloadedCountRole, DownloadedTextRole});
}

} // namespace kestrova::library
