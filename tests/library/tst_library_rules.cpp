// The small rules of the library pages: grid columns, the favourites search, the theme
// carousel's wrap-around and page reports, and where the details page resumes a work.
#include "library/bookmark_filter.h"
#include "library/grid_layout.h"
#include "library/reading_position.h"
#include "library/theme_carousel.h"

#include <QtTest>

using namespace kestrova;

namespace {
Manga work(const QString& slug, const QString& title, const QString& description, const QStringList& authors,
           const QStringList& genres)
{
    Manga m;
    m.slug = slug;
    m.title = title;
    m.description = description;
    m.authors = authors;
    m.genres = genres;
    return m;
}
} // namespace

class TstLibraryRules : public QObject {
    Q_OBJECT
private slots:
    void gridColumns_data();
    void gridColumns();
    void favouritesSearch_data();
    void favouritesSearch();
    void themeCards();
    void themeWrapAround_data();
    void themeWrapAround();
    void carouselReportsEachPagePassed();
    void serverChapter_data();
    void serverChapter();
    void localEntryAndChapter_data();
    void localEntryAndChapter();
    void writeBackChangesFirstEntryOfWorkOnly();
    void statusTexts();
};

// Every width below 384, zero included, gives the minimum of two columns; wider grids grow with
// the width.
void TstLibraryRules::gridColumns_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("narrower than 384") << 300.0 << 2;
    QTest::newRow("383") << 383.0 << 2;
    QTest::newRow("576") << 576.0 << 3;
    QTest::newRow("1000") << 1000.0 << 5;
    QTest::newRow("1400") << 1400.0 << 7;
    QTest::newRow("no width yet") << 0.0 << 2;
}

void TstLibraryRules::gridColumns()
{
    QFETCH(double, width);
    QFETCH(int, columns);
    QCOMPARE(library::gridColumns(width), columns);
}

// The query is matched as a substring, in any case, against title, description, authors and
// genres. An empty query keeps every favourite in its original order.
void TstLibraryRules::favouritesSearch_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("slugs");
    QTest::newRow("empty query: all, in order") << "" << QStringList{"tour", "lame", "jardin"};
    QTest::newRow("title, any case") << "TOUR" << QStringList{"tour"};
    QTest::newRow("description") << "océan" << QStringList{"jardin"};
    // "yamada" matches only the author "Taro YAMADA"; no title, description or genre contains it.
    QTest::newRow("author only") << "yamada" << QStringList{"lame"};
    QTest::newRow("genre only") << "Horreur" << QStringList{"tour", "jardin"};
    QTest::newRow("part of a word") << "ard" << QStringList{"jardin"};
    QTest::newRow("nothing") << "zzz" << QStringList{};
}

void TstLibraryRules::favouritesSearch()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, slugs);
    const QList<Manga> favourites{
        work("tour", "La Tour Noire", "Une ascension sans fin", {"Kim Ji-woo"}, {"Action", "Horreur"}),
        work("lame", "Lame d'argent", "Duels", {"Taro YAMADA"}, {"Action"}),
        work("jardin", "Le Jardin", "Au bord de l'Océan", {}, {"HORREUR", "Tranche de vie"}),
    };
    QStringList got;
    // The query is lowercased before filter is called, and the fields are matched without regard
    // to case, as "océan" finding "Océan" shows.
    for (const Manga& m : bookmarks::filter(favourites, typed.toLower()))
        got << m.slug;
    QCOMPARE(got, slugs);
}

// The cards must number themes::kThemeCount and come in this fixed order, because the carousel's
// indexes refer to this order.
void TstLibraryRules::themeCards()
{
    const auto& cards = themes::cards();
    QCOMPARE(cards.size(), themes::kThemeCount);
    QStringList titles;
    for (const auto& c : cards)
        titles << c.title + " / " + c.subtitle;
    QCOMPARE(titles, (QStringList{"Thème sombre / Noir profond", "Thème gris / Tons de gris plus doux",
                                  "Thème bleu / Tons de bleu océan", "Thème violet / Tons de violet mystique",
                                  "Thème vert / Tons de vert nature"}));
    QCOMPARE(cards[0].base, QColor(Qt::black));
    QCOMPARE(cards[3].largeShape, QColor(0xFF2E2048));
    QCOMPARE(cards[4].smallShape, QColor(0xFF1F4E30));
}

