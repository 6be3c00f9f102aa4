/*
 * Finds where to resume a work on its details page, from service progress items or from the
 * reading-history cache, and writes the service's chapter back into that cache. Service items that
 * are not objects are skipped, while the cache lookup throws TypeError on the first non-object
 * entry it meets. Matching a cache entry to the work goes through HistoryMatch::work.
 */
#include "reading_position.h"

#include "services/reading_history.h"

namespace kestrova::details {

QString statusText(MangaStatus status)
{
    switch (status) {
    case MangaStatus::ongoing: return QStringLiteral("En cours");
    case MangaStatus::completed: return QStringLiteral("Terminé");
    case MangaStatus::hiatus: return QStringLiteral("En pause");
    }
    // Reached only for a status value outside the three listed ones.
    return QStringLiteral("Inconnu");
}

std::optional<Json> serverItemFor(const QList<Json>& items, const QString& slug)
{
    const std::string s = ss(slug);
    for (const Json& item : items) {
        if (!item.is_object())
            continue;
        auto it = item.find("mangaSlug");
        if (it != item.end() && it->is_string() && it->get_ref<const std::string&>() == s)
            return item;
    }
    return std::nullopt;
}

qint64 serverChapter(const Json& item) { return optInt(item, "chapter").value_or(1); }

std::optional<Json> localEntryFor(const Json& cache, const QString& slug)
{
    if (!cache.is_array())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'List<dynamic>'").arg(jsonTypeName(cache)));
    const HistoryMatch match = HistoryMatch::work(slug);
    for (const Json& entry : cache) {
        if (!entry.is_object())
            throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<String, dynamic>'")
                                .arg(jsonTypeName(entry)));
        if (match.matches(entry))
            return entry;
    }
    return std::nullopt;
}

qint64 localChapter(const Json& entry)
{
    if (const auto current = optInt(entry, "currentChapter"))
        return *current;
    // "currentChapter" takes priority, so an entry holding both uses it.
    return optInt(entry, "chapter").value_or(1);
}

bool writeBackChapter(Json& list, const QString& slug, qint64 chapter)
{
    const qsizetype at = ReadingHistory::indexOf(list, HistoryMatch::work(slug));
    if (at < 0)
        return false;
    Json& entry = list[size_t(at)];
    // Both keys are set, so localChapter reads the same chapter whichever key it finds first.
    entry["currentChapter"] = chapter;
    entry["chapter"] = chapter;
    return true;
}

} // namespace kestrova::details
