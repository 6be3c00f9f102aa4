// The reading-history cache helper: matching, replace-or-insert, trimming, removal and
// the one-step update of the stored list.
#include "async_test.h"
#include "platform/preferences.h"
#include "services/reading_history.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {
// Parses a C string literal into Json, so each fixture can be written as raw JSON text.
Json j(const char* text) { return parseJson(std::string_view(text)); }

// Entries of both shapes: the reader's (nested slug, "currentChapter") and the API
// client's (both keys).
Json sampleList()
{
    // Each tag is unique, so a result is identified by its tag, and the order matters because
    // lookups return the first match. The list also holds edge cases: "manga" given as a plain
    // string, a chapter written as the real number 12.0, and a chapter written as the text "4".
    return j(R"([
        {"manga":{"slug":"a"},"currentChapter":3,"tag":"reader-a3"},
        {"manga":{"slug":"b"},"mangaSlug":"b","chapter":1,"currentChapter":1,"tag":"api-b1"},
        {"mangaSlug":"a","chapter":5,"tag":"flat-a5"},
        {"manga":{"slug":"a"},"mangaSlug":"a","chapter":3,"currentChapter":3,"tag":"api-a3"},
        {"manga":"a","chapter":3,"tag":"odd-manga"},
        {"mangaSlug":"c","chapter":12.0,"tag":"real-c12"},
        {"mangaSlug":"d","chapter":"4","tag":"text-d4"}
    ])");
}

// Maps each entry to its "tag" field, or "?" when it has none, so a list's order and contents can
// be checked with one QStringList comparison.
QStringList tags(const Json& list)
{
    QStringList out;
    for (const Json& e : list)
        out << qs(e.value("tag", std::string("?")));
    return out;
}
} // namespace

