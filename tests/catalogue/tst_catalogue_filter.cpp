// The catalogue filter (search text over title, description, authors and genres; the
// recent-updates filter; the downloaded filter on top of both), the grid's columns and
// cells, and the list model that keeps a view still when the same works come back and
// tells a work's download mark to that work's rows only.
#include "catalogue/catalogue_filter.h"
#include "catalogue/download_marks.h"
#include "catalogue/grid_layout.h"
#include "catalogue/manga_list_model.h"
#include "catalogue_fixture.h"
#include "platform/log.h"

#include <QAbstractItemModelTester>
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
    void downloadedFilter_data();
    void downloadedFilter();
    void modelTellsDownloadMarksToTheirRowsOnly();
    void columns_data();
    void columns();
    void cellKeepsItsShape();
    void modelKeepsViewWhenSameWorksReturn();
    void modelEditsRowsInPlace_data();
    void modelEditsRowsInPlace();
    void modelResetsForAScatteredFew();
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
    // The plain rule, without an index, gives the same literal answer over the catalogue.
    if (!recentOnly) {
        QStringList plain;
        for (const Manga& m : catalogue())
            if (SearchIndex::matches(m, query))
                plain << m.slug;
        QCOMPARE(plain, expected);
    }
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

void TstCatalogueFilter::downloadedFilter_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("recentOnly");
    QTest::addColumn<bool>("withRecentList");
    QTest::addColumn<QStringList>("recentIds");
    QTest::addColumn<bool>("downloadedOnly");
    QTest::addColumn<QStringList>("downloaded"); // "slug=count"
    QTest::addColumn<QStringList>("expected");

    const QStringList all{"solo-leveling", "tower-of-god", "one-piece", "omniscient"};
    const QStringList recentIds{"4", "9", "1"};
    QTest::newRow("filter off: downloads change nothing")
        << "" << false << false << QStringList{} << false << QStringList{"one-piece=2"} << all;
    QTest::newRow("on, nothing downloaded") << "" << false << false << QStringList{} << true << QStringList{}
                                            << QStringList{};
    QTest::newRow("on: catalogue order, not download order")
        << "" << false << false << QStringList{} << true << QStringList{"one-piece=2", "tower-of-god=1"}
        << QStringList{"tower-of-god", "one-piece"};
    QTest::newRow("a count of 0 is not a download")
        << "" << false << false << QStringList{} << true << QStringList{"one-piece=0", "omniscient=1"}
        << QStringList{"omniscient"};
    QTest::newRow("a download of a work the catalogue lacks shows nothing")
        << "" << false << false << QStringList{} << true << QStringList{"ghost=3"} << QStringList{};
    QTest::newRow("with a search text") << "action" << false << false << QStringList{} << true
                                        << QStringList{"tower-of-god=1", "one-piece=1"} << QStringList{"one-piece"};
    QTest::newRow("with a search text matching no downloaded work")
        << "oda" << false << false << QStringList{} << true << QStringList{"solo-leveling=4"} << QStringList{};
    // The recent list's own records count: a work only it has can be downloaded too.
    QTest::newRow("with the recent filter, recent list")
        << "" << true << true << recentIds << true << QStringList{"nano-machine=1", "one-piece=5"}
        << QStringList{"nano-machine"};
    QTest::newRow("with the recent filter, recent list and text")
        << "action" << true << true << recentIds << true << QStringList{"omniscient=1", "solo-leveling=1"}
        << QStringList{"omniscient"};
    QTest::newRow("with the recent filter, ids only")
        << "" << true << false << QStringList{"3", "1"} << true << QStringList{"one-piece=1", "tower-of-god=1"}
        << QStringList{"one-piece"};
    QTest::newRow("with the recent filter before any recent answer")
        << "" << true << false << QStringList{} << true << QStringList{"one-piece=1"} << QStringList{};
}

