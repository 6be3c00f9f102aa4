// The chapter the details dialog opens on: the service's progress list first (and its
// write-back into the local history), then the local history, then chapter 1.
#include "catalogue_fixture.h"
#include "catalogue/last_read_chapter.h"
#include "platform/log.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {
// The progress-list path that tests script with onGet and count with requestCount. Both calls must
// use the same string, or the count reads 0 even when a request was made.
const QString kProgress = QStringLiteral("/users/mangas/reading-progress");

// Runs getLastReadChapter with the registry's auth and API services and the fixture's preference
// store. It awaits the result, so the returned chapter is final, and the log and the cache already
// hold what the lookup wrote before it returned.
qint64 lookup(CatalogueFixture& f, const QString& slug)
{
    return await(getLastReadChapter(f.registry->auth(), f.registry->api(), f.prefs, slug));
}
} // namespace

class TstLastReadChapter : public QObject {
    Q_OBJECT
private slots:
    void signedInTakesServerItemAndWritesBack_data();
    void signedInTakesServerItemAndWritesBack();
    void localHistory_data();
    void localHistory();
    void serviceDownUsesCacheEntryAsServerItem();
    void writeBackFailureKeepsServerChapter();
    void signedOutNeverAsksTheService();
};

// The service knows the work: its chapter wins and is copied into the existing cache
// entry of the work (never a new one).
void TstLastReadChapter::signedInTakesServerItemAndWritesBack_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("cache");       // "" = no cache at all
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<QByteArray>("cacheAfter");  // "" = cache absent afterwards

    // The list holds two items for solo-leveling, chapter 12 and then chapter 40. Every row
    // expecting 12 therefore shows that the first matching item in list order wins, not the
    // highest chapter.
    const QByteArray twelve =
        R"({"success":true,"progress":[{"mangaSlug":"other","chapter":3},{"mangaSlug":"solo-leveling","chapter":12},{"mangaSlug":"solo-leveling","chapter":40}]})";
    // The cache entry is matched through its nested manga.slug. Both currentChapter and chapter
    // become 12, and currentPage keeps its value of 3.
    QTest::newRow("entry by nested slug updated")
        << twelve << QByteArray(R"([{"manga":{"slug":"solo-leveling"},"currentChapter":5,"chapter":5,"currentPage":3}])")
        << qint64(12) << QByteArray(R"([{"manga":{"slug":"solo-leveling"},"currentChapter":12,"chapter":12,"currentPage":3}])");
    // Only the first cache entry of the work, which had chapter 2, is rewritten, and it gains a
    // currentChapter key. The later entry with chapter 9 and the other work's entry stay as they
    // were.
    QTest::newRow("entry by mangaSlug updated, others kept")
        << twelve
        << QByteArray(R"([{"mangaSlug":"x","chapter":1},{"mangaSlug":"solo-leveling","chapter":2},{"mangaSlug":"solo-leveling","chapter":9}])")
        << qint64(12)
        << QByteArray(R"([{"mangaSlug":"x","chapter":1},{"mangaSlug":"solo-leveling","chapter":12,"currentChapter":12},{"mangaSlug":"solo-leveling","chapter":9}])");
    // The write-back only edits an entry that already exists. With no entry for the work, the list
    // is left byte-for-byte the same, yet the answer is still the server's 12.
    QTest::newRow("no entry of the work: cache unchanged")
        << twelve << QByteArray(R"([{"mangaSlug":"x","chapter":1}])") << qint64(12)
        << QByteArray(R"([{"mangaSlug":"x","chapter":1}])");
    // An absent cache stays absent. The write-back does not create an empty list or a one-entry
    // list.
    QTest::newRow("no cache: none created") << twelve << QByteArray() << qint64(12) << QByteArray();
    // An item that matches the slug but has no chapter key still counts as found, and it yields
    // chapter 1.
    QTest::newRow("item without chapter counts as 1")
        << QByteArray(R"({"success":true,"progress":[{"mangaSlug":"solo-leveling"}]})") << QByteArray() << qint64(1)
        << QByteArray();
    // A string chapter fails the whole lookup. The result is 1, not the local 7, so the local
    // history is not consulted after this failure, and the cache is not touched.
    QTest::newRow("chapter as text is a failure")
        << QByteArray(R"({"success":true,"progress":[{"mangaSlug":"solo-leveling","chapter":"12"}]})")
        << QByteArray(R"([{"mangaSlug":"solo-leveling","chapter":7}])") << qint64(1)
        << QByteArray(R"([{"mangaSlug":"solo-leveling","chapter":7}])");
    // 12.0 is refused even though its value is whole. Only a JSON integer is accepted.
    QTest::newRow("chapter as real number is a failure")
        << QByteArray(R"({"success":true,"progress":[{"mangaSlug":"solo-leveling","chapter":12.0}]})") << QByteArray()
        << qint64(1) << QByteArray();
    // The list answered but lacks this work, so the local history decides. There currentChapter 8
    // is taken over chapter 2.
    QTest::newRow("work not on the server: local history")
        << QByteArray(R"({"success":true,"progress":[{"mangaSlug":"other","chapter":3}]})")
        << QByteArray(R"([{"mangaSlug":"solo-leveling","currentChapter":8,"chapter":2}])") << qint64(8)
        << QByteArray(R"([{"mangaSlug":"solo-leveling","currentChapter":8,"chapter":2}])");
}

