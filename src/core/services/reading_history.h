#pragma once
// The reading-history cache ("readingHistoryCache"): a JSON list of history entries kept
// in the preference store. One place for the matching, insertion, replacement, removal
// and trimming rules shared by every writer (the API client, the reader, the details
// views and the history screen).
//
// An entry names its work by "mangaSlug" and/or "manga"."slug", and its chapter by
// "chapter" and/or "currentChapter". Each writer says which of those keys it looks at.
#include "platform/json.h"
#include "platform/preferences.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

namespace kestrova {

// Which keys identify the work of an entry.
enum class HistorySlugKey {
    Any,        // "mangaSlug" or "manga"."slug"
    MangaSlug,  // "mangaSlug" only
    NestedSlug, // "manga"."slug" only
};

// Which keys identify the chapter of an entry.
enum class HistoryChapterKey {
    Any,            // "chapter" or "currentChapter"
    Chapter,        // "chapter" only
    CurrentChapter, // "currentChapter" only
};

// What an entry must match: a work, and optionally a chapter of it.
struct HistoryMatch {
    QString slug;
    HistorySlugKey slugKey = HistorySlugKey::Any;
    std::optional<qint64> chapter; // none: any chapter of the work
    HistoryChapterKey chapterKey = HistoryChapterKey::Any;

    static HistoryMatch work(const QString& slug, HistorySlugKey slugKey = HistorySlugKey::Any);
    static HistoryMatch workAndChapter(const QString& slug, qint64 chapter,
                                       HistorySlugKey slugKey = HistorySlugKey::Any,
                                       HistoryChapterKey chapterKey = HistoryChapterKey::Any);

    // True when `entry` is an object whose slug key(s) equal `slug` (texts compared
    // exactly) and, when a chapter is given, whose chapter key(s) equal it numerically
    // (12 and 12.0 both match chapter 12; the text "12" does not). Entries of other
    // shapes never match.
    bool matches(const Json& entry) const;
};

class ReadingHistory {
public:
    static const QString kKey; // "readingHistoryCache"
    static constexpr qsizetype kDefaultLimit = 100;
    static constexpr qsizetype kReaderLimit = 20; // the reader's periodic save

    // ---- Pure list operations (a list is a JSON array of entry objects) ----

    // Position of the first entry matching, or -1.
    static qsizetype indexOf(const Json& list, const HistoryMatch& match);
    // A copy of the first entry matching.
    static std::optional<Json> find(const Json& list, const HistoryMatch& match);
    // Replaces the first matching entry where it stands, or inserts `entry` at the front;
    // then keeps only the first `limit` entries. Returns the entry's position.
    static qsizetype upsert(Json& list, Json entry, const HistoryMatch& match,
                            qsizetype limit = kDefaultLimit);
    // Removes every matching entry, keeping the order of the others. Returns how many.
    static qsizetype removeAll(Json& list, const HistoryMatch& match);

    // ---- The stored cache ----

    // Decodes a cache text: it must be a JSON list of objects, else FormatError/TypeError.
    static Json decode(const QString& text);
    static QString encode(const Json& list) { return dumpJson(list); }
    // `list` itself when it is a JSON list of objects; throws TypeError otherwise.
    static const Json& requireEntryList(const Json& list);

    static bool exists(const PreferenceStore& store) { return store.containsKey(kKey); }
    // The stored list; std::nullopt when the key is absent. Throws when it cannot be decoded.
    static std::optional<Json> read(const PreferenceStore& store);

    enum class WhenAbsent { StartEmpty, Skip };

    // One uninterrupted read-change-store step. NOT a coroutine: the read, `change` and the
    // store's in-memory update all happen before this function returns, so no other task
    // can run in between. `change` edits the list and returns whether to store it. When the
    // key is absent, `whenAbsent` says whether to start from an empty list or do nothing.
    // Errors of the read or of `change` are thrown at once; the returned task completes when
    // the store has persisted the value (and throws what persisting throws).
    static QCoro::Task<void> update(PreferenceStore& store, const std::function<bool(Json& list)>& change,
                                    WhenAbsent whenAbsent = WhenAbsent::StartEmpty);

    // update() with upsert(): replace-or-insert-at-front then trim.
    static QCoro::Task<void> upsertEntry(PreferenceStore& store, Json entry, const HistoryMatch& match,
                                         qsizetype limit = kDefaultLimit);
};

} // namespace kestrova
