// BookmarksService: order across restarts, damaged stored data, the add/remove/clear
// rules and their notifications, and failed saves.
#include "async_test.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "services/bookmarks_service.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using kestrova::test::await;

namespace {
// Builds a test record whose id is "id-" plus the slug and whose title falls back to the
// upper-cased slug when none is given. The fixed updatedAt makes two records built from the same
// arguments compare equal.
Manga work(const QString& slug, const QString& title = QString())
{
    Manga m;
    m.id = QStringLiteral("id-") + slug;
    m.slug = slug;
    m.title = title.isEmpty() ? slug.toUpper() : title;
    m.updatedAt = DateTime::parse(u"2024-05-01T10:00:00.000Z");
    return m;
}

// Keeps list order, so the comparisons below check the order of favourites as well as which ones
// are present.
QStringList slugsOf(const QList<Manga>& list)
{
    QStringList out;
    for (const Manga& m : list)
        out.append(m.slug);
    return out;
}
} // namespace

// Each test makes its own MemoryPreferenceStore, so no stored favourites carry over between tests.
class TstBookmarksService : public QObject {
    Q_OBJECT

private slots:
    void emptyStoreLoadsNothing();
    void orderSurvivesRestartAndReAddMovesToEnd();
    void recordsAreKeptWhole();
    void damagedData_data();
    void damagedData();
    void addingTwiceOrRemovingUnknownChangesNothing();
    void toggle();
    void clearRemovesTheKey();
    void refreshNotifiesTwice();
    void failedSaveKeepsMemory();
};

void TstBookmarksService::emptyStoreLoadsNothing()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    LogCapture log;
    BookmarksService b(prefs);
    QVERIFY(b.bookmarkedMangas().isEmpty());
    QVERIFY(!b.isLoading());
    // Loading an empty store logs exactly this one line and nothing else.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("📚 Aucun favori trouvé")});
}

void TstBookmarksService::orderSurvivesRestartAndReAddMovesToEnd()
{
    // The three services share one store, so each inner scope acts as a restart that reads back
    // what the previous one saved.
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    {
        BookmarksService b(prefs);
        await(b.addBookmark(work("one-piece")));
        await(b.addBookmark(work("berserk")));
        await(b.addBookmark(work("naruto")));
    }
    {
        LogCapture log;
        BookmarksService b(prefs);
        QCOMPARE(slugsOf(b.bookmarkedMangas()), QStringList({"one-piece", "berserk", "naruto"}));
        QCOMPARE(b.bookmarkedSlugs(), QStringList({"one-piece", "berserk", "naruto"}));
        QVERIFY(log.contains(QStringLiteral("📚 3 mangas chargés des favoris")));
        // Removing a slug and then adding it again puts it last. After the next restart the order
        // becomes berserk, naruto, one-piece.
        await(b.removeBookmark("one-piece"));
        await(b.addBookmark(work("one-piece")));
    }
    BookmarksService b(prefs);
    QCOMPARE(slugsOf(b.bookmarkedMangas()), QStringList({"berserk", "naruto", "one-piece"}));
    QVERIFY(b.isBookmarked("naruto"));
    QVERIFY(!b.isBookmarked("bleach"));
}

void TstBookmarksService::recordsAreKeptWhole()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    Manga m = work("solo-leveling", QStringLiteral("Solo Leveling"));
    m.genres = QStringList{"Action", "Fantasy"};
    m.rating = 4.5;
    m.chapterCount = 179;
    m.type = MangaType::manhwa;
    {
        BookmarksService b(prefs);
        await(b.addBookmark(m));
    }
    BookmarksService b(prefs);
    QCOMPARE(b.bookmarkedMangas().size(), 1);
    // Full equality, so genres, rating, chapterCount and type must all come back unchanged after
    // the restart.
    QCOMPARE(b.bookmarkedMangas().first(), m);
    // The stored form is the record's JSON form, one object per favourite.
    const Json stored = parseJson(*prefs->getString("bookmarks_data"));
    QVERIFY(stored.is_array() && stored.size() == 1);
    QCOMPARE(stored[0], m.toJson());
}

void TstBookmarksService::damagedData_data()
{
    QTest::addColumn<QString>("stored");
    // Each row is a stored text the loader must reject as a whole. Row three shows that one bad
    // element also discards the valid element before it.
    QTest::newRow("not JSON") << "[{\"slug\": \"a\"";
    QTest::newRow("an object, not a list") << "{\"slug\": \"a\"}";
    QTest::newRow("second element without slug")
        << "[{\"slug\":\"a\",\"title\":\"A\"},{\"title\":\"B\"}]";
    QTest::newRow("slug not a text") << "[{\"slug\":12}]";
    // Valid JSON with a slug can still fail when a field such as rating has the wrong type.
    QTest::newRow("undecodable record") << "[{\"slug\":\"a\",\"rating\":\"high\"}]";
    QTest::newRow("element not an object") << "[\"a\"]";
}

void TstBookmarksService::damagedData()
{
    QFETCH(QString, stored);
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    await(prefs->setString("bookmarks_data", stored));
    LogCapture log;
    BookmarksService b(prefs);
    QVERIFY(b.bookmarkedMangas().isEmpty());
    QVERIFY(b.bookmarkedSlugs().isEmpty());
    QVERIFY(!b.isLoading());
    // A rejected load logs only the error line; no "found" or "loaded" line follows it.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().startsWith(QStringLiteral("❌ Erreur lors du chargement des favoris: ")),
             qPrintable(log.lines().first()));
    // The damaged text stays until the next change overwrites it.
    QCOMPARE(*prefs->getString("bookmarks_data"), stored);
    await(b.addBookmark(work("fresh")));
    // The first save replaces the damaged text with a one-element list, so nothing from the old
    // text is merged in.
    QCOMPARE(parseJson(*prefs->getString("bookmarks_data")).size(), 1u);
}