class TstReadingHistory : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a slug, the slug key to look in, a chapter, the chapter key to look in and
    // the expected tag. For example, "chapter key only skips reader entry" looks for a/3 in
    // "chapter" only: reader-a3 has just "currentChapter", flat-a5 has chapter 5, so api-a3 is the
    // first hit.
    void firstMatch_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<int>("slugKey");
        QTest::addColumn<qint64>("chapter"); // -1: any chapter
        QTest::addColumn<int>("chapterKey");
        QTest::addColumn<QString>("tag"); // "" when none matches
        const int any = int(HistorySlugKey::Any), flat = int(HistorySlugKey::MangaSlug),
                  nested = int(HistorySlugKey::NestedSlug);
        const int anyC = int(HistoryChapterKey::Any), chapterOnly = int(HistoryChapterKey::Chapter),
                  currentOnly = int(HistoryChapterKey::CurrentChapter);
        QTest::newRow("work, either key") << "a" << any << qint64(-1) << anyC << "reader-a3";
        // With the mangaSlug key only, reader-a3 (nested slug only) is skipped, so the first hit
        // is flat-a5 at index 2.
        QTest::newRow("work, mangaSlug only") << "a" << flat << qint64(-1) << anyC << "flat-a5";
        QTest::newRow("work, nested only") << "b" << nested << qint64(-1) << anyC << "api-b1";
        QTest::newRow("work and chapter") << "a" << any << qint64(5) << anyC << "flat-a5";
        // reader-a3 has no "chapter" key, so with the Any chapter key its "currentChapter" of 3 is
        // enough to match.
        QTest::newRow("chapter via currentChapter") << "a" << any << qint64(3) << anyC << "reader-a3";
        QTest::newRow("chapter key only skips reader entry") << "a" << any << qint64(3) << chapterOnly << "api-a3";
        // flat-a5 has the flat slug but no "currentChapter", so api-a3 is the first entry with
        // both.
        QTest::newRow("currentChapter only") << "a" << flat << qint64(3) << currentOnly << "api-a3";
        // The stored 12.0 equals the asked 12, so a real number with no fraction counts as the
        // same chapter.
        QTest::newRow("real chapter number matches") << "c" << any << qint64(12) << anyC << "real-c12";
        // A chapter stored as the text "4" never equals the number 4.
        QTest::newRow("text chapter does not match") << "d" << any << qint64(4) << anyC << "";
        QTest::newRow("unknown work") << "z" << any << qint64(-1) << anyC << "";
        QTest::newRow("slug compared exactly") << "A" << any << qint64(-1) << anyC << "";
    }
    // A negative chapter picks the slug-only match and ignores the chapter key; otherwise both
    // keys are passed. No match gives an empty optional, which is compared against the empty tag.
    void firstMatch()
    {
        QFETCH(QString, slug);
        QFETCH(int, slugKey);
        QFETCH(qint64, chapter);
        QFETCH(int, chapterKey);
        QFETCH(QString, tag);
        const HistoryMatch m = chapter < 0 ? HistoryMatch::work(slug, HistorySlugKey(slugKey))
                                           : HistoryMatch::workAndChapter(slug, chapter, HistorySlugKey(slugKey),
                                                                          HistoryChapterKey(chapterKey));
        const std::optional<Json> found = ReadingHistory::find(sampleList(), m);
        QCOMPARE(found ? qs(found->value("tag", std::string())) : QString(), tag);
    }

    // upsert finds the first entry matching a/5 (flat-a5 at index 2), overwrites it there and
    // returns that index. The other six entries keep their positions and the length stays 7.
    void upsertReplacesInPlace()
    {
        Json list = sampleList();
        const qsizetype at =
            ReadingHistory::upsert(list, j(R"({"mangaSlug":"a","chapter":5,"tag":"new"})"),
                                   HistoryMatch::workAndChapter("a", 5));
        QCOMPARE(at, 2);
        QCOMPARE(tags(list), QStringList({"reader-a3", "api-b1", "new", "api-a3", "odd-manga", "real-c12", "text-d4"}));
    }

    // No entry matches e/1, so the new entry goes in at index 0. The list of 8 is then cut to the
    // limit of 5, which drops the last three.
    void upsertInsertsAtFrontAndTrims()
    {
        Json list = sampleList();
        const qsizetype at = ReadingHistory::upsert(list, j(R"({"mangaSlug":"e","chapter":1,"tag":"new"})"),
                                                    HistoryMatch::workAndChapter("e", 1), 5);
        QCOMPARE(at, 0);
        QCOMPARE(tags(list), QStringList({"new", "reader-a3", "api-b1", "flat-a5", "api-a3"}));
        // replacing also trims a list that was already too long
        Json longList = sampleList();
        // work("b") matches api-b1 at index 1 and replaces it in place. The limit of 3 still cuts
        // the 7-entry list, keeping indices 0 to 2.
        ReadingHistory::upsert(longList, j(R"({"mangaSlug":"b","tag":"b"})"), HistoryMatch::work("b"), 3);
        QCOMPARE(tags(longList), QStringList({"reader-a3", "b", "flat-a5"}));
    }

    void removeAll()
    {
        Json list = sampleList();
        // With the Any slug key, reader-a3, flat-a5 and api-a3 match, giving the count of 3.
        // odd-manga stays because its "manga" is a string, not an object with a slug.
        QCOMPARE(ReadingHistory::removeAll(list, HistoryMatch::work("a")), 3);
        QCOMPARE(tags(list), QStringList({"api-b1", "odd-manga", "real-c12", "text-d4"}));
        Json list2 = sampleList();
        // The nested slug plus "currentChapter" 3 match reader-a3 and api-a3 only. flat-a5 has no
        // nested slug, so it stays.
        QCOMPARE(ReadingHistory::removeAll(list2, HistoryMatch::workAndChapter("a", 3, HistorySlugKey::NestedSlug,
                                                                                 HistoryChapterKey::CurrentChapter)),
                 2);
        QCOMPARE(tags(list2), QStringList({"api-b1", "flat-a5", "odd-manga", "real-c12", "text-d4"}));
    }

    // decode has to throw for text that is not JSON, for JSON that is not an array, and for an
    // array holding anything other than objects.
    void decodeRefuses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << "[{";
        QTest::newRow("object") << R"({"a":1})";
        QTest::newRow("list with a text") << R"([{"a":1},"x"])";
    }
    void decodeRefuses()
    {
        QFETCH(QString, text);
        QVERIFY_THROWS_EXCEPTION(Error, ReadingHistory::decode(text));
    }

    // read gives an empty optional while the key is absent. The change callback returns whether
    // its edit should be stored.
    void storedUpdate()
    {
        MemoryPreferenceStore store;
        QVERIFY(!ReadingHistory::read(store));
        // Skip leaves an absent cache absent
        bool called = false;
        // The callback would set called and ask to store, so the assertions below prove Skip
        // neither runs it nor creates the key.
        await(ReadingHistory::update(
            store, [&](Json&) { return called = true; }, ReadingHistory::WhenAbsent::Skip));
        QVERIFY(!called);
        QVERIFY(!ReadingHistory::exists(store));
        // StartEmpty creates it
        await(ReadingHistory::upsertEntry(store, j(R"({"mangaSlug":"a","chapter":1})"),
                                          HistoryMatch::workAndChapter("a", 1)));
        // The cache is stored as compact JSON text with the entry's keys in their given order.
        QCOMPARE(*store.getString(ReadingHistory::kKey), QStringLiteral(R"([{"mangaSlug":"a","chapter":1}])"));
        // a change that declines to store writes nothing
        await(ReadingHistory::update(store, [](Json& list) {
            list.clear();
            return false;
        }));
        // The callback cleared the list but returned false, so the stored list still has its one
        // entry.
        QCOMPARE(ReadingHistory::read(store)->size(), size_t(1));
    }

    void updateIsOneStepBeforeItsFirstSuspension()
    {
        // The new list is in the store as soon as update() returns, before anyone awaits it.
        MemoryPreferenceStore store;
        // The returned task is kept unawaited on purpose, to check the store before any
        // suspension.
        auto pending = ReadingHistory::upsertEntry(store, j(R"({"mangaSlug":"a","chapter":1})"),
                                                   HistoryMatch::workAndChapter("a", 1));
        QVERIFY(ReadingHistory::exists(store));
        // The pending task still has to be awaited so that it completes before the store goes out
        // of scope.
        await(std::move(pending));
    }

    void unreadableStoredCacheIsNotOverwritten()
    {
        MemoryPreferenceStore store;
        // Stored text that decode refuses makes upsertEntry throw Error rather than start a fresh
        // list over it.
        await(store.setString(ReadingHistory::kKey, "not json"));
        QVERIFY_THROWS_EXCEPTION(Error, await(ReadingHistory::upsertEntry(store, j(R"({"mangaSlug":"a"})"),
                                                                           HistoryMatch::work("a"))));
        QCOMPARE(*store.getString(ReadingHistory::kKey), QStringLiteral("not json"));
    }
};

QTEST_GUILESS_MAIN(TstReadingHistory)
#include "tst_reading_history.moc"
