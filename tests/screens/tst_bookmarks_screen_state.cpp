// The favourites page's state: its views, the search over title, description, authors and
// genres, and clearing every favourite.
#include "../library/library_fixture.h"
#include "screens/bookmarks_screen_state.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {
// Id and slug get the same value, so each test names a work by its slug alone; every work reports
// ten chapters.
Manga work(const QString& slug, const QString& title, const QStringList& authors, const QStringList& genres,
           const QString& description = QString())
{
    Manga m;
    m.id = slug;
    m.slug = slug;
    m.title = title;
    m.authors = authors;
    m.genres = genres;
    m.description = description;
    m.chapterCount = 10;
    return m;
}

// Serialises through Manga::toJson into the JSON array form that the store holds under
// "bookmarks_data".
QString favouritesJson(const QList<Manga>& list)
{
    Json a = Json::array();
    for (const Manga& m : list)
        a.push_back(m.toJson());
    return dumpJson(a);
}

// The data is picked for the search cases: "la" is in two titles but not in "Le Jardin",
// "ascension" only in one description, "Yamada" only among one work's authors, and "Horreur" only
// among one work's genres.
const QList<Manga> kFavourites{
    work("tour", "La Tour Noire", {"Kim Ji-woo"}, {"Action"}, "Une ascension"),
    work("lame", "Lame d'argent", {"Taro Yamada"}, {"Aventure"}),
    work("jardin", "Le Jardin", {"Mori"}, {"Horreur", "Tranche de vie"}),
};

// Has the shape of the seeding callback that LibraryFixture takes, and writes the three works
// under the key the bookmarks service reads.
void seedFavourites(CountingPreferenceStore& prefs)
{
    await(prefs.setString("bookmarks_data", favouritesJson(kFavourites)));
}

// Keeps the model's order, so comparisons check the display order and not just membership.
QStringList slugs(const QVariantList& mangas)
{
    QStringList out;
    for (const QVariant& m : mangas)
        out << m.toMap().value("slug").toString();
    return out;
}
} // namespace

class TstBookmarksScreenState : public QObject {
    Q_OBJECT
private slots:
    void viewsFollowTheService();
    void searchMatchesAuthorOrGenre_data();
    void searchMatchesAuthorOrGenre();
    void noMatchHidesCountUntilQueryChanges();
    void removingLastFavouriteShowsEmptyView();
    void clearAllEmptiesStoreAndSaysSo();
    void openingReadsStoreAgain();
    void searchAndRemovalUpdateRowsInPlace();
    void cardsCarryTheirWorksDownloadMarks();
};

void TstBookmarksScreenState::viewsFollowTheService()
{
    LibraryFixture f;
    BookmarksScreenState state;
    state.setRegistry(f.registry.get());
    // With nothing stored, the state starts on the empty view.
    QCOMPARE(state.view(), QString("empty"));

    await(f.prefs->setString("bookmarks_data", favouritesJson(kFavourites)));
    QStringList views;
    // The spy is connected after the store write, so it records only the views that the refresh
    // causes.
    connect(&state, &BookmarksScreenState::changed, this, [&] { views << state.view(); });
    await(f.registry->bookmarksService()->refreshBookmarks());
    // The refresh passes through "loading" before it lands on "list", one changed signal each.
    QCOMPARE(views, (QStringList{"loading", "list"}));
    QCOMPARE(state.countText(), QString("Vos favoris (3)"));
    QCOMPARE(slugs(state.mangas()), (QStringList{"tour", "lame", "jardin"}));
}

void TstBookmarksScreenState::searchMatchesAuthorOrGenre_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("author only") << "YAMADA" << QStringList{"lame"};
    QTest::newRow("genre only") << "horreur" << QStringList{"jardin"};
    QTest::newRow("description") << "ascension" << QStringList{"tour"};
    // "la" hits "La Tour Noire" and "Lame d'argent" in their stored order; "Le Jardin" has no "la"
    // anywhere.
    QTest::newRow("title, two works") << "la" << QStringList{"tour", "lame"};
}

void TstBookmarksScreenState::searchMatchesAuthorOrGenre()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, shown);
    LibraryFixture f(seedFavourites);
    BookmarksScreenState state;
    state.setRegistry(f.registry.get());
    state.setSearchText(typed);
    QCOMPARE(state.searchQuery(), typed.toLower());
    QCOMPARE(state.view(), QString("list"));
    QCOMPARE(slugs(state.mangas()), shown);
    // The count follows the filtered list, e.g. "la" leaves two works and gives "Vos favoris (2)".
    QCOMPARE(state.countText(), QStringLiteral("Vos favoris (%1)").arg(shown.size()));
}

void TstBookmarksScreenState::noMatchHidesCountUntilQueryChanges()
{
    LibraryFixture f(seedFavourites);
    BookmarksScreenState state;
    state.setRegistry(f.registry.get());
    state.setSearchText("Introuvable");
    QCOMPARE(state.view(), QString("noMatch"));
    // The message quotes the lower-cased query, not the text as typed.
    QCOMPARE(state.noMatchText(), QString("Aucun résultat trouvé pour \"introuvable\""));
    state.setSearchText("Mori");
    QCOMPARE(state.view(), QString("list"));
    // Going from a match back to no match switches the view again; the state does not stay on
    // "list".
    state.setSearchText("zz");
    QCOMPARE(state.view(), QString("noMatch"));
    // Clearing restores the full list and the unfiltered count of three.
    state.clearSearch();
    QCOMPARE(state.searchText(), QString());
    QCOMPARE(state.view(), QString("list"));
    QCOMPARE(state.countText(), QString("Vos favoris (3)"));
}