// There are five themes, and the index wraps at both ends. The stored 7 behaves as 2, giving 3
// next and 1 previous.
void TstLibraryRules::themeWrapAround_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("previous");
    QTest::newRow("sombre") << 0 << 1 << 4;
    QTest::newRow("violet") << 3 << 4 << 2;
    QTest::newRow("vert") << 4 << 0 << 3;
    QTest::newRow("stored out of range") << 7 << 3 << 1;
}

void TstLibraryRules::themeWrapAround()
{
    QFETCH(int, current);
    QFETCH(int, next);
    QFETCH(int, previous);
    QCOMPARE(themes::nextIndex(current), next);
    QCOMPARE(themes::previousIndex(current), previous);
}

void TstLibraryRules::carouselReportsEachPagePassed()
{
    themes::PageReporter reporter;
    QList<int> reports;
    // From the last card back to the first in small steps, as an animation moves.
    for (double x : {4.0, 3.8, 3.6, 3.4, 3.0, 2.51, 2.49, 1.7, 1.2, 0.6, 0.4, 0.0})
        reports << reporter.moveTo(x);
    // The reporter starts at card 0 and reports the nearest card each time that changes. 4.0
    // reports 1 to 4, 3.4 rounds to 3, 2.51 still rounds to 3, 2.49 gives 2, and so on down to 0.
    QCOMPARE(reports, (QList<int>{1, 2, 3, 4, 3, 2, 1, 0}));
    // Staying near the same card reports nothing.
    QVERIFY(reporter.moveTo(0.3).isEmpty());
    // A frame that jumps over cards (a busy machine) still reports each of them, in order.
    QCOMPARE(reporter.moveTo(3.2), (QList<int>{1, 2, 3}));
    // From 3 to 0.7, which rounds to 1: the cards passed are 2 and then 1, in order.
    QCOMPARE(reporter.moveTo(0.7), (QList<int>{2, 1}));
    // A jump reports only the card it lands on.
    QCOMPARE(reporter.jumpTo(4.0), QList<int>{4});
    // A jump to the card already reported reports nothing.
    QVERIFY(reporter.jumpTo(4.0).isEmpty());
}

// An integer chapter is returned as is, and a missing or null chapter defaults to 1. A chapter
// given as text or as a real number throws TypeError, even when its value is 7.
void TstLibraryRules::serverChapter_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<qint64>("chapter"); // -1: a failure
    QTest::newRow("chapter 7") << QByteArray(R"({"mangaSlug":"s","chapter":7})") << qint64(7);
    QTest::newRow("without chapter") << QByteArray(R"({"mangaSlug":"s"})") << qint64(1);
    QTest::newRow("null chapter") << QByteArray(R"({"mangaSlug":"s","chapter":null})") << qint64(1);
    QTest::newRow("text chapter") << QByteArray(R"({"mangaSlug":"s","chapter":"7"})") << qint64(-1);
    QTest::newRow("real chapter") << QByteArray(R"({"mangaSlug":"s","chapter":7.0})") << qint64(-1);
}

void TstLibraryRules::serverChapter()
{
    QFETCH(QByteArray, item);
    QFETCH(qint64, chapter);
    const Json json = parseJson(item);
    if (chapter < 0) {
        QVERIFY_THROWS_EXCEPTION(TypeError, details::serverChapter(json));
        return;
    }
    QCOMPARE(details::serverChapter(json), chapter);
}

