#pragma once
// State of the favourites page at "/bookmarks": the favourites of BookmarksService, the
// search over them, and clearing them all. The QML page lays it out and forwards events.
#include "catalogue/download_marks.h"
#include "library/card_list_model.h"
#include "models/manga.h"
#include "services/service_registry.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

namespace kestrova {

class BookmarksScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrova::ServiceRegistry* registry READ registry WRITE setRegistry NOTIFY changed)
    // The field's text as typed, and the lower-cased query the filter uses.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(QString searchQuery READ searchQuery NOTIFY changed)
    // "loading", "empty" (no favourites at all), "list" or "noMatch".
    Q_PROPERTY(QString view READ view NOTIFY changed)
    // The favourites that match, in the JSON form of their records.
    Q_PROPERTY(QVariantList mangas READ mangas NOTIFY changed)
    // The same works as a model updated in place (role "manga"), for the grid: a keystroke
    // or a removed favourite leaves the other cards and the scroll position as they were.
    // Its "downloadedCount" and "downloadedText" roles follow the download queue.
    Q_PROPERTY(QAbstractItemModel* mangaModel READ mangaModel CONSTANT)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)     // "Vos favoris (N)"
    Q_PROPERTY(QString noMatchText READ noMatchText NOTIFY changed)

public:
    explicit BookmarksScreenState(QObject* parent = nullptr);
    ~BookmarksScreenState() override;

    ServiceRegistry* registry() const { return m_registry; }
    void setRegistry(ServiceRegistry* registry);

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    QString searchQuery() const { return _searchQuery; }
    QString view() const;
    QList<Manga> filtered() const;
    QVariantList mangas() const;
    QAbstractItemModel* mangaModel() const { return m_mangas; }
    DownloadMarks* downloadMarks() const { return m_marks; }
    QString countText() const;
    QString noMatchText() const;

    // After the page's first frame: the favourites are read again (not awaited).
    Q_INVOKABLE void open();
    Q_INVOKABLE void clearSearch();
    // "Supprimer" in the confirmation: clears every favourite (not awaited) and says so.
    Q_INVOKABLE void clearAllBookmarks();
    Q_INVOKABLE int gridColumns(double windowWidth) const;

signals:
    void changed();
    // kind: "info", "error" or "success"; durationMs 0 for the default 4 seconds.
    void messageRequested(const QString& text, const QString& kind, int durationMs);

private:
    void updateMangas();

    QPointer<ServiceRegistry> m_registry;
    library::CardListModel* m_mangas;
    DownloadMarks* m_marks;
    QMetaObject::Connection m_subscription;
    QString m_searchText;
    QString _searchQuery;
};

} // namespace kestrova