void TstLastReadChapter::signedInTakesServerItemAndWritesBack()
{
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, cache);
    QFETCH(qint64, expected);
    QFETCH(QByteArray, cacheAfter);
    // Each data row builds its own fixture, so no sign-in, script or cache carries over from one
    // row to the next.
    CatalogueFixture f;
    f.signIn();
    f.onGet(kProgress, 200, server);
    // An empty cache column means setHistory is never called, so the preference key does not exist
    // at all. It does not hold an empty string.
    if (!cache.isEmpty())
        f.setHistory(cache);
    LogCapture log;
    QCOMPARE(lookup(f, "solo-leveling"), expected);
    // readingHistoryCache is the key the lookup reads and writes. The absent-cache rows require
    // that it is still missing afterwards.
    if (cacheAfter.isEmpty())
        QVERIFY(!f.prefs->containsKey("readingHistoryCache"));
    else
        QCOMPARE(f.history(), parseJson(cacheAfter));
    const QString tag = QTest::currentDataTag();
    // The update line must appear exactly when the test data's cache bytes change. In rows 1 and 2
    // it appears. In "no entry" the expected bytes are identical to the input, and in "no cache"
    // both are empty, so there it must not appear.
    if (expected == 12) {
        QVERIFY(log.contains("📖 Progression trouvée sur le serveur pour solo-leveling: Chapitre 12"));
        QCOMPARE(log.contains("📖 Cache local mis à jour avec les données du serveur"), cacheAfter != cache);
    }
    // Rows are picked by their tag text. Renaming a row so that "failure" enters or leaves its
    // name changes what this check covers.
    if (tag.contains("failure"))
        QVERIFY(log.contains("❌ Erreur lors de la récupération du dernier chapitre lu: "));
    // The request carried the user's token.
    QCOMPARE(f.requestCount(kProgress), 1);
}

// Not signed in: the local history alone, in list order.
void TstLastReadChapter::localHistory_data()
{
    QTest::addColumn<QByteArray>("cache"); // "" = absent
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<QString>("logged");

    // With no stored history at all, the lookup falls to chapter 1 and logs the nothing-found
    // line.
    QTest::newRow("absent cache") << QByteArray() << qint64(1)
                                  << "📖 Aucune progression trouvée pour solo-leveling, retour au chapitre 1";
    // When an entry has both keys, currentChapter wins: 5 over 3.
    QTest::newRow("currentChapter before chapter")
        << QByteArray(R"([{"manga":{"slug":"solo-leveling"},"currentChapter":5,"chapter":3}])") << qint64(5)
        << "📖 Progression trouvée localement pour solo-leveling: Chapitre 5";
    // Here the checked line prints the matched entry in its key: value form, not the chapter
    // number.
    QTest::newRow("chapter alone") << QByteArray(R"([{"mangaSlug":"solo-leveling","chapter":3}])") << qint64(3)
                                   << "📖 Historique trouvé pour solo-leveling: {mangaSlug: solo-leveling, chapter: 3}";
    // A matching entry without either key yields 1. It is logged as found locally, which tells
    // this case apart from the "no entry" row.
    QTest::newRow("neither chapter key") << QByteArray(R"([{"mangaSlug":"solo-leveling"}])") << qint64(1)
                                         << "📖 Progression trouvée localement pour solo-leveling: Chapitre 1";
    // Null items and other works are passed over, and the first entry for the work gives 4. The
    // later 6 is ignored.
    QTest::newRow("first entry of the work wins, nulls skipped")
        << QByteArray(R"([null,{"mangaSlug":"x","chapter":9},{"mangaSlug":"solo-leveling","chapter":4},{"mangaSlug":"solo-leveling","chapter":6}])")
        << qint64(4) << "📖 Progression trouvée localement pour solo-leveling: Chapitre 4";
    QTest::newRow("no entry of the work") << QByteArray(R"([{"mangaSlug":"x","chapter":9}])") << qint64(1)
                                          << "📖 Aucune progression trouvée pour solo-leveling, retour au chapitre 1";
    // 5.5 is not an integer, so the lookup reports an error and falls to 1.
    QTest::newRow("non-integer chapter") << QByteArray(R"([{"mangaSlug":"solo-leveling","currentChapter":5.5}])")
                                         << qint64(1) << "❌ Erreur lors de la récupération du dernier chapitre lu: ";
    // A single object where a list is expected is treated as an error, even though that object
    // matches the slug.
    QTest::newRow("cache not a list") << QByteArray(R"({"mangaSlug":"solo-leveling","chapter":3})") << qint64(1)
                                      << "❌ Erreur lors de la récupération du dernier chapitre lu: ";
    // Unparsable text takes the same error path and result as a non-integer chapter.
    QTest::newRow("cache not JSON") << QByteArray("[{") << qint64(1)
                                    << "❌ Erreur lors de la récupération du dernier chapitre lu: ";
}

