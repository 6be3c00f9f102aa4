// How a record is shown: rating rounding, status texts and colours, the synopsis fallback,
// the read button, the chapter marks, the reader location and the dialog's layout.
#include "catalogue/manga_presentation.h"
#include "catalogue_fixture.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::presentation;

class TstMangaPresentation : public QObject {
    Q_OBJECT
private slots:
    void rating_data();
    void rating();
    void statusTextsAndColours();
    void synopsisFallsBackToDescriptionThenSlug();
    void readButtonAndChapterMarks_data();
    void readButtonAndChapterMarks();
    void readerLocationKeepsSlugInOneSegment();
    void dialogLayout_data();
    void dialogLayout();
};

void TstMangaPresentation::rating_data()
{
    QTest::addColumn<double>("rating");
    QTest::addColumn<QString>("text");
    // Only values of zero or below hide the line. The "tiny" row shows that 0.04 still shows as
    // 0.0/5.0.
    QTest::newRow("zero: no line") << 0.0 << "";
    QTest::newRow("negative: no line") << -1.0 << "";
    QTest::newRow("4.5") << 4.5 << "4.5/5.0";
    // 3.25 sits exactly halfway and rounds up to 3.3.
    QTest::newRow("3.25 half rounds up") << 3.25 << "3.3/5.0";
    QTest::newRow("4.45 half rounds up (as written)") << 4.45 << "4.5/5.0";
    QTest::newRow("4.449 rounds down") << 4.449 << "4.4/5.0";
    // 4.95 rounds up past the unit digit, giving 5.0.
    QTest::newRow("4.95 carries") << 4.95 << "5.0/5.0";
    QTest::newRow("whole number") << 4.0 << "4.0/5.0";
    QTest::newRow("tiny") << 0.04 << "0.0/5.0";
}

void TstMangaPresentation::rating()
{
    QFETCH(double, rating);
    QFETCH(QString, text);
    QCOMPARE(ratingText(rating), text);
}

void TstMangaPresentation::statusTextsAndColours()
{
    QCOMPARE(statusText(MangaStatus::ongoing), QString("En cours"));
    QCOMPARE(statusText(MangaStatus::completed), QString("Terminé"));
    QCOMPARE(statusText(MangaStatus::hiatus), QString("En pause"));
    QCOMPARE(statusColor(MangaStatus::ongoing), kBlue);
    QCOMPARE(statusColor(MangaStatus::completed), kGreen);
    QCOMPARE(statusColor(MangaStatus::hiatus), kOrange);
    // With no authors, a fixed text is shown. Otherwise the names are joined with ", ".
    QCOMPARE(authorsText({}), QString("Auteur inconnu"));
    QCOMPARE(authorsText({"A", "B"}), QString("A, B"));
}

void TstMangaPresentation::synopsisFallsBackToDescriptionThenSlug()
{
    // The synopsis is used first, then the description, then a generated sentence that names the
    // slug.
    Manga m = test::work("tower-god");
    m.synopsis = "S";
    m.description = "D";
    QCOMPARE(synopsisText(m), QString("S"));
    m.synopsis.clear();
    QCOMPARE(synopsisText(m), QString("D"));
    m.description.clear();
    QCOMPARE(synopsisText(m), QString("Description générale pour le manga avec le slug tower-god"));
}

void TstMangaPresentation::readButtonAndChapterMarks_data()
{
    QTest::addColumn<qint64>("lastRead");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("marks"); // chapters 1..4: r(ead), c(urrent), -(none)
    // Chapter 1 last read gives the start text, and chapter 1 is marked current.
    QTest::newRow("first chapter") << qint64(1) << "Commencer la lecture" << "c---";
    QTest::newRow("third chapter") << qint64(3) << "Reprendre au chapitre 3" << "rrc-";
    // 9 is past the four listed chapters, so all four are read and no row is current.
    QTest::newRow("past the list") << qint64(9) << "Reprendre au chapitre 9" << "rrrr";
    // At 0, no row is marked, not even chapter 1, and the button offers to start.
    QTest::newRow("zero from a bad source") << qint64(0) << "Commencer la lecture" << "----";
}

void TstMangaPresentation::readButtonAndChapterMarks()
{
    QFETCH(qint64, lastRead);
    QFETCH(QString, button);
    QFETCH(QString, marks);
    QCOMPARE(readButtonText(lastRead), button);
    QString got;
    // Chapters 1 to 4 are built into the same r, c, - string as the data column.
    for (qint64 n = 1; n <= 4; ++n) {
        const ChapterMark m = chapterMark(n, lastRead);
        got += m == ChapterMark::Read ? 'r' : m == ChapterMark::Current ? 'c' : '-';
    }
    QCOMPARE(got, marks);
}

void TstMangaPresentation::readerLocationKeepsSlugInOneSegment()
{
    QCOMPARE(readerLocation("solo-leveling", 12), QString("/reader/solo-leveling/12"));
    // A slug that would name another route or carry a query stays one segment.
    QCOMPARE(readerLocation("../home?x", 1), QString("/reader/..%2Fhome%3Fx/1"));
}

void TstMangaPresentation::dialogLayout_data()
{
    QTest::addColumn<QSizeF>("window");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<QSizeF>("size");
    // 599 - 2×8 = 583 wide and 900 - 2×16 = 868 high.
    QTest::newRow("599 wide: compact, 8/16 margins") << QSizeF(599, 900) << true << QSizeF(583, 868);
    // 600 - 2×20 = 560 wide. Height 900 - 2×24 = 852 is capped to 600.
    QTest::newRow("600 wide: 20/24 margins") << QSizeF(600, 900) << false << QSizeF(560, 600);
    QTest::newRow("large window: at most 800x600") << QSizeF(1400, 900) << false << QSizeF(800, 600);
    // The width caps at 800, and the height is 500 - 2×24 = 452.
    QTest::newRow("short window") << QSizeF(1000, 500) << false << QSizeF(800, 452);
}

void TstMangaPresentation::dialogLayout()
{
    QFETCH(QSizeF, window);
    QFETCH(bool, compact);
    QFETCH(QSizeF, size);
    // isCompactDialog takes only the width. Its threshold lies between 599 and 600.
    QCOMPARE(isCompactDialog(window.width()), compact);
    QCOMPARE(dialogSize(window), size);
}

QTEST_MAIN(TstMangaPresentation)
#include "tst_manga_presentation.moc"
