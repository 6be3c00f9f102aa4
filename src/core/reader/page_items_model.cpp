/*
 * Exposes a list of PageItemRow values to QML as a flat list model with one role per field, and
 * updates it from each new list with row-level signals where it can. setRows matches rows by key:
 * it removes the rows whose key is gone, then checks whether the rows that remain still follow the
 * new list's order. If they do, it inserts the new rows in place and emits dataChanged for rows
 * whose fields differ; if not, it resets the whole model. countChanged is emitted whenever the row
 * count ends up different from before the call.
 */
#include "page_items_model.h"

#include <QHash>
#include <QSet>

namespace kestrova {

int PageItemsModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has children, so any valid parent gets 0.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString PageItemsModel::kindName(PageItemRow::Kind kind)
{
    switch (kind) {
    case PageItemRow::Kind::Band:
        return QStringLiteral("band");
    case PageItemRow::Kind::Loading:
        return QStringLiteral("loading");
    case PageItemRow::Kind::Error:
        return QStringLiteral("error");
    case PageItemRow::Kind::Label:
        return QStringLiteral("label");
    }
    // Reached only for a value outside the four enumerators, which gives an empty kind name.
    return QString();
}

QVariant PageItemsModel::data(const QModelIndex& index, int role) const
{
    // Out-of-range or foreign indexes give an invalid QVariant rather than reading past the list.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const PageItemRow& r = m_rows.at(index.row());
    switch (role) {
    case KeyRole:
        return r.key;
    case KindRole:
        return kindName(r.kind);
    case PageRole:
        return r.page;
    case XRole:
        return r.x;
    case YRole:
        return r.y;
    case WidthRole:
        return r.width;
    case HeightRole:
        return r.height;
    case SourceRole:
        return r.source;
    case ReceivedRole:
        // The 64-bit byte counts are handed over as double, so QML receives them as plain numbers.
        return double(r.received);
    case ExpectedRole:
        return double(r.expected);
    case TextRole:
        return r.text;
    default:
        return {};
    }
}

QHash<int, QByteArray> PageItemsModel::roleNames() const
{
    return {
        {KeyRole, "key"},           {KindRole, "kind"},         {PageRole, "page"},
        {XRole, "itemX"},           {YRole, "itemY"},           {WidthRole, "itemWidth"},
        {HeightRole, "itemHeight"}, {SourceRole, "source"},     {ReceivedRole, "received"},
        {ExpectedRole, "expected"}, {TextRole, "text"},
    };
}

void PageItemsModel::setRows(const QList<PageItemRow>& rows)
{
    // Kept so countChanged is emitted only when the final size differs, however many removals and
    // insertions happened on the way.
    const int before = int(m_rows.size());
    // Maps each new key to its position; with duplicate keys the last position would win, which is
    // why keys must be unique.
    QHash<QString, int> newIndex;
    newIndex.reserve(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        newIndex.insert(rows.at(i).key, i);

    // Rows that go away, last first, in contiguous runs.
    for (int i = int(m_rows.size()) - 1; i >= 0;) {
        // A row whose key survives stays and is skipped; only missing keys start a run to remove.
        if (newIndex.contains(m_rows.at(i).key)) {
            --i;
            continue;
        }
        int first = i;
        // Extends the run downwards while the row above is also gone, so one beginRemoveRows
        // covers the whole contiguous block.
        while (first > 0 && !newIndex.contains(m_rows.at(first - 1).key))
            --first;
        beginRemoveRows(QModelIndex(), first, i);
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        // Walking from the end keeps lower indexes valid after each removal.
        i = first - 1;
    }

    // The rows that stay must keep their order; otherwise start over.
    int last = -1;
    bool ordered = true;
    for (const PageItemRow& r : std::as_const(m_rows)) {
        // Every remaining key is in newIndex after the removals, so value() always finds a real
        // position here.
        const int at = newIndex.value(r.key);
        if (at < last) {
            ordered = false;
            break;
        }
        last = at;
    }
    // Example: old [a,b,c], new [c,a]: nothing is removed, but c sits before a in the new list, so
    // moves would be needed and the model is reset instead.
    if (!ordered) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    } else {
        // Example: old [a,c], new [a,b,c]: i=0 matches a, i=1 finds c where b belongs and inserts
        // b, and i=2 then matches c.
        for (int i = 0; i < rows.size(); ++i) {
            if (i < m_rows.size() && m_rows.at(i).key == rows.at(i).key) {
                // Unchanged rows emit nothing, so their QML items are left alone.
                if (!(m_rows.at(i) == rows.at(i))) {
                    m_rows[i] = rows.at(i);
                    emit dataChanged(index(i), index(i));
                }
                continue;
            }
            beginInsertRows(QModelIndex(), i, i);
            m_rows.insert(i, rows.at(i));
            endInsertRows();
        }
    }
    if (m_rows.size() != before)
        emit countChanged();
}

} // namespace kestrova
