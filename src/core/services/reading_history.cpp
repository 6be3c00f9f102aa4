/*
 * Implements the matching and editing rules of the reading-history cache: HistoryMatch decides
 * which entries count as a work or chapter, the static list operations find, replace, insert, trim
 * and remove entries in a JSON array, and decode/read/update move the list between those
 * operations and the preference store. update reads the list, applies the caller's change and
 * hands the new text to the store all before it returns, so concurrent tasks never interleave
 * inside one step.
 */
#include "reading_history.h"

namespace kestrova {

const QString ReadingHistory::kKey = QStringLiteral("readingHistoryCache");

namespace {

bool textEquals(const Json& object, std::string_view key, const std::string& expected)
{
    if (!object.is_object())
        return false;
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// Compares numerically across integer, unsigned and float JSON numbers, so 12, 12u and 12.0 all
// equal chapter 12; a negative expected value never equals an unsigned number, and strings or
// other types never match.
bool numberEquals(const Json& object, std::string_view key, qint64 expected)
{
    auto it = object.find(key);
    if (it == object.end())
        return false;
    if (it->is_number_integer())
        return it->get<qint64>() == expected;
    if (it->is_number_unsigned())
        return expected >= 0 && it->get<quint64>() == quint64(expected);
    if (it->is_number_float())
        return it->get<double>() == double(expected);
    return false;
}

// An already finished task for update's early returns, which must still hand back a task because
// update is not itself a coroutine.
QCoro::Task<void> completed() { co_return; }

} // namespace

HistoryMatch HistoryMatch::work(const QString& slug, HistorySlugKey slugKey)
{
    HistoryMatch m;
    m.slug = slug;
    m.slugKey = slugKey;
    return m;
}

HistoryMatch HistoryMatch::workAndChapter(const QString& slug, qint64 chapter, HistorySlugKey slugKey,
                                          HistoryChapterKey chapterKey)
{
    HistoryMatch m = work(slug, slugKey);
    m.chapter = chapter;
    m.chapterKey = chapterKey;
    return m;
}

bool HistoryMatch::matches(const Json& entry) const
{
    if (!entry.is_object())
        return false;
    const std::string s = ss(slug);
    bool workMatches = false;
    // With HistorySlugKey::Any, "mangaSlug" is tried first and "manga"."slug" only when it fails,
    // so an entry holding just {"manga":{"slug":"x"}} still matches slug "x".
    if (slugKey != HistorySlugKey::NestedSlug)
        workMatches = textEquals(entry, "mangaSlug", s);
    if (!workMatches && slugKey != HistorySlugKey::MangaSlug) {
        auto manga = entry.find("manga");
        workMatches = manga != entry.end() && textEquals(*manga, "slug", s);
    }
    if (!workMatches)
        return false;
    // Without a chapter, any entry of the work matches.
    if (!chapter)
        return true;
    bool chapterMatches = false;
    // The same fallback as for the slug: "chapter" first, then "currentChapter", each skipped when
    // chapterKey excludes it.
    if (chapterKey != HistoryChapterKey::CurrentChapter)
        chapterMatches = numberEquals(entry, "chapter", *chapter);
    if (!chapterMatches && chapterKey != HistoryChapterKey::Chapter)
        chapterMatches = numberEquals(entry, "currentChapter", *chapter);
    return chapterMatches;
}

qsizetype ReadingHistory::indexOf(const Json& list, const HistoryMatch& match)
{
    if (!list.is_array())
        return -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (match.matches(list[i]))
            return qsizetype(i);
    return -1;
}

std::optional<Json> ReadingHistory::find(const Json& list, const HistoryMatch& match)
{
    const qsizetype i = indexOf(list, match);
    if (i < 0)
        return std::nullopt;
    return list[size_t(i)];
}

qsizetype ReadingHistory::upsert(Json& list, Json entry, const HistoryMatch& match, qsizetype limit)
{
    if (!list.is_array())
        list = Json::array();
    // A replaced entry keeps its place; only a new one goes to the front. Trimming happens after,
    // so with limit 20 and 20 entries a new entry pushes out the last one; a negative limit never
    // trims.
    qsizetype at = indexOf(list, match);
    if (at >= 0) {
        list[size_t(at)] = std::move(entry);
    } else {
        list.insert(list.begin(), std::move(entry));
        at = 0;
    }
    if (limit >= 0 && list.size() > size_t(limit))
        list.erase(list.begin() + limit, list.end());
    return at;
}

qsizetype ReadingHistory::removeAll(Json& list, const HistoryMatch& match)
{
    if (!list.is_array())
        return 0;
    // Matching entries are left behind and the others moved into a fresh array in their order.
    Json kept = Json::array();
    qsizetype removed = 0;
    for (auto& e : list) {
        if (match.matches(e))
            ++removed;
        else
            kept.push_back(std::move(e));
    }
    list = std::move(kept);
    return removed;
}

Json ReadingHistory::decode(const QString& text)
{
    Json list = parseJson(text);
    requireEntryList(list);
    return list;
}

const Json& ReadingHistory::requireEntryList(const Json& list)
{
    if (!list.is_array())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'List<dynamic>'")
                            .arg(jsonTypeName(list)));
    for (const Json& e : list)
        if (!e.is_object())
            throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<String, dynamic>'")
                                .arg(jsonTypeName(e)));
    return list;
}

std::optional<Json> ReadingHistory::read(const PreferenceStore& store)
{
    const std::optional<QString> text = store.getString(kKey);
    if (!text)
        return std::nullopt;
    return decode(*text);
}

QCoro::Task<void> ReadingHistory::update(PreferenceStore& store, const std::function<bool(Json&)>& change,
                                         WhenAbsent whenAbsent)
{
    // read throws on an undecodable value, and because this function is not a coroutine the error
    // reaches the caller at once.
    std::optional<Json> list = read(store);
    if (!list) {
        if (whenAbsent == WhenAbsent::Skip)
            return completed();
        list = Json::array();
    }
    // The change declined: nothing is written.
    if (!change(*list))
        return completed();
    // The store keeps the new text in memory before its first suspension.
    return store.setString(kKey, encode(*list));
}

QCoro::Task<void> ReadingHistory::upsertEntry(PreferenceStore& store, Json entry, const HistoryMatch& match,
                                              qsizetype limit)
{
    // The lambda captures `entry` by reference; this is valid only because update calls `change`
    // before it returns.
    return update(store, [&](Json& list) {
        upsert(list, std::move(entry), match, limit);
        return true;
    });
}

} // namespace kestrova
