#pragma once
// The steps of the history page's load that need no service: the token diagnostics, the
// local-cache stand-in, turning service items and cache entries into history lines, and
// the page's texts.
#include "models/manga.h"
#include "models/reading_progress.h"
#include "platform/json.h"
#include "platform/preferences.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrova::history {

// The catalogue by slug; a later record with the same slug replaces an earlier one.
QHash<QString, Manga> mangaMapOf(const QList<Manga>& all);

// The three diagnostic lines about the bearer token: its length, whether it has the three
// parts of a JWT, whether it starts with "Bearer". None of them holds a character of it.
QStringList tokenDiagnostics(const QString& token);

// The token without a leading "Bearer " (seven characters), when it has one.
std::optional<QString> withoutBearerPrefix(const QString& token);

// When the service gave nothing: appends the entries of the reading-history cache to
// `list`, with its log lines. A cache that cannot be read is logged and leaves `list` as
// it was.
void appendLocalCache(QList<Json>& list, const PreferenceStore& store);

// One line of the page: the entry as read, and the element it was read from (a service
// item or a cache entry, as received), which a line without a slug needs to be removed
// from the cache.
struct HistoryLine {
    ReadingProgress progress;
    Json source;
};

// Each element becomes a history line, with the catalogue's title and cover when the
// catalogue knows its "mangaSlug" (on a copy; nothing is written back). An element that
// cannot be read is logged with its data and skipped. The result is newest first.
QList<HistoryLine> linesFrom(const QList<Json>& list, const QHash<QString, Manga>& mangaMap);
QList<ReadingProgress> historyFrom(const QList<Json>& list, const QHash<QString, Manga>& mangaMap);

// What names a line among the others for the grid: its work and chapter, or, for a line
// without a slug, the element it came from.
QString lineKey(const HistoryLine& line);

// "1 manga dans votre historique", "2 mangas dans votre historique".
QString countLine(qsizetype count);

// The confirmation sentence for deleting one line.
QString deleteConfirmationText(const ReadingProgress& progress, const QHash<QString, Manga>& mangaMap);

// Removes every line of the same work and chapter as `progress`. Returns how many.
qsizetype removeSameWorkAndChapter(QList<ReadingProgress>& history, const QString& slug, qint64 chapter);

// Removes every line of the work `slug` (not empty), whatever its chapter. Returns how many.
qsizetype removeWork(QList<HistoryLine>& lines, const QString& slug);

// Removes the first line without a slug read from `source`. Returns whether there was one.
bool removeUnnamedLine(QList<HistoryLine>& lines, const Json& source);

// Removes from a cache list the first entry equal to `source` (a line without a slug, read
// from the cache). Returns whether there was one.
bool removeCacheEntry(Json& cacheList, const Json& source);

} // namespace kestrova::history