// The first entry of "s" in list order is matched, whether by manga.slug or by mangaSlug.
// currentChapter is preferred over chapter, and a missing chapter gives 1. A cache that is not a
// list, a null met before the match, or a chapter given as text throws TypeError.
void TstLibraryRules::localEntryAndChapter_data()
{
    QTest::addColumn<QByteArray>("cache");
    QTest::addColumn<qint64>("chapter"); // 0: no entry of the work; -1: a failure
    QTest::newRow("nested slug, chapter 4") << QByteArray(R"([{"manga":{"slug":"s"},"chapter":4}])") << qint64(4);
    QTest::newRow("current chapter wins")
        << QByteArray(R"([{"manga":{"slug":"s"},"currentChapter":5,"chapter":3}])") << qint64(5);
    QTest::newRow("mangaSlug, no chapter") << QByteArray(R"([{"mangaSlug":"s"}])") << qint64(1);
    QTest::newRow("first entry in list order")
        << QByteArray(R"([{"mangaSlug":"x","chapter":9},{"mangaSlug":"s","chapter":2},{"manga":{"slug":"s"},"chapter":8}])")
        << qint64(2);
    QTest::newRow("no entry of the work") << QByteArray(R"([{"mangaSlug":"x","chapter":9}])") << qint64(0);
    QTest::newRow("not a list") << QByteArray(R"({"mangaSlug":"s"})") << qint64(-1);
    QTest::newRow("null before the match") << QByteArray(R"([null,{"mangaSlug":"s","chapter":2}])") << qint64(-1);
    QTest::newRow("chapter as text") << QByteArray(R"([{"mangaSlug":"s","chapter":"2"}])") << qint64(-1);
}

void TstLibraryRules::localEntryAndChapter()
{
    QFETCH(QByteArray, cache);
    QFETCH(qint64, chapter);
    const Json json = parseJson(cache);
    // The try covers both localEntryFor and localChapter, so a throw from either counts as an
    // expected -1 case.
    try {
        const std::optional<Json> entry = details::localEntryFor(json, "s");
        if (chapter == 0) {
            QVERIFY(!entry);
            return;
        }
        QVERIFY(entry);
        QCOMPARE(details::localChapter(*entry), chapter);
        // A case expected to fail that does not throw fails here instead of passing.
        QVERIFY(chapter > 0);
    } catch (const TypeError&) {
        QCOMPARE(chapter, qint64(-1));
    }
}

// Only the first entry of "s" is rewritten. Its currentChapter becomes 12 and a chapter key is
// added after its existing keys, while the later "s" entry keeps chapter 3. With no entry of "s",
// false is returned and the JSON is left unchanged.
void TstLibraryRules::writeBackChangesFirstEntryOfWorkOnly()
{
    Json list = parseJson(std::string_view(
        R"([{"mangaSlug":"x","chapter":1},{"manga":{"slug":"s"},"currentChapter":2,"currentPage":5},{"mangaSlug":"s","chapter":3}])"));
    QVERIFY(details::writeBackChapter(list, "s", 12));
    QCOMPARE(dumpJson(list),
             QString(R"([{"mangaSlug":"x","chapter":1},{"manga":{"slug":"s"},"currentChapter":12,"currentPage":5,"chapter":12},{"mangaSlug":"s","chapter":3}])"));
    Json other = parseJson(std::string_view(R"([{"mangaSlug":"x","chapter":1}])"));
    const QString before = dumpJson(other);
    QVERIFY(!details::writeBackChapter(other, "s", 12));
    QCOMPARE(dumpJson(other), before);
}

void TstLibraryRules::statusTexts()
{
    // Each status maps to its French label.
    QCOMPARE(details::statusText(MangaStatus::ongoing), QString("En cours"));
    QCOMPARE(details::statusText(MangaStatus::completed), QString("Terminé"));
    QCOMPARE(details::statusText(MangaStatus::hiatus), QString("En pause"));
}

QTEST_GUILESS_MAIN(TstLibraryRules)
#include "tst_library_rules.moc"
