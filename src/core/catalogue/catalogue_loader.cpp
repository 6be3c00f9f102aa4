/*
 * Loads the catalogue into a CatalogueLoadTarget in two stages. First it shows stored works: a
 * quick head, then the whole stored list. Next it fetches the full list and the recent updates
 * from the API, merges recent works with their full records, applies both to the target, and
 * stores the fresh list. After each await it rechecks the guard object, whether the target is
 * mounted, and reader-mode pause, and stops quietly when any of them has changed.
 * ServiceCatalogueSource wraps the storage and API services, throwing or doing nothing when one is
 * absent.
 */
#include "catalogue_loader.h"

#include "platform/errors.h"
#include "platform/log.h"
#include "services/api_service.h"
#include "services/storage_service.h"

#include <QHash>

namespace kestrova {

// Keeps the recent works in their own order, each replaced by the catalogue record with the same
// id when there is one. For example, all [A(1), B(2)] and recent [b(2), c(3)] give enriched [B, c]
// and ids {2, 3}.
RecentMerge mergeRecent(const QList<Manga>& all, const QList<Manga>& recent)
{
    QHash<QString, qsizetype> byId;
    byId.reserve(all.size());
    for (qsizetype i = 0; i < all.size(); ++i)
        byId.insert(all.at(i).id, i); // a later record with the same id replaces an earlier one
    RecentMerge out;
    out.enriched.reserve(recent.size());
    for (const Manga& m : recent) {
        out.ids.insert(m.id);
        const auto it = byId.constFind(m.id);
        if (it != byId.constEnd()) {
            const Manga& full = all.at(*it);
            logLine(QStringLiteral("✅ Information complète trouvée pour manga récent: ") + full.title);
            out.enriched.append(full);
        } else {
            logLine(QStringLiteral("⚠️ Pas d'information complète pour manga récent: ") + m.title);
            out.enriched.append(m);
        }
    }
    return out;
}

QCoro::Task<QList<Manga>> ServiceCatalogueSource::getCachedMangaList()
{
    // The error is thrown when the call is made, before any task exists to await.
    if (!m_storage)
        throw Error(QStringLiteral("Service de stockage indisponible"));
    return m_storage->getCachedMangaList();
}

// The default has no quick head: head is empty and the whole list comes from getCachedMangaList.
CatalogueSource::CachedRead CatalogueSource::readCachedMangaList(int)
{
    return {{}, getCachedMangaList()};
}

CatalogueSource::CachedRead ServiceCatalogueSource::readCachedMangaList(int headCount)
{
    if (!m_storage)
        return CatalogueSource::readCachedMangaList(headCount);
    StorageService::MangaListRead read = m_storage->readMangaList(headCount);
    return {std::move(read.head), std::move(read.whole)};
}

void ServiceCatalogueSource::cacheMangaList(QList<Manga> mangas)
{
    // The storage task is discarded without awaiting; with no storage service, nothing is kept.
    if (m_storage)
        (void)m_storage->cacheMangaList(std::move(mangas));
}

QCoro::Task<MangaListAnswer> ServiceCatalogueSource::getAllManga()
{
    if (!m_api)
        throw Error(QStringLiteral("Service de l'API indisponible"));
    return m_api->getAllMangaAnswer();
}

QCoro::Task<QList<Manga>> ServiceCatalogueSource::getRecentUpdates()
{
    if (!m_api)
        throw Error(QStringLiteral("Service de l'API indisponible"));
    return m_api->getRecentUpdates();
}

namespace {
bool alive(const QPointer<QObject>& guard, CatalogueLoadTarget* target)
{
    // Short-circuits, so target is dereferenced only while the guard object still exists.
    return guard && target->isMounted();
}
} // namespace

namespace {
// Arguments reach the coroutine as named values: a temporary handed straight to a coroutine
// parameter is destroyed twice by the compiler in use.
QCoro::Task<void> loadCatalogueTask(QPointer<QObject> guard, CatalogueLoadTarget* target,
                                    std::shared_ptr<CatalogueSource> source);
} // namespace

QCoro::Task<void> loadCatalogue(QObject* guard, CatalogueLoadTarget* target,
                                const std::shared_ptr<CatalogueSource>& source)
{
    // A QPointer turns the guard's destruction into a null check that the task makes after each
    // await.
    const QPointer<QObject> watched(guard);
    return loadCatalogueTask(watched, target, source);
}

namespace {
QCoro::Task<void> loadCatalogueTask(QPointer<QObject> guard, CatalogueLoadTarget* target,
                                    std::shared_ptr<CatalogueSource> source)
{
    if (!guard)
        co_return;
    // In reader mode nothing is read or fetched, and a running loading indicator is switched off.
    if (target->isPaused()) {
        logLine(QStringLiteral("🚫 Mode lecture actif: chargement des mangas BLOQUÉ"));
        if (target->isLoading())
            target->setLoading(false);
        co_return;
    }
    target->setLoading(true);

    QList<Manga> cached;
    try {
        if (!source)
            throw Error(QStringLiteral("Catalogue indisponible"));
        CatalogueSource::CachedRead read = source->readCachedMangaList(kCachedHeadCount);
        // The head is shown only on a mounted target with no works on screen yet, so a reload does
        // not replace the list already shown.
        const bool headShown = !read.head.isEmpty() && target->isMounted() && !target->showsWorks();
        if (headShown)
            target->showCached(std::move(read.head));
        cached = co_await std::move(read.whole);
        if (!guard)
            co_return;
        // Clears the head and keeps loading on, so the server's answer fills the page.
        if (cached.isEmpty() && headShown && target->isMounted()) {
            // The first works were readable, the whole list is not: nothing kept is shown.
            target->showCached({});
            target->setLoading(true);
        }
        if (!cached.isEmpty()) {
            if (target->isMounted())
                target->showCached(cached);
            logLine(QStringLiteral("📚 Utilisation de ") + QString::number(cached.size())
                    + QStringLiteral(" mangas depuis le cache pour affichage initial"));
        }
        if (target->isPaused()) {
            logLine(QStringLiteral("🚫 Mode lecture activé pendant le chargement: opération annulée"));
            co_return;
        }
    } catch (...) {
        logLine(QStringLiteral("⚠️ Erreur globale de chargement des données: ") + errorText(std::current_exception()));
        co_return;
    }

    try {
        const MangaListAnswer answer = co_await source->getAllManga();
        const QList<Manga>& all = answer.mangas;
        if (!alive(guard, target) || target->isPaused()) {
            logLine(QStringLiteral("🚫 Mise à jour annulée - écran fermé ou mode lecture activé"));
            co_return;
        }
        // A fallback answer is discarded while stored works exist, so the stored list is neither
        // replaced on screen nor overwritten in storage.
        if (answer.isFallback && !cached.isEmpty()) {
            // The kept catalogue stays on screen, and stays stored.
            logLine(QStringLiteral("⚠️ Service indisponible: le catalogue conservé reste affiché (")
                    + QString::number(cached.size()) + QStringLiteral(" mangas)"));
            target->serviceUnavailable();
            co_return;
        }
        const QList<Manga> recent = co_await source->getRecentUpdates();
        qsizetype withoutCover = 0;
        for (const Manga& m : recent)
            if (m.coverUrl.isEmpty())
                ++withoutCover;
        if (withoutCover > 0)
            logLine(QStringLiteral("⚠️ ") + QString::number(withoutCover)
                    + QStringLiteral(" mangas récents n'ont pas de couverture"));

        RecentMerge merged = mergeRecent(all, recent);
        const qsizetype idCount = merged.ids.size();
        // Recent ids are handed over whenever the guard lives, even if the target is no longer
        // mounted.
        if (guard)
            target->setRecentIds(merged.ids);
        logLine(QStringLiteral("📚 IDs des mangas récents: ") + QString::number(idCount));

        if (!alive(guard, target) || target->isPaused())
            co_return;
        const qsizetype recentCount = merged.enriched.size();
        target->apply(all, std::move(merged.enriched));
        if (answer.isFallback) {
            // A first start during an outage: the samples are shown, never kept.
            target->serviceUnavailable();
        } else {
            // Only a real server answer is stored.
            source->cacheMangaList(all);
        }
        logLine(QStringLiteral("📚 Catalogue chargé: ") + QString::number(all.size())
                + QStringLiteral(" mangas, ") + QString::number(recentCount) + QStringLiteral(" mises à jour récentes"));
    } catch (...) {
        const QString error = errorText(std::current_exception());
        logLine(QStringLiteral("⚠️ Erreur lors du chargement depuis le serveur: ") + error);
        // An error is shown only when nothing stored is on screen, so a network failure never
        // hides a working stored catalogue.
        if (cached.isEmpty() && alive(guard, target) && !target->isPaused())
            target->showLoadError(QStringLiteral("Erreur lors du chargement: ") + error);
    }
}

} // namespace

} // namespace kestrova
