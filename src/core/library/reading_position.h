#pragma once
// Where to resume a work on its details page: the service's progress item of the work, or
// else its first entry in the reading-history cache; and the write-back of the service's
// chapter into that cache.
#include "models/manga.h"
#include "platform/json.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrova::details {

// "En cours", "Terminé", "En pause".
QString statusText(MangaStatus status);

// The first item whose "mangaSlug" is `slug`.
std::optional<Json> serverItemFor(const QList<Json>& items, const QString& slug);
// Its "chapter", or 1 when absent. Throws TypeError when it is not an integer.
qint64 serverChapter(const Json& item);

// The first entry, in list order, whose "manga"."slug" or "mangaSlug" is `slug`. Throws
// TypeError when `cache` is not a list or when an element met before the match is not an
// object.
std::optional<Json> localEntryFor(const Json& cache, const QString& slug);
// "currentChapter", else "chapter", else 1. Throws TypeError for a value that is not an integer.
qint64 localChapter(const Json& entry);

// Sets "currentChapter" and "chapter" of the first entry of the work to `chapter`.
// Returns false (and changes nothing) when the list holds no entry of the work.
bool writeBackChapter(Json& list, const QString& slug, qint64 chapter);

} // namespace kestrova::details
