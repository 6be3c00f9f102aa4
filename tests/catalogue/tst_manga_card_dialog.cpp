// The card's and the details dialog's states: the badge and favourite toggle layout, the
// build log lines, records given as values or JSON maps, the favourites kept in step
// between cards and dialog, the last chapter read driving the list and the read button.
#include "catalogue/manga_value.h"
#include "catalogue_fixture.h"
#include "platform/log.h"
#include "screens/manga_card_state.h"
#include "screens/manga_details_dialog_state.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::test;

namespace {
// The same progress path as in the lookup tests, scripted here so that the dialog's lookup finds a
// server answer.
const QString kProgress = QStringLiteral("/users/mangas/reading-progress");

// Builds a card as QML would: properties first, then completion.
std::unique_ptr<MangaCardState> card(CatalogueFixture& f, const QVariant& manga, bool isRecent)
{
    auto c = std::make_unique<MangaCardState>();
    // classBegin and componentComplete bracket the property writes, as the QML engine does for a
    // declared item. The registry is set before the record.
    c->classBegin();
    c->setRegistry(f.registry.get());
    c->setManga(manga);
    c->setIsRecent(isRecent);
    c->componentComplete();
    return c;
}

std::unique_ptr<MangaDetailsDialogState> dialog(CatalogueFixture& f, const Manga& manga)
{
    auto d = std::make_unique<MangaDetailsDialogState>();
    d->classBegin();
    d->setRegistry(f.registry.get());
    // The dialog always receives the value form of the record. The card also gets tested with the
    // map form.
    d->setManga(mangaToVariant(manga));
    d->componentComplete();
    return d;
}

// Builds one character per chapter row: 'c' for current, 'r' for read, '-' for neither. Current is
// tested first, so a row flagged both would show 'c'. With 14 rows and chapter 12 last read, the
// result is "rrrrrrrrrrrc--".
QString marks(const ChapterListModel* model)
{
    QString out;
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i);
        out += model->data(index, ChapterListModel::IsCurrentRole).toBool() ? 'c'
             : model->data(index, ChapterListModel::IsReadRole).toBool() ? 'r' : '-';
    }
    return out;
}
} // namespace

class TstMangaCardDialog : public QObject {
    Q_OBJECT
private slots:
    void cardBadgeAndToggleLayout_data();
    void cardBadgeAndToggleLayout();
    void cardTakesValueOrJsonForm();
    void favouritesAgreeBetweenCardsAndDialog();
    void dialogResumesAtServerChapter();
    void dialogWithoutChapters();
    void dialogDropsLookupOfEarlierRecord();
    void dialogChapterOpensReader();
};

void TstMangaCardDialog::cardBadgeAndToggleLayout_data()
{
    QTest::addColumn<bool>("isRecent");
    QTest::addColumn<QString>("cover");
    QTest::addColumn<int>("toggleTop");
    QTest::addColumn<QStringList>("lines");
    // A recent card puts its favourite toggle at 42, below the badge, and logs the NOUVEAU line
    // with its title and id before the cover line.
    QTest::newRow("recent: toggle under the badge")
        << true << "https://covers.test/a.jpg" << 42
        << QStringList{"🆕 Carte NOUVEAU: A (id: id-a)", "🖼️ Couverture: https://covers.test/a.jpg (RÉCENT)"};
    // Without the badge, the toggle sits at 8.
    QTest::newRow("not recent: toggle at the top")
        << false << "https://covers.test/a.jpg" << 8 << QStringList{"🖼️ Couverture: https://covers.test/a.jpg (normal)"};
    // An empty cover URL produces no cover line at all. Since the card is not recent, no lines
    // appear.
    QTest::newRow("no cover: no cover line") << false << "" << 8 << QStringList{};
}