void TstCatalogueFilter::downloadedFilter()
{
    QFETCH(QString, query);
    QFETCH(bool, recentOnly);
    QFETCH(bool, withRecentList);
    QFETCH(QStringList, recentIds);
    QFETCH(bool, downloadedOnly);
    QFETCH(QStringList, downloaded);
    QFETCH(QStringList, expected);
    const QSet<QString> ids(recentIds.begin(), recentIds.end());
    QHash<QString, int> counts;
    for (const QString& d : downloaded)
        counts.insert(d.section('=', 0, 0), d.section('=', 1).toInt());
    FilterInput in;
    in.all = IndexedList::make(catalogue());
    in.recent = IndexedList::make(withRecentList ? recentList() : QList<Manga>{});
    in.recentIds = &ids;
    in.lowerQuery = query;
    in.recentOnly = recentOnly;
    in.downloaded = &counts;
    in.downloadedOnly = downloadedOnly;
    QCOMPARE(slugsOf(filterMangas(in).toList()), expected);
}

// The grid's download roles follow the marks: a work's count reaches the rows of that
// work only (both rows of a work listed twice), as a change of those roles, never a reset
// or a change of the other rows.
void TstCatalogueFilter::modelTellsDownloadMarksToTheirRowsOnly()
{
    const QList<Manga> c = catalogue(); // solo-leveling, tower-of-god, one-piece, omniscient
    MangaListModel model;
    model.setMangas({c[0], c[1], c[2], c[1]});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto countAt = [&](int row) {
        return model.data(model.index(row), MangaListModel::DownloadedCountRole).toInt();
    };
    const auto textAt = [&](int row) {
        return model.data(model.index(row), MangaListModel::DownloadedTextRole).toString();
    };
    QCOMPARE(countAt(1), 0); // no marks yet
    QCOMPARE(model.roleNames().value(MangaListModel::DownloadedCountRole), QByteArray("downloadedCount"));

    DownloadMarks marks;
    marks.setCount("omniscient", 2); // not shown
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setDownloadMarks(&marks);
    QCOMPARE(changes.count(), 1); // every row may differ now: one change over all of them
    changes.clear();

    marks.setCount("tower-of-god", 1);
    QStringList told;
    for (const QList<QVariant>& signal : std::as_const(changes)) {
        const QModelIndex from = signal.at(0).toModelIndex();
        const QModelIndex to = signal.at(1).toModelIndex();
        QVERIFY(signal.at(2).value<QList<int>>().contains(MangaListModel::DownloadedCountRole));
        QVERIFY(!signal.at(2).value<QList<int>>().contains(MangaListModel::MangaRole));
        for (int r = from.row(); r <= to.row(); ++r)
            told << QString::number(r);
    }
    QCOMPARE(told, (QStringList{"1", "3"}));
    QCOMPARE(countAt(1), 1);
    QCOMPARE(countAt(3), 1);
    QCOMPARE(textAt(1), QString("1 chapitre téléchargé"));
    QCOMPARE(countAt(0), 0);
    QCOMPARE(textAt(0), QString());

    changes.clear();
    marks.setCount("tower-of-god", 1); // the same count: nothing to tell
    marks.setCount("nobody-shown", 4);
    QCOMPARE(changes.count(), 0);
    marks.setCount("one-piece", 12);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(textAt(2), QString("12 chapitres téléchargés"));
    QCOMPARE(resets.count(), 0);

    // A new list keeps reading the marks; marks gone leave every row at 0.
    model.setMangas({c[2], c[3]});
    QCOMPARE(countAt(0), 12);
    QCOMPARE(countAt(1), 2);
    model.setDownloadMarks(nullptr);
    QCOMPARE(countAt(0), 0);
}

void TstCatalogueFilter::columns_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("300") << 300.0 << 2;
    QTest::newRow("383: still at least 2") << 383.0 << 2;
    QTest::newRow("576") << 576.0 << 3;
    QTest::newRow("1000") << 1000.0 << 5;
    QTest::newRow("1400") << 1400.0 << 7;
    QTest::newRow("no width yet") << 0.0 << 2;
}

void TstCatalogueFilter::columns()
{
    QFETCH(double, width);
    QFETCH(int, columns);
    QCOMPARE(grid::columnsFor(width), columns);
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

    // A fresh answer with the same records (new objects): nothing moves.
    QVERIFY(!model.setMangas(catalogue()));
    QCOMPARE(changes.count(), 0);

    // Recent ids mark rows without a reset.
    model.setRecentIds({"3"});
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changes.count(), 1);
    QVERIFY(model.data(model.index(2), MangaListModel::IsRecentRole).toBool());
    QVERIFY(!model.data(model.index(0), MangaListModel::IsRecentRole).toBool());
    QCOMPARE(model.indexOfSlug("one-piece"), 2);
    QVERIFY(!model.mangaAt(9).isValid());
}

