// libFuzzer target: the reading-history cache ("readingHistoryCache") as stored in the
// preference file: decoded, listed for the history screen, and changed the way the
// reader and the history screen change it.
// Properties: a decoded cache encodes to text that decodes to the same list; after an
// upsert the entry is found where upsert says and the list keeps within its limit; after
// removeAll nothing matches any more and the other entries keep their order.
#include "library/history_entries.h"
#include "record_fuzz.h"
#include "services/reading_history.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::expectOnlyDataErrors([&] {
        Json list = ReadingHistory::decode(fuzz::inputText(data, size));
        if (ReadingHistory::decode(ReadingHistory::encode(list)) != list)
            fuzz::fail("history cache does not survive encode and decode", ReadingHistory::encode(list));

        QList<Json> entries;
        for (const Json& e : list)
            entries.append(e);
        (void)history::historyFrom(entries, {}); // logs and skips entries it cannot read

        // Change it for the work of the first entry, as the reader's save does.
        QString slug = QStringLiteral("oeuvre");
        qint64 chapter = 1;
        if (!list.empty()) {
            slug = optString(list.front(), "mangaSlug").value_or(slug);
            chapter = ReadingProgress::lenientInt(list.front(), "chapter");
        }
        const HistoryMatch match = HistoryMatch::workAndChapter(slug, chapter);
        Json entry = Json::object();
        entry["mangaSlug"] = ss(slug);
        entry["chapter"] = chapter;
        entry["currentPage"] = 3;
        Json changed = list;
        const qsizetype at = ReadingHistory::upsert(changed, entry, match, ReadingHistory::kReaderLimit);
        if (changed.size() > size_t(ReadingHistory::kReaderLimit) || at < 0 || size_t(at) >= changed.size()
            || changed[size_t(at)] != entry || ReadingHistory::indexOf(changed, match) != at)
            fuzz::fail("upsert lost its entry or its limit", ReadingHistory::encode(changed));

        Json kept = list;
        const qsizetype removed = ReadingHistory::removeAll(kept, HistoryMatch::work(slug));
        if (ReadingHistory::indexOf(kept, HistoryMatch::work(slug)) != -1
            || kept.size() + size_t(removed) != list.size())
            fuzz::fail("removeAll left a match or lost another entry", ReadingHistory::encode(kept));
        size_t k = 0;
        for (const Json& e : list)
            if (!HistoryMatch::work(slug).matches(e) && (k >= kept.size() || kept[k++] != e))
                fuzz::fail("removeAll reordered the other entries");
    });
    return 0;
}
