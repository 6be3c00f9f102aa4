// The history load's steps without services: token diagnostics, the cache stand-in,
// turning items and entries into lines, the texts of the page.
#include "library/history_entries.h"
#include "platform/log.h"
#include "services/reading_history.h"

#include "async_test.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {
// The cover URL is derived from the slug, so a test can tell which record supplied it.
Manga record(const QString& slug, const QString& title)
{
    Manga m;
    m.slug = slug;
    m.title = title;
    m.coverUrl = QStringLiteral("https://img.test/") + slug + QStringLiteral(".jpg");
    m.chapterCount = 40;
    return m;
}

// Parses the text and copies the elements of its top-level array into a QList.
QList<Json> items(const char* json)
{
    QList<Json> out;
    for (const Json& e : parseJson(std::string_view(json)))
        out.append(e);
    return out;
}
} // namespace

class TstHistoryEntries : public QObject {
    Q_OBJECT
private slots:
    void countLine_data();
    void countLine();
    void tokenDiagnostics_data();
    void tokenDiagnostics();
    void catalogueFillsTitleAndCoverInMemoryOnly();
    void periodicSaveEntryBecomesLineWithEmptySlug();
    void malformedElementsAreLoggedAndSkipped();
    void linesAreSortedNewestFirst();
    void localCacheStandIn();
    void deleteConfirmationNamesTheWork();
    void removeTakesEveryLineOfWorkAndChapter();
};

void TstHistoryEntries::countLine_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("line");
    // Singular only for 1; 2 and above use the plural "mangas".
    QTest::newRow("one") << 1 << "1 manga dans votre historique";
    QTest::newRow("two") << 2 << "2 mangas dans votre historique";
    QTest::newRow("many") << 17 << "17 mangas dans votre historique";
}

void TstHistoryEntries::countLine()
{
    QFETCH(int, count);
    QFETCH(QString, line);
    QCOMPARE(history::countLine(count), line);
}

void TstHistoryEntries::tokenDiagnostics_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("cleaned"); // "" when nothing is removed
    // The length is the whole string: "Bearer " is 7 characters and the rest is 15, so 22.
    // Splitting on '.' gives 3 parts, which reads as a valid JWT shape.
    QTest::newRow("Bearer and three parts")
        << "Bearer hdrX.bodyY.sigZ"
        << QStringList{"🔑 Longueur totale du token: 22", "🔑 Format du token (vérifie JWT): Valide (3 parties)",
                       "🔑 Début du token (Bearer): Oui (à enlever)"}
        << "hdrX.bodyY.sigZ";
    QTest::newRow("plain, two parts")
        << "abc.def"
        << QStringList{"🔑 Longueur totale du token: 7", "🔑 Format du token (vérifie JWT): Invalide (2 parties)",
                       "🔑 Début du token (Bearer): Non (correct)"}
        << "";
    // Splitting an empty token still yields one part, so the shape is reported as invalid with 1
    // part.
    QTest::newRow("absent token")
        << ""
        << QStringList{"🔑 Longueur totale du token: 0", "🔑 Format du token (vérifie JWT): Invalide (1 parties)",
                       "🔑 Début du token (Bearer): Non (correct)"}
        << "";
    // "Bearer" without its space is reported but not removed.
    QTest::newRow("Bearer without space")
        << "Bearerx.y.z"
        << QStringList{"🔑 Longueur totale du token: 11", "🔑 Format du token (vérifie JWT): Valide (3 parties)",
                       "🔑 Début du token (Bearer): Oui (à enlever)"}
        << "";
}

void TstHistoryEntries::tokenDiagnostics()
{
    QFETCH(QString, token);
    QFETCH(QStringList, lines);
    QFETCH(QString, cleaned);
    QCOMPARE(history::tokenDiagnostics(token), lines);
    // withoutBearerPrefix gives nullopt when nothing is removed; value_or maps that to "" to match
    // the data column.
    const std::optional<QString> clean = history::withoutBearerPrefix(token);
    QCOMPARE(clean.value_or(QString()), cleaned);
}