namespace {
Manga changedCount(Manga m, qint64 count)
{
    m.chapterCount = count;
    return m;
}
} // namespace

// A new list reaches the view as row edits: a shadow list that follows only the edit
// signals ends equal to the new list, the rows whose record changed are told, and the
// model never resets (which would send a view back to its top).
void TstCatalogueFilter::modelEditsRowsInPlace_data()
{
    QTest::addColumn<QList<Manga>>("before");
    QTest::addColumn<QList<Manga>>("after");
    QTest::addColumn<QStringList>("changedSlugs"); // told through dataChanged

    const QList<Manga> c = catalogue(); // solo-leveling, tower-of-god, one-piece, omniscient
    const Manga fresh = work("nano-machine", "Nano Machine", "9");
    QTest::newRow("one record changed") << c << QList<Manga>{c[0], c[1], changedCount(c[2], 1100), c[3]}
                                        << QStringList{"one-piece"};
    QTest::newRow("a work removed") << c << QList<Manga>{c[0], c[2], c[3]} << QStringList{};
    QTest::newRow("works added first and last") << c << QList<Manga>{fresh, c[0], c[1], c[2], c[3], work("z")}
                                                << QStringList{};
    QTest::newRow("last moved first, changed") << c << QList<Manga>{changedCount(c[3], 2), c[0], c[1], c[2]}
                                               << QStringList{"omniscient"};
    QTest::newRow("everything at once") << c << QList<Manga>{c[2], fresh, changedCount(c[0], 7)}
                                        << QStringList{"solo-leveling"};
    QTest::newRow("from empty") << QList<Manga>{} << c << QStringList{};
    QTest::newRow("to empty") << c << QList<Manga>{} << QStringList{};
    QTest::newRow("a slug twice") << QList<Manga>{c[0], c[1]} << QList<Manga>{c[1], c[0], c[1]} << QStringList{};
}

void TstCatalogueFilter::modelEditsRowsInPlace()
{
    QFETCH(QList<Manga>, before);
    QFETCH(QList<Manga>, after);
    QFETCH(QStringList, changedSlugs);
    MangaListModel model;
    model.setMangas(before);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    QStringList shadow = slugsOf(before);
    QStringList told;
    const auto slugAt = [&](int row) { return model.data(model.index(row), MangaListModel::SlugRole).toString(); };
    connect(&model, &QAbstractItemModel::rowsRemoved, this,
            [&](const QModelIndex&, int first, int last) { shadow.remove(first, last - first + 1); });
    connect(&model, &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int first, int last) {
        for (int r = first; r <= last; ++r)
            shadow.insert(r, slugAt(r));
    });
    connect(&model, &QAbstractItemModel::rowsMoved, this,
            [&](const QModelIndex&, int from, int, const QModelIndex&, int to) {
                shadow.move(from, to > from ? to - 1 : to);
            });
    connect(&model, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex& a, const QModelIndex& b) {
                for (int r = a.row(); r <= b.row(); ++r)
                    told << slugAt(r);
            });
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy counts(&model, &MangaListModel::countChanged);

    QVERIFY(model.setMangas(after));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(shadow, slugsOf(after));
    QCOMPARE(slugsOf(model.mangas()), slugsOf(after));
    QCOMPARE(told, changedSlugs);
    QCOMPARE(counts.count(), before.size() == after.size() ? 0 : 1);
    for (int r = 0; r < after.size(); ++r)
        QCOMPARE(model.data(model.index(r), MangaListModel::ChapterCountRole).toLongLong(), after[r].chapterCount);
}

// A search keeping every other work of 300 would take 150 removals: one reset instead.
void TstCatalogueFilter::modelResetsForAScatteredFew()
{
    QList<Manga> all, everyOther;
    for (int i = 0; i < 300; ++i) {
        all.append(work(QString("w%1").arg(i)));
        if (i % 2 == 0)
            everyOther.append(all.last());
    }
    MangaListModel model;
    model.setMangas(all);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QVERIFY(model.setMangas(everyOther));
    QCOMPARE(resets.count(), 1);
    QCOMPARE(removals.count(), 0);
    QCOMPARE(slugsOf(model.mangas()), slugsOf(everyOther));
}

QTEST_MAIN(TstCatalogueFilter)
#include "tst_catalogue_filter.moc"