void TstMangaCardDialog::cardBadgeAndToggleLayout()
{
    QFETCH(bool, isRecent);
    QFETCH(QString, cover);
    QFETCH(int, toggleTop);
    QFETCH(QStringList, lines);
    CatalogueFixture f;
    Manga m = work("a", "A");
    m.coverUrl = cover;
    // A chapter count of 179 gives the label "CH. 179".
    m.chapterCount = 179;
    LogCapture log;
    auto c = card(f, mangaToVariant(m), isRecent);
    QCOMPARE(c->favouriteTop(), toggleTop);
    QCOMPARE(c->chapterLabel(), QString("CH. 179"));
    QCOMPARE(c->hasCover(), !cover.isEmpty());
    QStringList cardLines;
    // Only lines that start with the card's two emoji are kept, so other log output cannot break
    // the comparison.
    for (const QString& l : log.lines())
        if (l.startsWith("🆕") || l.startsWith("🖼️"))
            cardLines << l;
    QCOMPARE(cardLines, lines);

    // Reused for another work by a view: the lines follow the new work once.
    log.clear();
    // The test never sets work b's cover, so the b.jpg URL checked below is the one the fixture's
    // work() builds.
    c->setManga(mangaToVariant(work("b", "B")));
    c->setIsRecent(!isRecent);
    QTRY_VERIFY(log.contains("https://covers.test/b.jpg"));
    // The record and the recent flag both changed, yet the cover line must appear exactly once.
    QCOMPARE(log.lines().filter("https://covers.test/b.jpg").size(), 1);
    // The recent flag was flipped, so the toggle moves to the other position: 42 becomes 8, or 8
    // becomes 42.
    QCOMPARE(c->favouriteTop(), isRecent ? 8 : 42);

    // The failure line names the title, the reason given and the current URL, which is now work
    // B's.
    c->coverFailed("HTTP 404");
    QVERIFY(log.contains("⚠️ Erreur de chargement d'image pour B: HTTP 404, URL: https://covers.test/b.jpg"));
}

void TstMangaCardDialog::cardTakesValueOrJsonForm()
{
    CatalogueFixture f;
    const Manga m = work("tower-god", "Tower of God");
    // The record goes through its JSON text into a QVariantMap. This checks that the map form
    // gives the same title and slug as the value form.
    QVariantMap json = QJsonDocument::fromJson(QByteArray::fromStdString(m.toJson().dump())).object().toVariantMap();
    auto fromMap = card(f, json, false);
    QVERIFY(fromMap->isValid());
    QCOMPARE(fromMap->title(), QString("Tower of God"));
    QCOMPARE(fromMap->slug(), QString("tower-god"));

    // A bare string is not a record. The card is invalid, and toggling it adds no favourite.
    auto junk = card(f, QVariant(QStringLiteral("tower-god")), false);
    QVERIFY(!junk->isValid());
    junk->toggleFavourite(); // nothing to add
    QVERIFY(f.bookmarks().bookmarkedSlugs().isEmpty());
    // A map whose slug is a number is refused rather than converted.
    QVariantMap refused{{"slug", 12}};
    QVERIFY(!card(f, refused, false)->isValid());
}

void TstMangaCardDialog::favouritesAgreeBetweenCardsAndDialog()
{
    CatalogueFixture f;
    const Manga m = work("solo-leveling", "Solo Leveling");
    // Two cards and a dialog share one registry, so they read one favourites service. Only the
    // second card is recent.
    auto first = card(f, mangaToVariant(m), false);
    auto second = card(f, mangaToVariant(m), true);
    auto details = dialog(f, m);
    QSignalSpy messages(details.get(), &MangaDetailsDialogState::messageRequested);

    // The names screen readers say follow the favourite, wherever it was changed.
    const QString chapter = QString::number(m.chapterCount);
    QCOMPARE(first->spokenName(), "Solo Leveling, chapitre " + chapter);
    QSignalSpy secondRenamed(second.get(), &MangaCardState::spokenNameChanged);
    // Toggling from a card emits no message. The other views learn of the change through the
    // service, which is why QTRY is used.
    first->toggleFavourite(); // the card: no message
    QTRY_VERIFY(f.bookmarks().isBookmarked("solo-leveling"));
    QTRY_VERIFY(second->isBookmarked());
    QVERIFY(details->isBookmarked());
    QVERIFY(secondRenamed.count() > 0);
    // The recent card names "nouveau" before "favori". The first card, which is not recent, adds
    // only ", favori".
    QCOMPARE(second->spokenName(), "Solo Leveling, chapitre " + chapter + ", nouveau, favori");
    QCOMPARE(first->spokenName(), "Solo Leveling, chapitre " + chapter + ", favori");
    QCOMPARE(details->favouriteTooltip(), QString("Retirer des favoris"));
    QCOMPARE(messages.count(), 0);

    // The dialog's toggle emits messageRequested with the text, the colour name "primary" and 1000
    // ms.
    details->toggleFavourite(); // the dialog: a 1-second bar in the primary colour
    QTRY_VERIFY(!first->isBookmarked());
    QVERIFY(!second->isBookmarked());
    QCOMPARE(details->favouriteTooltip(), QString("Ajouter aux favoris"));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QString("Solo Leveling retiré des favoris"));
    QCOMPARE(messages.at(0).at(1).toString(), QString("primary"));
    QCOMPARE(messages.at(0).at(2).toInt(), 1000);

    // Toggling again restores the favourite everywhere and switches the message to the added form.
    details->toggleFavourite();
    QTRY_VERIFY(first->isBookmarked());
    QCOMPARE(messages.last().at(0).toString(), QString("Solo Leveling ajouté aux favoris"));
}