void TstBookmarksService::addingTwiceOrRemovingUnknownChangesNothing()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    BookmarksService b(prefs);
    // The spy is created before the first add, so its count covers every notification in this
    // test.
    QSignalSpy spy(&b, &BookmarksService::changed);
    LogCapture log;
    await(b.addBookmark(work("a", "Alpha")));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(log.lines(), QStringList({QStringLiteral("✅ Favoris sauvegardés avec succès"),
                                       QStringLiteral("✅ Manga \"Alpha\" ajouté aux favoris")}));
    // This snapshot proves that the ignored calls below never rewrite the store.
    const QString before = *prefs->getString("bookmarks_data");

    log.clear();
    // Duplicates are detected by slug alone. The record already stored keeps its title "Alpha", as
    // checked at the end.
    Manga other = work("a", "Another title, same slug");
    await(b.addBookmark(other));
    // Removing a slug that is not bookmarked sends no notification, logs nothing and writes
    // nothing.
    await(b.removeBookmark("zzz"));
    QCOMPARE(spy.count(), 1);
    QVERIFY(log.lines().isEmpty());
    QCOMPARE(*prefs->getString("bookmarks_data"), before);
    QCOMPARE(b.bookmarkedMangas().first().title, QStringLiteral("Alpha"));
}

void TstBookmarksService::toggle()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    BookmarksService b(prefs);
    QSignalSpy spy(&b, &BookmarksService::changed);
    // A toggle adds the record when its slug is absent and removes it when present. Each toggle
    // notifies once, giving a count of two.
    await(b.toggleBookmark(work("a")));
    QVERIFY(b.isBookmarked("a"));
    LogCapture log;
    await(b.toggleBookmark(work("a")));
    QVERIFY(!b.isBookmarked("a"));
    QCOMPARE(spy.count(), 2);
    QVERIFY(log.contains(QStringLiteral("✅ Manga supprimé des favoris")));
    // Removing the last favourite saves an empty list instead of deleting the key, unlike
    // clearBookmarks.
    QCOMPARE(*prefs->getString("bookmarks_data"), QStringLiteral("[]"));
}

void TstBookmarksService::clearRemovesTheKey()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    BookmarksService b(prefs);
    await(b.addBookmark(work("a")));
    await(b.addBookmark(work("b")));
    // The spy starts after the two adds, so it counts only the notification from the clear.
    QSignalSpy spy(&b, &BookmarksService::changed);
    LogCapture log;
    await(b.clearBookmarks());
    QVERIFY(b.bookmarkedMangas().isEmpty());
    QVERIFY(!prefs->containsKey("bookmarks_data"));
    QCOMPARE(spy.count(), 1);
    QVERIFY(log.contains(QStringLiteral("✅ Tous les favoris ont été supprimés")));

    log.clear();
    BookmarksService restarted(prefs);
    // Once the key is gone, a restart treats the store as empty, just as in
    // emptyStoreLoadsNothing.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("📚 Aucun favori trouvé")});

    // A failing removal reaches the caller: the lists are already empty, no notification.
    await(restarted.addBookmark(work("c")));
    prefs->setFailWrites(true);
    QSignalSpy spy2(&restarted, &BookmarksService::changed);
    // With writes failing, clearing throws PreferenceWriteError to the caller. The in-memory list
    // is still emptied, but no notification is sent.
    QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(restarted.clearBookmarks()));
    QVERIFY(restarted.bookmarkedMangas().isEmpty());
    QCOMPARE(spy2.count(), 0);
}

void TstBookmarksService::refreshNotifiesTwice()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    BookmarksService b(prefs);
    // Another writer changed the store; refreshing picks it up.
    await(prefs->setString("bookmarks_data", dumpJson(Json::array({work("x").toJson()}))));
    QSignalSpy spy(&b, &BookmarksService::changed);
    QList<bool> loadingSeen;
    // Records isLoading at each notification. A refresh is expected to notify once with loading
    // true and once with it false after reloading.
    connect(&b, &BookmarksService::changed, this, [&] { loadingSeen.append(b.isLoading()); });
    await(b.refreshBookmarks());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(loadingSeen, QList<bool>({true, false}));
    QCOMPARE(b.bookmarkedSlugs(), QStringList{"x"});
    // The variant form holds one map per favourite, keyed by field name, with "slug" among the
    // keys.
    QCOMPARE(b.bookmarkedMangasVariant().size(), 1);
    QCOMPARE(b.bookmarkedMangasVariant().first().toMap().value("slug").toString(), QStringLiteral("x"));
}

void TstBookmarksService::failedSaveKeepsMemory()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    BookmarksService b(prefs);
    // Writes fail from here on, yet addBookmark does not throw. The record stays in memory, one
    // notification is sent, and the save error is logged before the success line.
    prefs->setFailWrites(true);
    QSignalSpy spy(&b, &BookmarksService::changed);
    LogCapture log;
    await(b.addBookmark(work("a", "Alpha")));
    QVERIFY(b.isBookmarked("a"));
    QCOMPARE(spy.count(), 1);
    QVERIFY(log.lines().first().startsWith(QStringLiteral("❌ Erreur lors de la sauvegarde des favoris: ")));
    QVERIFY(log.contains(QStringLiteral("✅ Manga \"Alpha\" ajouté aux favoris")));
}

QTEST_GUILESS_MAIN(TstBookmarksService)
#include "tst_bookmarks_service.moc"
