#pragma once
// The favourites ("favoris"): works saved on this device only, with a full copy of
// each record, in the order they were added. Stored under "bookmarks_data".
// A notifying service: `changed()` after every load (twice: start and end) and
// every change.
#include "models/manga.h"
#include "platform/preferences.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <memory>

namespace kestrova {

class BookmarksService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QStringList bookmarkedSlugs READ bookmarkedSlugs NOTIFY changed)
    // The records as JSON-form maps (Manga::toJson), for QML.
    Q_PROPERTY(QVariantList bookmarkedMangas READ bookmarkedMangasVariant NOTIFY changed)

public:
    // Starts loading the favourites (not awaited).
    explicit BookmarksService(std::shared_ptr<PreferenceStore> preferences, QObject* parent = nullptr);

    const QList<Manga>& bookmarkedMangas() const { return _bookmarkedMangas; }
    QStringList bookmarkedSlugs() const { return _bookmarkedSlugs; }
    QVariantList bookmarkedMangasVariant() const;
    bool isLoading() const { return _isLoading; }

    Q_INVOKABLE bool isBookmarked(const QString& slug) const;
    QCoro::Task<void> toggleBookmark(Manga manga);
    QCoro::Task<void> addBookmark(Manga manga);
    QCoro::Task<void> removeBookmark(QString slug);
    QCoro::Task<void> clearBookmarks();
    QCoro::Task<void> refreshBookmarks();

signals:
    void changed();

private:
    QCoro::Task<void> _loadBookmarks();
    QCoro::Task<void> _saveBookmarks();

    std::shared_ptr<PreferenceStore> m_preferences;
    QStringList _bookmarkedSlugs;
    QList<Manga> _bookmarkedMangas;
    bool _isLoading = false;
};

} // namespace kestrova
