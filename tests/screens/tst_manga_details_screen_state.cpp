// The details page's state: the work's sections, the chapter to resume (service first,
// then the reading-history cache) with the write-back, and the ways into the reader.
#include "../library/library_fixture.h"
#include "platform/log.h"
#include "screens/manga_details_screen_state.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {
// Route the details page asks for reading progress; tests count GETs to it to tell whether the
// service lookup ran.
const QString kProgressPath = QStringLiteral("/users/mangas/reading-progress");

// Serves GET /mangas/solo-leveling with a work built by mangaJson. The caller's extra JSON fields
// are spliced in and the chapter count defaults to 20.
void serveWork(LibraryFixture& f, const QString& extra = QString(), int chapters = 20)
{
    f.onGet("/mangas/solo-leveling",
            200, "{\"success\":true,\"manga\":" + mangaJson("solo-leveling", "Solo Leveling", chapters, extra) + "}");
}

// Fetches the work and waits for the progress lookup it starts.
void load(MangaDetailsScreenState& state)
{
    // The spy is made before loading so a signal emitted during the await is still counted. The
    // check below then accepts a lookup already finished or waits up to 5 s for it.
    QSignalSpy looked(&state, &MangaDetailsScreenState::readingProgressLoaded);
    await(state._loadMangaDetails());
    QVERIFY(state.hasManga());
    QVERIFY(looked.count() == 1 || looked.wait(5000));
}
} // namespace

class TstMangaDetailsScreenState : public QObject {
    Q_OBJECT
private slots:
    void resumeChapter_data();
    void resumeChapter();
    void serverChapterIsWrittenBackToFirstCacheEntry();
    void writeBackNeverAddsAnEntry();
    void sectionsFollowTheRecord();
};

void TstMangaDetailsScreenState::resumeChapter_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QByteArray>("server"); // progress list of the service
    QTest::addColumn<QByteArray>("cache");  // "" when absent
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("logged");

    const QByteArray none = R"({"success":true,"progress":[]})";
    QTest::newRow("server item 7")
        << true << QByteArray(R"({"success":true,"progress":[{"mangaSlug":"autre","chapter":2},{"mangaSlug":"solo-leveling","chapter":7}]})")
        << QByteArray() << "Reprendre Chapitre 7" << "/reader/solo-leveling/7"
        << "Progression trouvée sur le serveur: Chapitre 7";
    QTest::newRow("server item without chapter")
        << true << QByteArray(R"({"success":true,"progress":[{"mangaSlug":"solo-leveling"}]})") << QByteArray()
        << "Reprendre Chapitre 1" << "/reader/solo-leveling/1" << "Progression trouvée sur le serveur: Chapitre 1";
    QTest::newRow("no server item, cache entry chapter 4")
        << true << none << QByteArray(R"([{"manga":{"slug":"solo-leveling"},"chapter":4}])") << "Reprendre Chapitre 4"
        << "/reader/solo-leveling/4" << "Progression trouvée localement: Chapitre 4";
    QTest::newRow("signed out, cache entry")
        << false << none << QByteArray(R"([{"mangaSlug":"x","chapter":9},{"mangaSlug":"solo-leveling","currentChapter":6,"chapter":3}])")
        << "Reprendre Chapitre 6" << "/reader/solo-leveling/6" << "Progression trouvée localement: Chapitre 6";
    QTest::newRow("nothing anywhere") << true << none << QByteArray() << "Lire" << "/reader/solo-leveling/1" << "";
    QTest::newRow("server chapter not an integer")
        << true << QByteArray(R"({"success":true,"progress":[{"mangaSlug":"solo-leveling","chapter":"7"}]})")
        << QByteArray() << "Lire" << "/reader/solo-leveling/1" << "Erreur lors du chargement de la progression: ";
    QTest::newRow("damaged cache") << false << none << QByteArray("[null]") << "Lire" << "/reader/solo-leveling/1"
                                   << "Erreur lors du chargement de la progression: ";
}

// Checks the button before and after loading, the expected log line, and that the progress GET
// happens once when signed in and never when signed out. It then checks that _openReader navigates
// without pushing and logs first read or resume.
void TstMangaDetailsScreenState::resumeChapter()
{
    QFETCH(bool, signedIn);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, cache);
    QFETCH(QString, button);
    QFETCH(QString, location);
    QFETCH(QString, logged);
    LibraryFixture f;
    if (signedIn)
        f.signIn();
    serveWork(f);
    f.onGet(kProgressPath, 200, server);
    if (!cache.isEmpty())
        f.setHistoryCache(cache);

    MangaDetailsScreenState state;
    state.setRegistry(f.registry.get());
    state.setMangaId("solo-leveling");
    QCOMPARE(state.readButtonText(), QString("Lire"));
    LogCapture log;
    load(state);
    QCOMPARE(state.readButtonText(), button);
    if (!logged.isEmpty())
        QVERIFY2(log.contains(logged), qPrintable(log.joined()));
    QCOMPARE(f.requestsTo(HttpMethod::Get, kProgressPath).size(), signedIn ? 1 : 0);

    QSignalSpy nav(&state, &MangaDetailsScreenState::navigationRequested);
    log.clear();
    state._openReader();
    QCOMPARE(nav.count(), 1);
    QCOMPARE(nav.first(), (QVariantList{location, false}));
    // section('/', -1) keeps the last path segment, so "/reader/solo-leveling/7" gives "7".
    const QString chapter = location.section('/', -1);
    QVERIFY(log.contains(button == "Lire" ? QStringLiteral("Ouverture du manga au chapitre 1 (première lecture)")
                                          : QStringLiteral("Ouverture du manga au chapitre ") + chapter
                                                + QStringLiteral(" (reprise de lecture)")));
}