void TstHistoryEntries::catalogueFillsTitleAndCoverInMemoryOnly()
{
    const QList<Json> list = items(R"([
        {"mangaSlug":"a","mangaTitle":"Ancien titre","chapter":3,"updatedAt":"2025-01-02T00:00:00Z"},
        {"mangaSlug":"hors-catalogue","mangaTitle":"Titre de l'entrée","coverUrl":"https://img.test/x.jpg","chapter":1,"updatedAt":"2025-01-01T00:00:00Z"}
    ])");
    // mangaMapOf keys the records by slug, so the later record for "a" replaces the earlier one.
    QHash<QString, Manga> map = history::mangaMapOf({record("a", "premier"), record("a", "Alpha")});
    QCOMPARE(map.value("a").title, QString("Alpha")); // the later record wins

    // Entries found in the map take the record's title and cover. "hors-catalogue" is not in the
    // map and keeps its own. The lines come out newest first, so "a" (2 January) precedes it.
    const QList<ReadingProgress> lines = history::historyFrom(list, map);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].mangaTitle.value_or(""), QString("Alpha"));
    QCOMPARE(lines[0].coverUrl.value_or(""), QString("https://img.test/a.jpg"));
    QCOMPARE(lines[1].mangaTitle.value_or(""), QString("Titre de l'entrée"));
    QCOMPARE(lines[1].coverUrl.value_or(""), QString("https://img.test/x.jpg"));
    // The input is untouched.
    QCOMPARE(list[0]["mangaTitle"].get<std::string>(), std::string("Ancien titre"));
}

// This entry has no top-level mangaSlug, chapter or progress, so those fields stay empty or 0. The
// catalogue lookup by the empty slug finds nothing, which is why there is no title even though "a"
// is in the map.
void TstHistoryEntries::periodicSaveEntryBecomesLineWithEmptySlug()
{
    const QList<Json> list = items(R"([
        {"manga":{"slug":"a","title":"Alpha","cover":""},"currentChapter":6,"currentPage":4,"totalPages":20,
         "readingProgress":25,"lastReadAt":"2020-01-01T00:00:00.000"}
    ])");
    // The clock is read before and after, because the line's date must fall inside that window.
    const DateTime before = Clock::now();
    const QList<ReadingProgress> lines = history::historyFrom(list, history::mangaMapOf({record("a", "Alpha")}));
    const DateTime after = Clock::now();
    QCOMPARE(lines.size(), 1);
    const ReadingProgress& p = lines.first();
    QCOMPARE(p.mangaSlug, QString());
    QCOMPARE(p.chapter, 0);
    QCOMPARE(p.progress, 0);
    QVERIFY(!p.mangaTitle);
    // "lastReadAt" is not read: the line is dated when it is read.
    QVERIFY(!p.updatedAt.isBefore(before) && !p.updatedAt.isAfter(after));
}

// A numeric slug, an unparseable date and a null element are each skipped. Chapter "7" given as
// text is accepted and read as 7.
void TstHistoryEntries::malformedElementsAreLoggedAndSkipped()
{
    const QList<Json> list = items(R"([
        {"mangaSlug":42,"chapter":1},
        {"mangaSlug":"b","chapter":2,"updatedAt":"pas une date"},
        null,
        {"mangaSlug":"c","chapter":"7","updatedAt":"2025-03-05T10:00:00Z"}
    ])");
    LogCapture log;
    const QList<ReadingProgress> lines = history::historyFrom(list, {});
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines[0].mangaSlug, QString("c"));
    QCOMPARE(lines[0].chapter, 7);
    int errors = 0;
    int data = 0;
    for (const QString& l : log.lines()) {
        errors += l.startsWith("❌ Erreur lors du parsing d'un élément d'historique: ");
        data += l.startsWith("❌ Données problématiques: ");
    }
    // Each of the three skipped elements logs one error line and one data line.
    QCOMPARE(errors, 3);
    QCOMPARE(data, 3);
    // The problem data is logged in a compact form with unquoted keys.
    QVERIFY(log.contains("❌ Données problématiques: {mangaSlug: 42, chapter: 1}"));
}

// Input order is old, new, mid; the result is ordered by updatedAt, newest first. Entries without
// a chapter are kept.
void TstHistoryEntries::linesAreSortedNewestFirst()
{
    const QList<Json> list = items(R"([
        {"mangaSlug":"old","updatedAt":"2024-05-01T08:00:00Z"},
        {"mangaSlug":"new","updatedAt":"2025-05-01T08:00:00Z"},
        {"mangaSlug":"mid","updatedAt":"2025-01-01T08:00:00Z"}
    ])");
    const QList<ReadingProgress> lines = history::historyFrom(list, {});
    QStringList order;
    for (const auto& p : lines)
        order << p.mangaSlug;
    QCOMPARE(order, (QStringList{"new", "mid", "old"}));
}