void TstBookmarksScreenState::removingLastFavouriteShowsEmptyView()
{
    LibraryFixture f([](CountingPreferenceStore& p) {
        // Seeds one favourite only, so removing it leaves the list empty.
        await(p.setString("bookmarks_data", favouritesJson({kFavourites.first()})));
    });
    BookmarksScreenState state;
    state.setRegistry(f.registry.get());
    QCOMPARE(state.view(), QString("list"));
    QSignalSpy changed(&state, &BookmarksScreenState::changed);
    // What a card's favourite toggle does.
    await(f.registry->bookmarksService()->toggleBookmark(kFavourites.first()));
    // Only at least one emission is required, because the number of changed signals per removal is
    // not fixed.
    QVERIFY(changed.count() >= 1);
    QCOMPARE(state.view(), QString("empty"));
}

void TstBookmarksScreenState::clearAllEmptiesStoreAndSaysSo()
{
    LibraryFixture f(seedFavourites);
    BookmarksScreenState state;
    state.setRegistry(f.registry.get());
    QSignalSpy messages(&state, &BookmarksScreenState::messageRequested);
    state.clearAllBookmarks();
    // The message is emitted synchronously, once, with its text, the "success" kind and a 2000
    // duration.
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.first(), (QVariantList{"Tous les favoris ont été supprimés", "success", 2000}));
    // The store removal finishes later, hence the retrying check.
    QTRY_VERIFY(!f.prefs->containsKey("bookmarks_data"));
    QCOMPARE(state.view(), QString("empty"));
}

void TstBookmarksScreenState::openingReadsStoreAgain()
{
    LibraryFixture f(seedFavourites);
    BookmarksScreenState state;
    state.setRegistry(f.registry.get());
    // Another writer changed the stored favourites since the service loaded them.
    await(f.prefs->setString("bookmarks_data", favouritesJson({kFavourites[2]})));
    // Until open() is called, the state still shows the three works the service loaded.
    QCOMPARE(slugs(state.mangas()).size(), 3);
    state.open();
    // open() makes the service reread the store; the reload is asynchronous, so the check retries.
    QTRY_COMPARE(slugs(state.mangas()), QStringList{"jardin"});
}

void TstBookmarksScreenState::searchAndRemovalUpdateRowsInPlace()
{
    LibraryFixture f(seedFavourites);
    BookmarksScreenState state;
    state.setRegistry(f.registry.get());
    QAbstractItemModel* model = state.mangaModel();
    QCOMPARE(model->rowCount(), 3);
    // A persistent index survives row removals but becomes invalid on a model reset, so it shows
    // that rows were updated in place.
    const QPersistentModelIndex lame = model->index(1, 0);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);

    // Each keystroke takes out or puts back only the cards that stop or start matching.
    for (const QString& typed : {QStringLiteral("l"), QStringLiteral("la"), QStringLiteral("lam")})
        state.setSearchText(typed);
    QCOMPARE(slugs(state.mangas()), QStringList{"lame"});
    QCOMPARE(removed.count(), 2); // "jardin" at "la", "tour" at "lam"
    // Widening back to "la" brings tour back with a single insertion.
    state.setSearchText(QStringLiteral("la"));
    QCOMPARE(slugs(state.mangas()), (QStringList{"tour", "lame"}));
    QCOMPARE(inserted.count(), 1);
    state.clearSearch();
    QCOMPARE(slugs(state.mangas()), (QStringList{"tour", "lame", "jardin"}));

    // A favourite removed elsewhere (its card's toggle) takes its row only.
    await(f.registry->bookmarksService()->removeBookmark(QStringLiteral("tour")));
    QCOMPARE(slugs(state.mangas()), (QStringList{"lame", "jardin"}));
    QCOMPARE(resets.count(), 0);
    QVERIFY(lame.isValid());
    // Row 0 held tour; once it is removed, lame moves from row 1 to row 0 with no reset.
    QCOMPARE(lame.row(), 0);
}

// Each favourite's row reads its own work's downloaded count, also after a search moved
// the rows about.
void TstBookmarksScreenState::cardsCarryTheirWorksDownloadMarks()
{
    LibraryFixture f(seedFavourites);
    BookmarksScreenState state;
    state.setRegistry(f.registry.get());
    QAbstractItemModel* model = state.mangaModel();
    // Role ids are looked up by role name, so the test does not depend on the model's enum values.
    const int countRole = model->roleNames().key("downloadedCount");
    const int textRole = model->roleNames().key("downloadedText");
    // Builds "slug=count" for each row, pairing every count with the work shown on that same row.
    const auto counts = [&] {
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, 0).data(model->roleNames().key("manga")).toMap().value("slug").toString() + "="
                       + model->index(r, 0).data(countRole).toString();
        return out;
    };
    QCOMPARE(counts(), (QStringList{"tour=0", "lame=0", "jardin=0"}));
    // Sets a count for jardin only; the other rows must stay at 0.
    state.downloadMarks()->setCount("jardin", 3);
    QCOMPARE(counts(), (QStringList{"tour=0", "lame=0", "jardin=3"}));
    QCOMPARE(model->index(2, 0).data(textRole).toString(), QString("3 chapitres téléchargés"));
    state.setSearchText(QStringLiteral("jardin"));
    // After the search jardin sits at row 0 and still reads 3, so counts are tied to the work and
    // not to the row position.
    QCOMPARE(counts(), QStringList{"jardin=3"});
}

QTEST_MAIN(TstBookmarksScreenState)
#include "tst_bookmarks_screen_state.moc"
