// ApiService: the reading-progress calls and what they do to the reading-history cache.
#include "api_fixture.h"
#include "services/reading_history.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;
using namespace std::chrono_literals;

namespace {
// The token passed to every call; each test checks that it reaches the Authorization header as
// "Bearer " plus the token and never shows up in the captured log.
const QString kToken = QStringLiteral("tok-SECRET-123");
const QString kSave = QStringLiteral("/users/reading-progress");
// Path of the list request; the delete tests build their path by adding the encoded slug as one
// more segment.
const QString kList = QStringLiteral("/users/mangas/reading-progress");

// A store with no cache reads as an empty array, so the tests can index or size the result without
// checking for absence.
Json history(const ApiFixture& f) { return ReadingHistory::read(*f.prefs).value_or(Json::array()); }

// Returns keys in iteration order; the comparisons below list keys in writing order, not
// alphabetical order, so they depend on the Json type keeping insertion order.
QStringList jsonKeys(const Json& o)
{
    QStringList out;
    for (auto it = o.begin(); it != o.end(); ++it)
        out << qs(it.key());
    return out;
}

// n flat entries "w<i>#1", in order.
QString historyOf(int n)
{
    // Every entry uses chapter 1, so entryKey gives "w0#1", "w1#1" and so on, and the serialized
    // string can go straight into setPref.
    Json list = Json::array();
    for (int i = 0; i < n; ++i) {
        Json e = Json::object();
        e["mangaSlug"] = ss(QStringLiteral("w%1").arg(i));
        e["chapter"] = 1;
        list.push_back(e);
    }
    return dumpJson(list);
}
// Entries of the work "a" (chapters 3 and 4) in the reader's shape, the client's shape and
// a flat shape, and one entry of "b".
Json mixedHistory()
{
    // The six entries have entry keys a#3, a#3, b#3, a#4, a#3, a#3. A delete of a/3 on a network
    // error removes only the first and fifth, which carry a nested manga slug with currentChapter
    // 3. It keeps the flat a#3 entries, b#3 and a#4, and leaves a#3, b#3, a#4, a#3.
    return parseJson(jq("["
                        "{'manga':{'slug':'a'},'currentChapter':3},"
                        "{'mangaSlug':'a','chapter':3},"
                        "{'manga':{'slug':'b'},'currentChapter':3},"
                        "{'manga':{'slug':'a'},'mangaSlug':'a','chapter':4,'currentChapter':4},"
                        "{'manga':{'slug':'a'},'mangaSlug':'a','chapter':3,'currentChapter':3},"
                        "{'mangaSlug':'a','chapter':3,'currentChapter':3}"
                        "]"));
}
} // namespace

// Qt Test runs each slot once for every row of its matching _data slot, and builds a fresh
// ApiFixture per run so no prefs or HTTP state carries over.
class TstApiProgress : public QObject {
    Q_OBJECT
private slots:
    // ---- getReadingProgress ----