void TstMangaCardDialog::dialogResumesAtServerChapter()
{
    CatalogueFixture f;
    f.signIn();
    f.onGet(kProgress, 200, R"({"success":true,"progress":[{"mangaSlug":"solo-leveling","chapter":12}]})");
    Manga m = work("solo-leveling", "Solo Leveling");
    m.chapterCount = 14;
    // The 20 ms delay keeps the lookup running while the dialog is built, so the interim state of
    // chapter 1 and the start text can be checked.
    f.http->setDelay(std::chrono::milliseconds(20));
    auto d = dialog(f, m);
    // While the lookup runs the chapter counts as 1.
    QCOMPARE(d->lastReadChapter(), qint64(1));
    QCOMPARE(d->readButtonText(), QString("Commencer la lecture"));
    QTRY_VERIFY(d->lastReadKnown());
    QCOMPARE(d->lastReadChapter(), qint64(12));
    QCOMPARE(d->readButtonText(), QString("Reprendre au chapitre 12"));
    QVERIFY(d->resumes());
    // 14 chapters with chapter 12 last read: chapters 1 to 11 are read, 12 is current, and 13 and
    // 14 are unmarked.
    QCOMPARE(marks(d->chapters()), QString("rrrrrrrrrrrc--"));

    QSignalSpy closed(d.get(), &MangaDetailsDialogState::closeRequested);
    QSignalSpy nav(d.get(), &MangaDetailsDialogState::navigationRequested);
    // read() emits closeRequested once and navigates to the last-read chapter.
    d->read();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(nav.count(), 1);
    QCOMPARE(nav.at(0).at(0).toString(), QString("/reader/solo-leveling/12"));
}

void TstMangaCardDialog::dialogWithoutChapters()
{
    CatalogueFixture f;
    Manga m = work("empty-work");
    // A chapter count of 0 gives no rows and the pill "0 chapitres". A rating of 0 hides the
    // rating, and the empty texts lead to the slug fallback.
    m.chapterCount = 0;
    m.rating = 0;
    m.synopsis.clear();
    m.description.clear();
    auto d = dialog(f, m);
    // The fixture is not signed in, so the lookup ends on the local default of chapter 1.
    QTRY_VERIFY(d->lastReadKnown());
    QCOMPARE(d->chapters()->rowCount(), 0);
    QCOMPARE(d->chapterPill(), QString("0 chapitres"));
    QCOMPARE(d->readButtonText(), QString("Commencer la lecture"));
    QVERIFY(!d->hasRating());
    QCOMPARE(d->synopsisText(), QString("Description générale pour le manga avec le slug empty-work"));
    QSignalSpy nav(d.get(), &MangaDetailsDialogState::navigationRequested);
    d->read();
    // read() still targets chapter 1, even though the list has no chapters.
    QCOMPARE(nav.at(0).at(0).toString(), QString("/reader/empty-work/1"));
}

// Shown for one work, then at once for another: the first lookup's answer is dropped.
void TstMangaCardDialog::dialogDropsLookupOfEarlierRecord()
{
    CatalogueFixture f;
    f.signIn();
    // Only the first work has server progress, so a late answer would show up as chapter 9.
    f.onGet(kProgress, 200, R"({"success":true,"progress":[{"mangaSlug":"first","chapter":9}]})");
    // The 50 ms delay keeps the first lookup in flight when the record is replaced straight after.
    f.http->setDelay(std::chrono::milliseconds(50));
    LogCapture log;
    auto d = dialog(f, work("first"));
    d->setManga(mangaToVariant(work("second")));
    // Both answers are in: the second work's (nothing found) and the first's (chapter 9).
    QTRY_VERIFY(log.contains("📖 Aucune progression trouvée pour second"));
    QTRY_VERIFY(log.contains("📖 Progression trouvée sur le serveur pour first: Chapitre 9"));
    // Both lookups have logged their answers, yet the state holds the second work's 1, so the
    // first work's 9 was dropped.
    QVERIFY(d->lastReadKnown());
    QCOMPARE(d->lastReadChapter(), qint64(1));
    QCOMPARE(d->slug(), QString("second"));
}

void TstMangaCardDialog::dialogChapterOpensReader()
{
    CatalogueFixture f;
    auto d = dialog(f, work("tower-god"));
    QSignalSpy nav(d.get(), &MangaDetailsDialogState::navigationRequested);
    QSignalSpy closed(d.get(), &MangaDetailsDialogState::closeRequested);
    // openChapter closes the dialog and opens the chapter it was given, 7, whatever the last-read
    // chapter is.
    d->openChapter(7);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(nav.at(0).at(0).toString(), QString("/reader/tower-god/7"));
}

QTEST_MAIN(TstMangaCardDialog)
#include "tst_manga_card_dialog.moc"
