// The catalogue list kept on the device ("manga_list") and how the catalogue page gets it:
// the first screenful cut out of the text and decoded at once, the whole list decoded on
// the list worker, the grid extended in place when the whole list arrives, and overlapping
// saves ending with the latest list.
#include "async_test.h"
#include "catalogue/catalogue_loader.h"
#include "catalogue/list_codec.h"
#include "catalogue/manga_list_model.h"
#include "catalogue_fixture.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/secrets.h"
#include "services/storage_service.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// Makes count works whose slugs are the prefix plus their index: for example, works(3, "g") gives
// g0, g1, g2.
QList<Manga> works(int count, const QString& prefix)
{
    QList<Manga> out;
    for (int i = 0; i < count; ++i)
        out.append(work(prefix + QString::number(i)));
    return out;
}

// The stored text alone, as it would sit under the kept-list key; the rest of the encoding result
// is dropped.
QString keptText(const QList<Manga>& list)
{
    const EncodedList encoded = encodeMangaListText(list);
    return encoded.text;
}

// Opens when the test says so.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// A source whose whole list arrives when the gate opens; the service fails.
struct TwoStepSource : CatalogueSource {
    // head is handed over at once by readCachedMangaList, whole only after the gate opens, and
    // serviceCalls counts getAllManga calls.
    QList<Manga> head;
    QList<Manga> whole;
    Gate gate;
    int serviceCalls = 0;

    // Copies: the value handed to co_return is moved from.
    QCoro::Task<QList<Manga>> getCachedMangaList() override
    {
        QList<Manga> copy = whole;
        co_return copy;
    }
    CachedRead readCachedMangaList(int headCount) override
    {
        // mid clamps, so asking for more than head holds gives all of it. The second member waits
        // on the gate before yielding whole.
        return {head.mid(0, headCount), wholeLater()};
    }
    QCoro::Task<QList<Manga>> wholeLater()
    {
        // Suspends until the test emits opened, so a test decides when the whole list reaches the
        // loader.
        co_await qCoro(&gate, &Gate::opened);
        QList<Manga> copy = whole;
        co_return copy;
    }
    void cacheMangaList(QList<Manga>) override {}
    QCoro::Task<MangaListAnswer> getAllManga() override
    {
        // Counted before the throw, so failed calls are included. The thrown text "hors service"
        // is what the error event later carries.
        ++serviceCalls;
        throw Error(QStringLiteral("hors service"));
        // Unreachable, but it makes the function a coroutine so the throw reaches the loader
        // through the task.
        co_return MangaListAnswer{};
    }
    QCoro::Task<QList<Manga>> getRecentUpdates() override { co_return QList<Manga>(); }
};

// What the load did to the page, in order.
struct RecordingTarget : CatalogueLoadTarget {
    QStringList events;
    bool loading = false;
    bool shows = false; // works on screen already
    bool showsWorks() const override { return shows; }
    bool isMounted() const override { return true; }
    bool isPaused() const override { return false; }
    bool isLoading() const override { return loading; }
    void setLoading(bool value) override
    {
        loading = value;
        // Each change is logged, so tests can check both whether loading was turned on and in what
        // order.
        events << QStringLiteral("loading ") + (value ? "on" : "off");
    }
    void showCached(QList<Manga> cached) override
    {
        // Clears the flag itself, as showing kept works ends the loading state on the page.
        loading = false;
        events << QStringLiteral("cached ") + slugsOf(cached).join(',');
    }
    void setRecentIds(QSet<QString>) override {}
    // Only the first list is logged; the second is ignored here.
    void apply(QList<Manga> all, QList<Manga>) override { events << QStringLiteral("apply ") + slugsOf(all).join(','); }
    void showLoadError(QString message) override { events << QStringLiteral("error ") + message; }
    void serviceUnavailable() override {}
};

} // namespace

class TstKeptList : public QObject {
    Q_OBJECT
private slots:
    void headOfText_data();
    void headOfText();
    void readGivesHeadThenWhole();
    void damagedTailGivesNoList();
    void latestOfOverlappingSavesWins();
    void gridExtendsInPlace_data();
    void gridExtendsInPlace();
    void loadShowsHeadThenWhole();
    void loadWithUnreadableWholeShowsNothingKept();
    void reloadKeepsTheGridWhole();
};