    void fetch_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withCache");
        // When fromCache is true, count is 3: the whole historyOf(3) list comes back, not the
        // response body.
        QTest::addColumn<int>("count"); // expected number of items
        QTest::addColumn<bool>("fromCache");
        const QByteArray item = R"({"mangaSlug":"s","chapter":2})";
        QTest::newRow("progress envelope") << 200 << QByteArray(R"({"success":true,"progress":[)" + item + "]}")
                                           << true << 1 << false;
        // An empty list is still a valid answer: zero items come back and the cache is not
        // consulted.
        QTest::newRow("empty progress, cache not read") << 200 << QByteArray(R"({"success":true,"progress":[]})")
                                                        << true << 0 << false;
        QTest::newRow("readingProgress envelope")
            << 200 << QByteArray(R"({"success":true,"readingProgress":[)" + item + "," + item + "]}") << true << 2
            << false;
        QTest::newRow("bare list") << 200 << QByteArray("[" + item + "]") << true << 1 << false;
        // Each malformed or refused answer below falls back to the three cached entries.
        QTest::newRow("success without a list key") << 200 << QByteArray(R"({"success":true})") << true << 3 << true;
        QTest::newRow("success false") << 200 << QByteArray(R"({"success":false,"progress":[]})") << true << 3
                                       << true;
        QTest::newRow("element not an object") << 200 << QByteArray(R"({"success":true,"progress":[1]})") << true
                                               << 3 << true;
        QTest::newRow("progress not a list") << 200 << QByteArray(R"({"success":true,"progress":{}})") << true << 3
                                             << true;
        QTest::newRow("401, cache") << 401 << QByteArray(R"({"message":"expired"})") << true << 3 << true;
        // Without a cache the fall-back gives an empty list and logs no cache line.
        QTest::newRow("401, no cache") << 401 << QByteArray(R"({"message":"expired"})") << false << 0 << false;
        QTest::newRow("500") << 500 << QByteArray("boom") << true << 3 << true;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << true << 3 << true;
    }
    void fetch()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, withCache);
        QFETCH(int, count);
        QFETCH(bool, fromCache);
        ApiFixture f;
        // three entries of several works: the fall-back gives the whole list
        if (withCache)
            f.setPref(ReadingHistory::kKey, historyOf(3));
        f.onGet(kList, status, body);
        LogCapture log;
        // The await call blocks until the future settles, so the request log and the captured log
        // are complete when checked.
        const QList<Json> items = await(f.api->getReadingProgress(kToken));
        QCOMPARE(items.size(), count);
        // The line that names three cache entries appears exactly in the rows that fall back.
        QCOMPARE(log.contains("✅ Cache local trouvé: 3 éléments"), fromCache);
        // The fall-back keeps cache order, so the third item is w2.
        if (fromCache)
            QCOMPARE(qs(items[2]["mangaSlug"].get<std::string>()), QStringLiteral("w2"));
        // Header and timeout checks run for every row, failures included, so every outcome sends
        // the same request shape.
        const HttpRequest& r = f.http->requests().front();
        QCOMPARE(header(r, "Authorization"), "Bearer " + kToken.toUtf8());
        QCOMPARE(header(r, "Accept"), QByteArray("application/json"));
        QCOMPARE(header(r, "Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.timeout, std::optional<std::chrono::milliseconds>(10000ms));
        QVERIFY(!log.joined().contains(kToken));
    }

    void fetchTimeoutAndBrokenCache()
    {
        ApiFixture f;
        // A timeout together with an unparseable cache gives an empty list and logs both failures,
        // without throwing.
        f.onError(HttpMethod::Get, kList, HttpError::timeout(10000ms));
        f.setPref(ReadingHistory::kKey, "{oops");
        LogCapture log;
        QVERIFY(await(f.api->getReadingProgress(kToken)).isEmpty());
        QVERIFY(log.contains("❌ Exception: TimeoutException"));
        QVERIFY(log.contains("⚠️ Erreur de cache: "));
    }

    // ---- saveReadingProgress ----

    void acceptedSaveWritesDetails()
    {
        ApiFixture f;
        f.onPost(kSave, 201, R"({"success":true})");
        // The details lookup reports 150 chapters; that count becomes totalChapters and feeds
        // chapterProgress.
        f.onGet("/mangas/solo", 200, envelope("manga", mangaJson("solo", 150)));
        LogCapture log;
        // Slug "solo", chapter 12, page 3, 40 total pages and progress 25, as the body and cache
        // checks below confirm.
        QVERIFY(await(f.api->saveReadingProgress(kToken, "solo", 12, 3, 40, 25)));
        // request
        const HttpRequest& r = f.requestsTo(kSave).front();
        QCOMPARE(header(r, "Authorization"), "Bearer " + kToken.toUtf8());
        QCOMPARE(header(r, "Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.timeout, std::optional<std::chrono::milliseconds>(10000ms));
        const Json body = parseJson(r.body);
        // Without the two optional totals, the body holds only these eight keys, in this order.
        QCOMPARE(jsonKeys(body), QStringList({"mangaSlug", "chapter", "currentChapter", "currentPage", "totalPages",
                                              "progress", "updatedAt", "lastReadAt"}));
        QCOMPARE(body["currentPage"].get<int>(), 3);
        // The timestamp must parse and must carry local time, not UTC.
        QVERIFY(!DateTime::parse(qs(body["updatedAt"].get<std::string>())).isUtc());
        // cache entry
        const Json list = history(f);
        QCOMPARE(list.size(), size_t(1));
        const Json& e = list[0];
        // The cache entry adds manga, readingProgress, totalChapters and chapterProgress to the
        // body fields. The manga object is built from the details lookup.
        QCOMPARE(jsonKeys(e), QStringList({"manga", "mangaSlug", "chapter", "currentChapter", "currentPage",
                                           "totalPages", "progress", "readingProgress", "updatedAt", "lastReadAt",
                                           "totalChapters", "chapterProgress"}));
        QCOMPARE(dumpJson(e["manga"]),
                 QString::fromUtf8(jq("{'slug':'solo','title':'Titre solo','cover':'https://img.test/solo.jpg'}")));
        QCOMPARE(e["totalChapters"].get<int>(), 150);
        // 12 of 150 is exactly 8 percent.
        QCOMPARE(e["chapterProgress"].get<int>(), 8);
        QCOMPARE(e["readingProgress"].get<int>(), 25);
        QVERIFY(log.contains("📊 Progression des chapitres: 12/150 (8%)"));
        QVERIFY(log.contains("✅ Progression également sauvegardée localement"));
        QVERIFY(!log.joined().contains(kToken));
    }

    void chapterProgressRounding_data()
    {
        QTest::addColumn<qint64>("chapter");
        QTest::addColumn<qint64>("count");
        // -1 marks rows where the entry must not hold "chapterProgress" at all.
        QTest::addColumn<int>("expected"); // -1: no "chapterProgress"
        QTest::newRow("12 of 150") << qint64(12) << qint64(150) << 8;
        // 1 of 3 gives 33.33, which rounds down to 33.
        QTest::newRow("1 of 3") << qint64(1) << qint64(3) << 33;
        // 1 of 200 gives 0.5, which rounds up to 1.
        QTest::newRow("1 of 200, half rounds up") << qint64(1) << qint64(200) << 1;
        QTest::newRow("2 of 3") << qint64(2) << qint64(3) << 67;
        // With a count of 0, no percentage is stored, although totalChapters is still written as
        // 0.
        QTest::newRow("0 chapters") << qint64(4) << qint64(0) << -1;
    }
    void chapterProgressRounding()
    {
        QFETCH(qint64, chapter);
        QFETCH(qint64, count);
        QFETCH(int, expected);
        ApiFixture f;
        f.onPost(kSave, 200, "{}");
        f.onGet("/mangas/w", 200, envelope("manga", mangaJson("w", count)));
        QVERIFY(await(f.api->saveReadingProgress(kToken, "w", chapter, 0, 10, 0)));
        const Json e = history(f)[0];
        QCOMPARE(e["totalChapters"].get<qint64>(), count);
        QCOMPARE(e.contains("chapterProgress"), expected >= 0);
        if (expected >= 0)
            QCOMPARE(e["chapterProgress"].get<int>(), expected);
    }

    void bodyCarriesChapterTotals()
    {
        ApiFixture f;
        f.onPost(kSave, 200, "{}");
        // The two extra arguments, 120 and 3, go into the body as totalChapters and
        // chapterProgress.
        await(f.api->saveReadingProgress(kToken, "w", 3, 0, 10, 50, 120, 3));
        const Json body = parseJson(f.requestsTo(kSave).front().body);
        QCOMPARE(body["totalChapters"].get<int>(), 120);
        QCOMPARE(body["chapterProgress"].get<int>(), 3);
        // The two totals come after the eight base keys.
        QCOMPARE(jsonKeys(body).mid(8), QStringList({"totalChapters", "chapterProgress"}));
    }

    void refusedSaveLeavesCache()
    {
        ApiFixture f;
        f.setPref(ReadingHistory::kKey, historyOf(2));
        f.onPost(kSave, 500, R"({"message":"boom"})");
        LogCapture log;
        // A 500 answer returns false and leaves the stored string unchanged.
        QVERIFY(!await(f.api->saveReadingProgress(kToken, "w0", 1, 5, 10, 50)));
        QCOMPARE(*f.pref(ReadingHistory::kKey), historyOf(2));
        QVERIFY(log.contains("❌ Échec de la sauvegarde: 500 - "));
        // Only the POST was sent: the details lookup runs only after an accepted save.
        QCOMPARE(f.http->requests().size(), size_t(1)); // no details lookup
    }

    void offlineSaveThenAcceptedSaveReplacesIt()
    {
        ApiFixture f;
        f.setPref(ReadingHistory::kKey, historyOf(2));
        // A connection failure makes the save return false. It still writes a local entry, marked
        // pendingSync, at the front of the list.
        f.onError(HttpMethod::Post, kSave, HttpError::connection("Connection refused"));
        LogCapture log;
        QVERIFY(!await(f.api->saveReadingProgress(kToken, "solo", 4, 2, 30, 10)));
        QVERIFY(log.contains("✅ Progression sauvegardée en local uniquement (mode hors ligne)"));
        Json list = history(f);
        QCOMPARE(entryKeys(list), QStringList({"solo#4", "w0#1", "w1#1"}));
        QCOMPARE(list[0]["pendingSync"], Json(true));
        // With no details lookup, title and cover are empty strings.
        QCOMPARE(dumpJson(list[0]["manga"]), QString::fromUtf8(jq("{'slug':'solo','title':'','cover':''}")));
        // pendingSync is appended after all other keys.
        QCOMPARE(jsonKeys(list[0]).last(), QStringLiteral("pendingSync"));

        // another save of another work goes in front, then the service comes back
        QVERIFY(!await(f.api->saveReadingProgress(kToken, "other", 1, 0, 30, 0)));
        f.http = std::make_shared<FakeHttpClient>();
        // The new client and service share the old prefs, so the cache carries over while the
        // offline routing is gone.
        ApiService online(f.http, f.prefs, testConfig());
        f.onPost(kSave, 200, "{}");
        f.onGet("/mangas/solo", 200, envelope("manga", mangaJson("solo", 40)));
        QVERIFY(await(online.saveReadingProgress(kToken, "solo", 4, 9, 30, 33)));
        list = history(f);
        // The accepted save updates solo#4 where it stands, behind other#1, rather than moving it
        // to the front.
        QCOMPARE(entryKeys(list), QStringList({"other#1", "solo#4", "w0#1", "w1#1"}));
        // The accepted save drops the pending mark, takes the new page and fills the title from
        // the details lookup.
        QVERIFY(!list[1].contains("pendingSync"));
        QCOMPARE(list[1]["currentPage"].get<int>(), 9);
        QCOMPARE(qs(list[1]["manga"]["title"].get<std::string>()), QStringLiteral("Titre solo"));
    }

    void offlineSaveWithUnwritableStore()
    {
        ApiFixture f;
        f.onError(HttpMethod::Post, kSave, HttpError::timeout(10000ms));
        // Every write to the store now fails, so the local fall-back also fails. The call still
        // returns false and logs the second failure.
        f.prefs->setFailWrites(true);
        LogCapture log;
        QVERIFY(!await(f.api->saveReadingProgress(kToken, "w", 1, 0, 1, 0)));
        QVERIFY(log.contains("❌ Échec de la sauvegarde locale également: "));
    }

    void trimToHundred_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        // A new entry goes in front and makes 101 entries; trimming drops the oldest, w99, so w98
        // is last.
        QTest::newRow("new work goes in front, last falls off") << "fresh" << "fresh#1" << "w98#1";
        // An existing entry is updated in place, so the count stays 100 and w50 stays at index 50.
        QTest::newRow("existing entry keeps order and count") << "w50" << "w0#1" << "w99#1";
    }
    void trimToHundred()
    {
        QFETCH(QString, slug);
        QFETCH(QString, first);
        QFETCH(QString, last);
        ApiFixture f;
        f.setPref(ReadingHistory::kKey, historyOf(100));
        f.onPost(kSave, 201, "{}");
        QVERIFY(await(f.api->saveReadingProgress(kToken, slug, 1, 7, 10, 70)));
        const Json list = history(f);
        QCOMPARE(list.size(), size_t(100));
        QCOMPARE(entryKey(list[0]), first);
        QCOMPARE(entryKey(list[99]), last);
        // indexOf finds the entry by work and chapter; page 7 shows the update reached it.
        const qsizetype at = ReadingHistory::indexOf(list, HistoryMatch::workAndChapter(slug, 1));
        QCOMPARE(list[size_t(at)]["currentPage"].get<int>(), 7);
        if (slug == "w50")
            QCOMPARE(at, 50);
    }

    void concurrentWriterIsNotLost()
    {
        // While a save waits for the service and the details, the reader writes its own
        // entry: the save's cache step must start from the list as it is then.
        ApiFixture f;
        f.onPost(kSave, 200, "{}");
        f.onGet("/mangas/solo", 200, envelope("manga", mangaJson("solo", 10)));
        // Each answer is held back by 50 ms, so the reader's write lands while the save is still
        // waiting.
        f.http->setDelay(50ms);
        auto save = f.api->saveReadingProgress(kToken, "solo", 2, 0, 5, 0);
        // QTRY_COMPARE polls until the POST is recorded, so the upsert below runs while the save
        // is in progress.
        QTRY_COMPARE(f.http->requests().size(), size_t(1)); // the POST is in flight
        await(ReadingHistory::upsertEntry(*f.prefs, parseJson(jq("{'manga':{'slug':'reader'},'currentChapter':9}")),
                                          HistoryMatch::work("reader", HistorySlugKey::NestedSlug),
                                          ReadingHistory::kReaderLimit));
        QVERIFY(await(std::move(save)));
        // The save's entry goes in front, and the reader's entry, written meanwhile, survives
        // behind it.
        QCOMPARE(entryKeys(history(f)), QStringList({"solo#2", "reader#9"}));
    }

    // ---- deleteReadingProgress ----

    void deleteOutcomes_data()
    {
        QTest::addColumn<int>("outcome"); // HTTP status, or 0 for a network error
        QTest::addColumn<bool>("withCache");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QStringList>("left");
        // The entry keys of mixedHistory, unchanged.
        const QStringList all{"a#3", "a#3", "b#3", "a#4", "a#3", "a#3"};
        // On success every entry of work "a" goes, whatever its chapter or shape.
        QTest::newRow("200 removes every entry of the work") << 200 << true << true << QStringList{"b#3"};
        QTest::newRow("204") << 204 << true << true << QStringList{"b#3"};
        // Success with no cache returns true and does not create a cache.
        QTest::newRow("200 without cache") << 200 << false << true << QStringList{};
        QTest::newRow("404 leaves the cache") << 404 << true << false << all;
        QTest::newRow("401 leaves the cache") << 401 << true << false << all;
        // A network error still counts as success, but removes only the nested-shape entries of
        // chapter 3 (see mixedHistory).
        QTest::newRow("network error: nested entries of that chapter")
            << 0 << true << true << QStringList{"a#3", "b#3", "a#4", "a#3"};
        // Without a cache there is nothing to remove locally, so a network error returns false.
        QTest::newRow("network error without cache") << 0 << false << false << QStringList{};
    }
    void deleteOutcomes()
    {
        QFETCH(int, outcome);
        QFETCH(bool, withCache);
        QFETCH(bool, expected);
        QFETCH(QStringList, left);
        ApiFixture f;
        if (withCache)
            f.setPref(ReadingHistory::kKey, dumpJson(mixedHistory()));
        const QString path = "/users/mangas/reading-progress/a";
        if (outcome == 0)
            f.onError(HttpMethod::Delete, path, HttpError::connection("Network is unreachable"));
        else
            f.on(HttpMethod::Delete, path, outcome, outcome == 204 ? "" : "{}");
        LogCapture log;
        QCOMPARE(await(f.api->deleteReadingProgress(kToken, "a", 3)), expected);
        // The cache key exists after the call exactly when it existed before.
        QCOMPARE(ReadingHistory::exists(*f.prefs), withCache);
        if (withCache)
            QCOMPARE(entryKeys(history(f)), left);
        const HttpRequest& r = f.http->requests().front();
        QCOMPARE(r.method, HttpMethod::Delete);
        QCOMPARE(header(r, "Authorization"), "Bearer " + kToken.toUtf8());
        QCOMPARE(r.timeout, std::optional<std::chrono::milliseconds>(10000ms));
        QVERIFY(r.body.isEmpty());
        QVERIFY(!log.joined().contains(kToken));
    }

    void deleteEncodesSlug()
    {
        ApiFixture f;
        // The slug is encoded as one path segment: "/" becomes %2F and "?" becomes %3F, while the
        // dots stay, so it cannot reach another path.
        f.on(HttpMethod::Delete, "/users/mangas/reading-progress/a%2F..%2F..%3Fall", 200, "{}");
        QVERIFY(await(f.api->deleteReadingProgress(kToken, "a/../..?all", 1)));
        QCOMPARE(f.http->requests().size(), size_t(1));
    }

    void deleteWithRefusedSlug_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
    }
    void deleteWithRefusedSlug()
    {
        // A slug that would name another resource is refused before any request, and the
        // refusal is no success: nothing removed, false, and no success line. Entries that
        // carry such a slug only in "manga" (no "mangaSlug") are what the history shows
        // for them.
        QFETCH(QString, slug);
        ApiFixture f;
        Json cache = Json::array();
        // Two entries carry the refused slug only in the nested manga object; a third, flat entry
        // belongs to "b".
        for (qint64 chapter : {1, 2}) {
            Json e = Json::object();
            e["manga"] = Json::object({{"slug", ss(slug)}});
            e["currentChapter"] = chapter;
            cache.push_back(e);
        }
        cache.push_back(parseJson(jq("{'mangaSlug':'b','chapter':1}")));
        f.setPref(ReadingHistory::kKey, dumpJson(cache));
        const QString before = *f.pref(ReadingHistory::kKey);
        // Whatever the network would do, nothing must be asked.
        f.http->on(HttpMethod::Delete, kApi, [](const HttpRequest&) -> HttpResponse {
            throw HttpError::connection("Network is unreachable");
        }, /*prefix=*/true);
        LogCapture log;
        QCOMPARE(await(f.api->deleteReadingProgress(kToken, slug, 1)), false);
        QCOMPARE(f.http->requests().size(), size_t(0));
        // The stored string is unchanged, so no entry was removed, not even the nested ones.
        QCOMPARE(*f.pref(ReadingHistory::kKey), before);
        QVERIFY(log.contains("❌ Erreur lors de la suppression de la progression: "));
        QVERIFY(!log.contains("✅ Progression supprimée"));
    }
};

// QTEST_GUILESS_MAIN runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TstApiProgress)
#include "tst_api_progress.moc"
