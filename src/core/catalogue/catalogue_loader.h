#pragma once
// The catalogue page's cache-first load (`_loadMangaData`): the list kept on the device at
// once, then the service's catalogue and recent updates, merged and stored back. The page
// it feeds may be paused (reader open) or disposed between any two awaited steps; the load
// checks before it touches it again.
#include "models/manga.h"
#include "services/api_service.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>

namespace kestrova {

class StorageService;

// The recent list with each work replaced by the catalogue's record of the same id (a
// later catalogue record with the same id wins), and the ids of the recent list.
struct RecentMerge {
    QList<Manga> enriched;
    QSet<QString> ids;
};
// With its log lines (one per recent work).
RecentMerge mergeRecent(const QList<Manga>& all, const QList<Manga>& recent);

// What the load reads from and changes in the page. "Rebuilds" are the page's business.
class CatalogueLoadTarget {
public:
    virtual ~CatalogueLoadTarget() = default;
    virtual bool isMounted() const = 0;
    virtual bool isPaused() const = 0;
    virtual bool isLoading() const = 0;
    virtual void setLoading(bool loading) = 0;
    // Whether works are on screen already (a reload): the kept list then comes whole, so
    // that the grid never shrinks to its first screenful meanwhile.
    virtual bool showsWorks() const { return false; }
    // The list kept on the device, shown at once (and the loading indicator gone).
    virtual void showCached(QList<Manga> cached) = 0;
    // The recent ids, kept without a rebuild (they show at the next one).
    virtual void setRecentIds(QSet<QString> ids) = 0;
    // The fresh catalogue and recent list (and the loading indicator gone).
    virtual void apply(QList<Manga> all, QList<Manga> recent) = 0;
    // Nothing could be shown: the loading indicator goes and this red bar shows.
    virtual void showLoadError(QString message) = 0;
    // The service gave the sample catalogue instead of its own list: the page asks the
    // connectivity service to look again, so that its notice follows the outage.
    virtual void serviceUnavailable() = 0;
};

// Where a load takes the works from: the list kept on the device and the service.
class CatalogueSource {
public:
    virtual ~CatalogueSource() = default;
    virtual QCoro::Task<QList<Manga>> getCachedMangaList() = 0;
    // The kept list in two steps, from one read: its first works at once (at most
    // `headCount`; none when it cannot tell them quickly) and the whole list as the task.
    // By default, no head and getCachedMangaList.
    struct CachedRead {
        QList<Manga> head;
        QCoro::Task<QList<Manga>> whole;
    };
    virtual CachedRead readCachedMangaList(int headCount);
    // Started, not awaited.
    virtual void cacheMangaList(QList<Manga> mangas) = 0;
    // The service's catalogue, or the sample catalogue in its place (isFallback).
    virtual QCoro::Task<MangaListAnswer> getAllManga() = 0;
    virtual QCoro::Task<QList<Manga>> getRecentUpdates() = 0;
};

// The application's source: StorageService and ApiService (which must outlive the loads).
class ServiceCatalogueSource : public CatalogueSource {
public:
    ServiceCatalogueSource(ApiService* api, StorageService* storage) : m_api(api), m_storage(storage) {}
    QCoro::Task<QList<Manga>> getCachedMangaList() override;
    CachedRead readCachedMangaList(int headCount) override;
    void cacheMangaList(QList<Manga> mangas) override;
    QCoro::Task<MangaListAnswer> getAllManga() override;
    QCoro::Task<QList<Manga>> getRecentUpdates() override;

private:
    ApiService* m_api;
    StorageService* m_storage;
};

// How many works of the kept list are shown before the whole list is decoded: more than
// a large window's first screenful of cards.
inline constexpr int kCachedHeadCount = 96;

// One load. The kept list's first screenful is shown at once, and the whole list once the
// list worker has decoded it (the page then extends its grid in place). The sample catalogue that the service gives when it fails is shown only when
// nothing is kept on the device, and it is never stored: one outage must not replace the
// kept catalogue. `guard` is the target's QObject: once it is gone the load never touches the
// target again.
QCoro::Task<void> loadCatalogue(QObject* guard, CatalogueLoadTarget* target,
                                const std::shared_ptr<CatalogueSource>& source);

} // namespace kestrova