void TstKeptList::headOfText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("slugs");

    // Titles with what could fool a cut: braces and brackets in strings, escaped quotes.
    QList<Manga> tricky = works(4, "t");
    tricky[0].title = QStringLiteral("un } deux ] \"trois\" {");
    tricky[1].title = QStringLiteral("barre \\ finale \\");
    tricky[2].genres = {QStringLiteral("[a]"), QStringLiteral("{b}")};
    const QString text = keptText(tricky);
    const QStringList all{"t0", "t1", "t2", "t3"};

    QTest::newRow("first two") << text << 2 << QStringList{"t0", "t1"};
    QTest::newRow("more than the list holds") << text << 10 << all;
    // Strips the outer brackets and wraps the records again with spaces and new lines around them;
    // all four must still be found.
    QTest::newRow("spaces and new lines between records")
        << QStringLiteral(" \n[ \n") + text.mid(1, text.size() - 2) + QStringLiteral(" \n]\n") << 10 << all;
    QTest::newRow("nothing asked") << text << 0 << QStringList();
    QTest::newRow("empty list") << QStringLiteral("[]") << 5 << QStringList();
    QTest::newRow("not a list") << QStringLiteral("{\"slug\": \"x\"}") << 5 << QStringList();
    // The first record is followed by a bare number. Since the number falls within the five asked
    // for, the whole head is empty, not just the one record.
    QTest::newRow("a number among the first") << QStringLiteral("[%1, 5]").arg(keptText(works(1, "a")).mid(1).chopped(1))
                                              << 5 << QStringList();
    QTest::newRow("cut short") << text.left(text.size() / 2) << 10 << QStringList();
    QTest::newRow("a damaged record") << QStringLiteral("[{\"slug\": \"a\", }]") << 5 << QStringList();
    // A comma before the closing bracket makes the text unreadable, so the head is empty as well.
    QTest::newRow("trailing comma") << text.chopped(1) + QStringLiteral(",]") << 10 << QStringList();
}

void TstKeptList::headOfText()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(QStringList, slugs);
    const QList<Manga> head = decodeMangaListHead(text, count);
    QCOMPARE(slugsOf(head), slugs);
    // A non-empty head must match the start of a full decode record for record, including the
    // tricky titles.
    if (!head.isEmpty()) {
        // The same records as the whole decode gives.
        const DecodedList whole = decodeMangaListText(text);
        QCOMPARE(head, whole.mangas.mid(0, head.size()));
    }
}

void TstKeptList::readGivesHeadThenWhole()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    StorageService storage(prefs, std::make_shared<MemorySecretStore>());
    // With nothing stored, the whole list is empty rather than an error.
    QCOMPARE(await(storage.readMangaList(10).whole), QList<Manga>()); // nothing kept
    const QList<Manga> list = works(300, "w");
    QVERIFY(await(storage.cacheMangaList(list)));
    // The first 96 are returned as a plain value, while the whole 300 come later from a task.
    StorageService::MangaListRead read = storage.readMangaList(96);
    QCOMPARE(read.head, list.mid(0, 96));
    QCOMPARE(await(std::move(read.whole)), list);
    QCOMPARE(await(storage.getCachedMangaList()), list);
}

void TstKeptList::damagedTailGivesNoList()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    StorageService storage(prefs, std::make_shared<MemorySecretStore>());
    const QString good = keptText(works(3, "g"));
    // Dropping the last ']' and adding ", 5]" leaves g0..g2 readable and then a number. The number
    // lies past the two asked for, so the head is still g0, g1, unlike the "a number among the
    // first" row.
    await(prefs->setString(QStringLiteral("manga_list"), good.chopped(1) + QStringLiteral(", 5]")));
    LogCapture log;
    StorageService::MangaListRead read = storage.readMangaList(2);
    QCOMPARE(slugsOf(read.head), (QStringList{"g0", "g1"}));
    // The whole decode fails, so it gives an empty list, not the three good records, and logs a
    // single line.
    QCOMPARE(await(std::move(read.whole)), QList<Manga>()); // whole or nothing
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().at(0).startsWith("Erreur lors de la récupération de la liste des mangas: type '"),
             qPrintable(log.lines().at(0)));

    // An object in place of a list gives an empty list and logs this exact text.
    await(prefs->setString(QStringLiteral("manga_list"), QStringLiteral("{\"not\": \"a list\"}")));
    log.clear();
    QCOMPARE(await(storage.getCachedMangaList()), QList<Manga>());
    QCOMPARE(log.lines(), QStringList{"Erreur lors de la récupération de la liste des mangas: type '_Map<String, "
                                      "dynamic>' is not a subtype of type 'List<dynamic>'"});
}

void TstKeptList::latestOfOverlappingSavesWins()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    StorageService storage(prefs, std::make_shared<MemorySecretStore>());
    // Both encodings are under way before either is written.
    QCoro::Task<bool> older = storage.cacheMangaList(works(3000, "old"));
    QCoro::Task<bool> newer = storage.cacheMangaList(works(2, "new"));
    QVERIFY(await(std::move(older)));
    QVERIFY(await(std::move(newer)));
    QCOMPARE(slugsOf(await(storage.getCachedMangaList())), (QStringList{"new0", "new1"}));
}