// appendLocalCache appends the cached history to the given list when the store holds a JSON list
// under ReadingHistory::kKey.
void TstHistoryEntries::localCacheStandIn()
{
    MemoryPreferenceStore store;
    QList<Json> list;
    {
        LogCapture log;
        // With nothing stored, both warnings are logged and the list stays empty.
        history::appendLocalCache(list, store);
        QVERIFY(log.contains("⚠️ Liste d'historique vide - Tentative de vérification du cache local"));
        QVERIFY(log.contains("⚠️ Aucun cache local trouvé"));
        QVERIFY(list.isEmpty());
    }
    {
        // setString is asynchronous, so the test waits for it to finish before reading.
        await(store.setString(ReadingHistory::kKey, "[]"));
        LogCapture log;
        history::appendLocalCache(list, store);
        // An empty cached list is reported as found, but it is not used in place of the API.
        QVERIFY(log.contains("✅ Cache local trouvé avec 0 éléments"));
        QVERIFY(!log.contains("🔄 Utilisation du cache local"));
    }
    {
        await(store.setString(ReadingHistory::kKey, R"([{"mangaSlug":"a"},{"mangaSlug":"b"}])"));
        LogCapture log;
        history::appendLocalCache(list, store);
        QVERIFY(log.contains("✅ Cache local trouvé avec 2 éléments"));
        QVERIFY(log.contains("🔄 Utilisation du cache local à la place de l'API"));
        QCOMPARE(list.size(), 2);
    }
    // A JSON object and text that is not JSON each log an error and leave the target list empty.
    for (const char* damaged : {"{\"a\":1}", "pas du json"}) {
        await(store.setString(ReadingHistory::kKey, damaged));
        QList<Json> untouched;
        LogCapture log;
        history::appendLocalCache(untouched, store);
        QVERIFY2(log.contains("❌ Erreur lors de la récupération du cache local: "), damaged);
        QVERIFY(untouched.isEmpty());
    }
}

// The work is named from the catalogue record, then from the entry's title, then as "ce manga".
// The chapter number always appears.
void TstHistoryEntries::deleteConfirmationNamesTheWork()
{
    ReadingProgress p;
    p.mangaSlug = QStringLiteral("a");
    p.chapter = 12;
    QCOMPARE(history::deleteConfirmationText(p, {}),
             QString("Voulez-vous vraiment supprimer ce manga (chapitre 12) de votre historique ?"));
    p.mangaTitle = QStringLiteral("Titre de l'entrée");
    QCOMPARE(history::deleteConfirmationText(p, {}),
             QString("Voulez-vous vraiment supprimer Titre de l'entrée (chapitre 12) de votre historique ?"));
    QCOMPARE(history::deleteConfirmationText(p, history::mangaMapOf({record("a", "Alpha")})),
             QString("Voulez-vous vraiment supprimer Alpha (chapitre 12) de votre historique ?"));
}

// Both "a" chapter 3 lines go, regardless of their dates, and the count 2 is returned. The
// remaining lines keep their newest-first order: a/4, then b/3.
void TstHistoryEntries::removeTakesEveryLineOfWorkAndChapter()
{
    const QList<Json> list = items(R"([
        {"mangaSlug":"a","chapter":3,"updatedAt":"2025-01-05T00:00:00Z"},
        {"mangaSlug":"a","chapter":4,"updatedAt":"2025-01-04T00:00:00Z"},
        {"mangaSlug":"b","chapter":3,"updatedAt":"2025-01-03T00:00:00Z"},
        {"mangaSlug":"a","chapter":3,"updatedAt":"2025-01-02T00:00:00Z"}
    ])");
    QList<ReadingProgress> lines = history::historyFrom(list, {});
    QCOMPARE(history::removeSameWorkAndChapter(lines, "a", 3), 2);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].chapter, 4);
    QCOMPARE(lines[1].mangaSlug, QString("b"));
}

QTEST_GUILESS_MAIN(TstHistoryEntries)
#include "tst_history_entries.moc"
