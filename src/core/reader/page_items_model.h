#pragma once
// The items the reader draws right now: the bands, placeholders, error boxes and page
// labels on or near the screen, each with its place. Only these exist as QML items;
// setting a new list inserts, removes and updates rows in place (by key), so items that
// stay on screen are not rebuilt while the list scrolls.
#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace kestrova {

struct PageItemRow {
    enum class Kind { Band, Loading, Error, Label };
    QString key; // unique within a list ("12/band/3", "12/label", ...)
    Kind kind = Kind::Band;
    int page = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    QString source;     // Band: the image address for QML
    qint64 received = 0; // Loading
    qint64 expected = -1;
    QString text;       // Error: the error; Label: "Page k/n"

    bool operator==(const PageItemRow&) const = default;
};

class PageItemsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        KindRole, // "band", "loading", "error", "label"
        PageRole,
        XRole,
        YRole,
        WidthRole,
        HeightRole,
        SourceRole,
        ReceivedRole,
        ExpectedRole,
        TextRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<PageItemRow>& rows() const { return m_rows; }
    // Replaces the rows; rows are in drawing order and keys are unique.
    void setRows(const QList<PageItemRow>& rows);

    static QString kindName(PageItemRow::Kind kind);

signals:
    void countChanged();

private:
    QList<PageItemRow> m_rows;
};

} // namespace kestrova