// Server chapter 12 is written into the first cache entry for this work, the one matched by
// manga.slug. Its currentChapter goes from 3 to 12, chapter 12 is added and currentPage 5 is kept;
// the "autre" entry and the later mangaSlug entry with chapter 2 are untouched.
void TstMangaDetailsScreenState::serverChapterIsWrittenBackToFirstCacheEntry()
{
    LibraryFixture f;
    f.signIn();
    serveWork(f);
    f.onGet(kProgressPath, 200, R"({"success":true,"progress":[{"mangaSlug":"solo-leveling","chapter":12}]})");
    f.setHistoryCache(R"([{"mangaSlug":"autre","chapter":1},{"manga":{"slug":"solo-leveling"},"currentChapter":3,"currentPage":5},{"mangaSlug":"solo-leveling","chapter":2}])");
    MangaDetailsScreenState state;
    state.setRegistry(f.registry.get());
    state.setMangaId("solo-leveling");
    LogCapture log;
    load(state);
    QCOMPARE(state.readButtonText(), QString("Reprendre Chapitre 12"));
    // QTRY because the write-back can finish after the button text is already set.
    QTRY_VERIFY(log.contains("📖 Cache local mis à jour avec les données du serveur"));
    QCOMPARE(dumpJson(f.historyCache()),
             QString(R"([{"mangaSlug":"autre","chapter":1},{"manga":{"slug":"solo-leveling"},"currentChapter":12,"currentPage":5,"chapter":12},{"mangaSlug":"solo-leveling","chapter":2}])"));
}

// Runs once with no cache and once with a cache lacking this work. In neither case is
// readingHistoryCache written, and the key exists afterwards only if it existed before.
void TstMangaDetailsScreenState::writeBackNeverAddsAnEntry()
{
    for (const QByteArray& cache : {QByteArray(), QByteArray(R"([{"mangaSlug":"autre","chapter":1}])")}) {
        LibraryFixture f;
        f.signIn();
        serveWork(f);
        f.onGet(kProgressPath, 200, R"({"success":true,"progress":[{"mangaSlug":"solo-leveling","chapter":12}]})");
        if (!cache.isEmpty())
            f.setHistoryCache(cache);
        // Clears the writes recorded so far, including the cache setup, so only writes made while
        // loading are checked.
        f.prefs->writes.clear();
        MangaDetailsScreenState state;
        state.setRegistry(f.registry.get());
        state.setMangaId("solo-leveling");
        LogCapture log;
        load(state);
        QCOMPARE(state.readButtonText(), QString("Reprendre Chapitre 12"));
        QVERIFY(!log.contains("📖 Cache local mis à jour"));
        QVERIFY(!f.prefs->writes.contains("readingHistoryCache"));
        QCOMPARE(f.prefs->containsKey("readingHistoryCache"), !cache.isEmpty());
    }
}

// Before loading, the title is the generic "Détails du manga" and loading is already true after
// setMangaId. An empty authors list gives no author line, an empty description stays empty despite
// a synopsis, and "HIATUS" reads "En pause".
void TstMangaDetailsScreenState::sectionsFollowTheRecord()
{
    LibraryFixture f;
    serveWork(f, R"("authors":[],"description":"","synopsis":"Un résumé","genres":["Action","Fantasy"],"status":"HIATUS")",
              0);
    f.onGet(kProgressPath, 200, R"([])");
    MangaDetailsScreenState state;
    state.setRegistry(f.registry.get());
    state.setMangaId("solo-leveling");
    QCOMPARE(state.title(), QString("Détails du manga"));
    QVERIFY(state.isLoading());
    load(state);
    QVERIFY(!state.isLoading());
    QCOMPARE(state.title(), QString("Solo Leveling"));
    QCOMPARE(state.authorsLine(), QString());   // no "Auteur: " line
    QCOMPARE(state.description(), QString());   // no "Synopsis" from the synopsis field
    QCOMPARE(state.statusLine(), QString("Statut: En pause"));
    QCOMPARE(state.chaptersLine(), QString("Chapitres: 0"));
    QCOMPARE(state.chapterCount(), 0);          // "Aucun chapitre disponible"
    QCOMPARE(state.genres(), (QStringList{"Action", "Fantasy"}));
    QCOMPARE(state.accentColor(), QColor(0xFF4A6FFF));

    // This fixture registers no progress route and is signed out, yet load still receives
    // readingProgressLoaded. The second work checks authors joined with ", " and a direct jump to
    // chapter 42 without pushing.
    LibraryFixture g;
    serveWork(g, R"("authors":["Chugong","Dubu"],"description":"Le chasseur le plus faible.")", 179);
    MangaDetailsScreenState other;
    other.setRegistry(g.registry.get());
    other.setMangaId("solo-leveling");
    load(other);
    QCOMPARE(other.authorsLine(), QString("Auteur: Chugong, Dubu"));
    QCOMPARE(other.description(), QString("Le chasseur le plus faible."));
    QCOMPARE(other.chapterCount(), 179);
    QSignalSpy nav(&other, &MangaDetailsScreenState::navigationRequested);
    other.openChapter(42);
    QCOMPARE(nav.first(), (QVariantList{"/reader/solo-leveling/42", false}));
}

QTEST_MAIN(TstMangaDetailsScreenState)
#include "tst_manga_details_screen_state.moc"