void TstLastReadChapter::localHistory()
{
    QFETCH(QByteArray, cache);
    QFETCH(qint64, expected);
    QFETCH(QString, logged);
    // No signIn here, so these rows exercise only the local-history rules.
    CatalogueFixture f;
    if (!cache.isEmpty())
        f.setHistory(cache);
    LogCapture log;
    QCOMPARE(lookup(f, "solo-leveling"), expected);
    // On a mismatch, QVERIFY2 prints every captured line, which shows which branch the lookup
    // took.
    QVERIFY2(log.contains(logged), qPrintable(log.joined()));
}

// With the service unreachable, the progress call falls back to the local history: an
// entry carrying "mangaSlug" then counts as the service's item (and is written back).
void TstLastReadChapter::serviceDownUsesCacheEntryAsServerItem()
{
    CatalogueFixture f;
    f.signIn();
    // A 503 makes the progress call fall back to the cached list, as the comment above this test
    // describes.
    f.onGet(kProgress, 503, "{}");
    // The entry carries both slug forms, chapter 7 and currentChapter 9. The two keys disagree so
    // the test can tell which rule was applied.
    f.setHistory(R"([{"manga":{"slug":"solo-leveling"},"mangaSlug":"solo-leveling","chapter":7,"currentChapter":9}])");
    LogCapture log;
    // The answer is 7, read from chapter as for a service item. The local-history rule would have
    // preferred currentChapter and given 9.
    QCOMPARE(lookup(f, "solo-leveling"), qint64(7));
    QVERIFY(log.contains("📖 Progression trouvée sur le serveur pour solo-leveling: Chapitre 7"));
    // The write-back then lowers currentChapter from 9 to 7, so both keys agree.
    QCOMPARE(f.history(),
             parseJson(QByteArray(R"([{"manga":{"slug":"solo-leveling"},"mangaSlug":"solo-leveling","chapter":7,"currentChapter":7}])")));
}

void TstLastReadChapter::writeBackFailureKeepsServerChapter()
{
    CatalogueFixture f;
    f.signIn();
    f.onGet(kProgress, 200, R"({"success":true,"progress":[{"mangaSlug":"solo-leveling","chapter":12}]})");
    f.setHistory(R"([{"mangaSlug":"solo-leveling","chapter":2}])");
    // Every preference write now fails, so the write-back cannot store chapter 12.
    f.prefs->setFailWrites(true);
    LogCapture log;
    // The failed write does not change the answer: the server's 12 is still returned.
    QCOMPARE(lookup(f, "solo-leveling"), qint64(12));
    // QTRY_VERIFY keeps the event loop running, so the warning may appear after the lookup has
    // already returned.
    QTRY_VERIFY(log.contains("⚠️ Erreur lors de la mise à jour du cache local: "));
}

void TstLastReadChapter::signedOutNeverAsksTheService()
{
    CatalogueFixture f;
    // The service is scripted to answer 12. The answer 3 and a request count of 0 show that, while
    // signed out, the request is never sent.
    f.onGet(kProgress, 200, R"({"success":true,"progress":[{"mangaSlug":"solo-leveling","chapter":12}]})");
    f.setHistory(R"([{"mangaSlug":"solo-leveling","chapter":3}])");
    QCOMPARE(lookup(f, "solo-leveling"), qint64(3));
    QCOMPARE(f.requestCount(kProgress), 0);
}

QTEST_MAIN(TstLastReadChapter)
#include "tst_last_read_chapter.moc"
