// The catalogue filter (search text over title, description, authors and genres; the
// recent-updates filter), the grid's columns and cells, and the list model that keeps a
// view still when the same works come back.
#include "catalogue/catalogue_filter.h"
#include "catalogue/grid_layout.h"
#include "catalogue/manga_list_model.h"
#include "catalogue_fixture.h"
#include "platform/log.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// A small catalogue where each search text below reaches exactly the works it should.
QList<Manga> catalogue()
{
    Manga a = work("solo-leveling", "Solo Leveling", "1");
    a.genres = {"Action", "Fantasy"};
    a.authors = {"Chugong"};
    a.description = "Un chasseur faible devient le plus fort.";
    Manga b = work("tower-of-god", "Tower of God", "2");
    b.genres = {"Aventure"};
    b.authors = {"SIU"};
    b.description = "Une tour mystérieuse.";
    b.synopsis = "Un garçon poursuit son amie dans la tour, un combat sans fin.";
    Manga c = work("one-piece", "One Piece", "3");
    c.genres = {"Shounen"};
    c.authors = {"Eiichiro Oda"};
    c.description = "Des pirates et un trésor, avec beaucoup d'action.";
    Manga d = work("omniscient", "Omniscient Reader", "4");
    d.genres = {"Apocalyptic"};
    d.authors = {"Sing Shong"};
    d.description = "La fin du monde racontée.";
    return {a, b, c, d};
}

// Recent works as the service sends them: "4" with a record of its own, and "9", which
// the catalogue does not have.
QList<Manga> recentList()
{
    Manga d = work("omniscient", "Omniscient Reader (récent)", "4");
    d.genres = {"Action"};
    Manga n = work("nano-machine", "Nano Machine", "9");
    n.genres = {"Action", "Murim"};
    Manga a = work("solo-leveling", "Solo Leveling", "1");
    a.genres = {"Fantasy"};
    return {d, n, a};
}

} // namespace

class TstCatalogueFilter : public QObject {
    Q_OBJECT
private slots:
    void filter_data();
    void filter();
    void filterLogLines();
    void columns_data();
    void columns();
    void cellKeepsItsShape();
    void modelKeepsViewWhenSameWorksReturn();
};

void TstCatalogueFilter::filter_data()
{
    QTest::addColumn<QString>("query");       // as stored: lower-case
    QTest::addColumn<bool>("recentOnly");
    QTest::addColumn<bool>("withRecentList");
    QTest::addColumn<QStringList>("recentIds");
    QTest::addColumn<QStringList>("expected");

    const QStringList all{"solo-leveling", "tower-of-god", "one-piece", "omniscient"};
    QTest::newRow("no text, filter off: everything") << "" << false << false << QStringList{} << all;
    QTest::newRow("typed in capitals matches a genre") << QString("ACTION").toLower() << false << false
                                                       << QStringList{} << QStringList{"solo-leveling", "one-piece"};
    QTest::newRow("author") << "oda" << false << false << QStringList{} << QStringList{"one-piece"};
    QTest::newRow("description") << "tour" << false << false << QStringList{} << QStringList{"tower-of-god"};
    QTest::newRow("synopsis alone does not match") << "combat" << false << false << QStringList{} << QStringList{};
    QTest::newRow("matching nothing") << "zzz" << false << false << QStringList{} << QStringList{};
    // The recent list is filtered as it stands: its own records, including one the
    // catalogue does not have, and not the catalogue's other "action" works.
    QTest::newRow("filter on, recent list and text") << "action" << true << true << QStringList{"4", "9", "1"}
                                                     << QStringList{"omniscient", "nano-machine"};
    QTest::newRow("filter on, recent list, no text") << "" << true << true << QStringList{"4", "9", "1"}
                                                     << QStringList{"omniscient", "nano-machine", "solo-leveling"};
    QTest::newRow("filter on before any recent answer") << "" << true << false << QStringList{} << QStringList{};
    QTest::newRow("filter on, ids only: catalogue kept by id") << "" << true << false << QStringList{"3", "1"}
                                                               << QStringList{"solo-leveling", "one-piece"};
    QTest::newRow("filter on, ids only, with text") << "action" << true << false << QStringList{"3"}
                                                    << QStringList{"one-piece"};
}