void TstKeptList::gridExtendsInPlace_data()
{
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("next");
    QTest::addColumn<bool>("inserted"); // one insertion after the shown rows, nothing else

    QTest::newRow("the rest of the list") << QStringList{"a", "b"} << QStringList{"a", "b", "c", "d"} << true;
    QTest::newRow("a shown work again further on")
        << QStringList{"a", "b"} << QStringList{"a", "b", "c", "a"} << true;
    QTest::newRow("the shown works in another order")
        << QStringList{"a", "b"} << QStringList{"b", "a", "c"} << false;
    QTest::newRow("a shown work gone") << QStringList{"a", "b"} << QStringList{"a", "c", "d"} << false;
}

void TstKeptList::gridExtendsInPlace()
{
    QFETCH(QStringList, shown);
    QFETCH(QStringList, next);
    QFETCH(bool, inserted);
    const auto list = [](const QStringList& slugs) {
        QList<Manga> out;
        for (const QString& s : slugs)
            out.append(work(s));
        return out;
    };
    MangaListModel model;
    model.setMangas(list(shown));
    QSignalSpy resets(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy counts(&model, &MangaListModel::countChanged);
    // setMangas reports true, and the count signal fires once with no reset in every row. The rows
    // marked false check only the final content.
    QVERIFY(model.setMangas(list(next)));
    QCOMPARE(slugsOf(model.mangas()), next);
    QCOMPARE(counts.size(), 1);
    QCOMPARE(resets.size(), 0);
    if (inserted) {
        QCOMPARE(insertions.size(), 1);
        // rowsInserted carries parent, first and last. For a, b then a, b, c, d, rows 2 to 3 are
        // inserted.
        QCOMPARE(insertions.at(0).at(1).toInt(), shown.size());
        QCOMPARE(insertions.at(0).at(2).toInt(), next.size() - 1);
        QCOMPARE(removals.size() + moves.size(), 0);
    }
}

void TstKeptList::loadShowsHeadThenWhole()
{
    auto source = std::make_shared<TwoStepSource>();
    source->whole = works(kCachedHeadCount + 3, "w");
    source->head = source->whole.mid(0, kCachedHeadCount);
    RecordingTarget target;
    QObject guard;
    // The load runs up to its first suspension inside this call, so the head is already on the
    // page before the gate opens.
    QCoro::Task<void> load = loadCatalogue(&guard, &target, source);
    // The first screenful is on the page before the whole list is decoded.
    QCOMPARE(target.events, (QStringList{"loading on", "cached " + slugsOf(source->head).join(',')}));
    QCOMPARE(source->serviceCalls, 0);
    emit source->gate.opened();
    await(std::move(load));
    // After the two early events only the whole list is shown, with no apply. The service is still
    // asked once, and its failure adds no error while kept works are shown.
    QCOMPARE(target.events.mid(2), (QStringList{"cached " + slugsOf(source->whole).join(',')}));
    QCOMPARE(source->serviceCalls, 1); // the kept list stays: no error bar
}

void TstKeptList::loadWithUnreadableWholeShowsNothingKept()
{
    auto source = std::make_shared<TwoStepSource>();
    // whole stays empty, so once the gate opens the kept list reads as nothing.
    source->head = works(2, "h"); // readable first records, an unreadable whole
    RecordingTarget target;
    QObject guard;
    QCoro::Task<void> load = loadCatalogue(&guard, &target, source);
    emit source->gate.opened();
    await(std::move(load));
    // The few works go, the page waits for the service, whose failure then shows.
    QCOMPARE(target.events, (QStringList{"loading on", "cached h0,h1", "cached ", "loading on",
                                         "error Erreur lors du chargement: hors service"}));
}

void TstKeptList::reloadKeepsTheGridWhole()
{
    auto source = std::make_shared<TwoStepSource>();
    source->whole = works(5, "w");
    source->head = source->whole.mid(0, 2);
    RecordingTarget target;
    // The page already shows works, so the head is not shown; only the whole list replaces the
    // grid.
    target.shows = true;
    QObject guard;
    QCoro::Task<void> load = loadCatalogue(&guard, &target, source);
    QCOMPARE(target.events, QStringList{"loading on"}); // no shrinking to the first works
    emit source->gate.opened();
    await(std::move(load));
    QCOMPARE(target.events, (QStringList{"loading on", "cached w0,w1,w2,w3,w4"}));
}

QTEST_MAIN(TstKeptList)
#include "tst_kept_list.moc"
