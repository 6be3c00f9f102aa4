#pragma once
// The chapter a work's details open on (`_getLastReadChapter`): the service's progress list
// first (when signed in), written back into the local reading-history cache, then that
// cache. Never fails: any trouble gives chapter 1.
#include "platform/json.h"
#include "platform/preferences.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace kestrova {

class ApiService;
class AuthService;

namespace last_read {

// The "chapter" of the first progress object whose "mangaSlug" is `slug` (1 when that object
// has no "chapter"); nothing when no object is for the work. Throws TypeError when the
// chapter is not an integer.
std::optional<qint64> serverChapter(const QList<Json>& progress, const QString& slug);

// The first history entry of the work in a decoded cache (null elements skipped; "manga"
// must be an object when present) and its chapter: "currentChapter", else "chapter", else 1.
// Throws TypeError when the cache is not a list, an element is not an object, or a chapter
// is not an integer.
struct LocalMatch {
    Json entry;
    qint64 chapter = 1;
};
std::optional<LocalMatch> localChapter(const Json& cache, const QString& slug);

// Sets "currentChapter" and "chapter" of the work's first entry (by "mangaSlug" or
// "manga"."slug") to `chapter`. Returns false, changing nothing, when the work has none.
bool writeBack(Json& cache, const QString& slug, qint64 chapter);

} // namespace last_read

// `_getLastReadChapter` with its log lines. `auth` may be null (signed out). The write-back
// to "readingHistoryCache" is done in memory before the result is given and saved on its own.
QCoro::Task<qint64> getLastReadChapter(AuthService* auth, ApiService* api,
                                       const std::shared_ptr<PreferenceStore>& prefs, const QString& slug);

} // namespace kestrova