void TstCatalogueFilter::filter()
{
    QFETCH(QString, query);
    QFETCH(bool, recentOnly);
    QFETCH(bool, withRecentList);
    QFETCH(QStringList, recentIds);
    QFETCH(QStringList, expected);
    const QSet<QString> ids(recentIds.begin(), recentIds.end());
    FilterInput in;
    in.all = IndexedList::make(catalogue());
    in.recent = IndexedList::make(withRecentList ? recentList() : QList<Manga>{});
    in.recentIds = &ids;
    in.lowerQuery = query;
    in.recentOnly = recentOnly;
    QCOMPARE(slugsOf(filterMangas(in).toList()), expected);
    // Showing a list without a search text builds no index (it would delay the first frame).
    QCOMPARE(in.all->hasIndex(), !query.isEmpty());
    // The indexed pass and the plain rule agree.
    for (const Manga& m : catalogue())
        QCOMPARE(SearchIndex::matches(m, query),
                 slugsOf(filterMangas({IndexedList::make({m}), nullptr, nullptr, query, false}).toList()).size() == 1);
}

void TstCatalogueFilter::filterLogLines()
{
    LogCapture log;
    FilterInput in;
    in.all = IndexedList::make(catalogue());
    in.lowerQuery = "action";
    filterMangas(in);
    QVERIFY(log.lines().contains("🔍 Résultats: 2 mangas trouvés pour \"action\""));
    log.clear();
    in.lowerQuery.clear();
    in.recentOnly = true;
    QVERIFY(filterMangas(in).rows.isEmpty());
    QCOMPARE(log.lines(), QStringList{"⚠️ Aucune information sur les mangas récents disponible"});
}

void TstCatalogueFilter::columns_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("wide");
    QTest::newRow("300") << 300.0 << 2 << false;
    QTest::newRow("383: still at least 2") << 383.0 << 2 << false;
    QTest::newRow("576") << 576.0 << 3 << false;
    QTest::newRow("992") << 992.0 << 5 << false;
    QTest::newRow("993") << 993.0 << 5 << true;
    QTest::newRow("1000") << 1000.0 << 5 << true;
    QTest::newRow("1400") << 1400.0 << 7 << true;
    QTest::newRow("no width yet") << 0.0 << 2 << false;
}

void TstCatalogueFilter::columns()
{
    QFETCH(double, width);
    QFETCH(int, columns);
    QFETCH(bool, wide);
    QCOMPARE(grid::columnsFor(width), columns);
    QCOMPARE(grid::isWide(width), wide);
}

void TstCatalogueFilter::cellKeepsItsShape()
{
    // 5 columns in 1000: 16 margins, 4 gaps of 12.
    const QSizeF cell = grid::cellSize(1000, 5);
    QCOMPARE(cell.width(), (1000 - 32 - 48) / 5.0);
    QCOMPARE(cell.width() / cell.height(), 0.6);
    QCOMPARE(grid::cellSize(20, 3), QSizeF(0, 0)); // too narrow: nothing negative
}

void TstCatalogueFilter::modelKeepsViewWhenSameWorksReturn()
{
    MangaListModel model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(model.setMangas(catalogue()));
    QCOMPARE(model.count(), 4);
    QCOMPARE(resets.count(), 1);

    // A fresh answer with the same records (new objects): no reset, the view stays put.
    QVERIFY(!model.setMangas(catalogue()));
    QCOMPARE(resets.count(), 1);

    // One record changed: a reset.
    QList<Manga> changed = catalogue();
    changed[2].chapterCount = 1100;
    QVERIFY(model.setMangas(changed));
    QCOMPARE(resets.count(), 2);
    QCOMPARE(model.data(model.index(2), MangaListModel::ChapterCountRole).toLongLong(), 1100);

    // Recent ids mark rows without a reset.
    model.setRecentIds({"3"});
    QCOMPARE(resets.count(), 2);
    QCOMPARE(changes.count(), 1);
    QVERIFY(model.data(model.index(2), MangaListModel::IsRecentRole).toBool());
    QVERIFY(!model.data(model.index(0), MangaListModel::IsRecentRole).toBool());
    QCOMPARE(model.indexOfSlug("one-piece"), 2);
    QVERIFY(!model.mangaAt(9).isValid());
}

QTEST_MAIN(TstCatalogueFilter)
#include "tst_catalogue_filter.moc"
