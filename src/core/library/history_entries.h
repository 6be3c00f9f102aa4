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

// Each element becomes a history line, with the catalogue's title and cover when the
// catalogue knows its "mangaSlug" (on a copy; nothing is written back). An element that
// cannot be read is logged with its data and skipped. The result is newest first.
QList<ReadingProgress> historyFrom(const QList<Json>& list, const QHash<QString, Manga>& mangaMap);

// "1 manga dans votre historique", "2 mangas dans votre historique".
QString countLine(qsizetype count);

// The confirmation sentence for deleting one line.
QString deleteConfirmationText(const ReadingProgress& progress, const QHash<QString, Manga>& mangaMap);

// Removes every line of the same work and chapter as `progress`. Returns how many.
qsizetype removeSameWorkAndChapter(QList<ReadingProgress>& history, const QString& slug, qint64 chapter);

} // namespace kestrova::history
