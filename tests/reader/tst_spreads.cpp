// Double pages and the width limit of the vertical strip, as pure rules: when spreads
// are shown, how pages pair up, their order on screen, the counter, and the steps of
// the width limit.
#include "reader/spreads.h"
#include "reader/strip_width.h"

#include <QtTest>

using namespace kestrova::reader;

// Registers the list of spreads with Qt's meta-type system, so test data and comparisons can carry
// it as a value.
Q_DECLARE_METATYPE(QList<Spread>)

namespace {

// "1 2-3 4" reads as {0,0} {1,2} {3,3} (1-based page numbers, as a reader would say them).
QList<Spread> parse(const QString& text)
{
    QList<Spread> out;
    // Skipping empty parts makes an empty text give an empty list, as the "no pages" row needs.
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList ends = part.split(QLatin1Char('-'));
        // Each part becomes one spread of 0-based pages: "2-3" splits into "2" and "3" and gives
        // {1,2}; "4" has no dash, so first and last are both "4" and it gives {3,3}.
        out.append({ends.first().toInt() - 1, ends.last().toInt() - 1});
    }
    return out;
}

// "..W." marks the wide pages of a chapter.
QList<bool> widePages(const QString& pattern)
{
    QList<bool> wide;
    // Each character is one page, and any character other than 'W' is a portrait page, so "..W" is
    // three pages with only the last one wide.
    for (QChar c : pattern)
        wide.append(c == QLatin1Char('W'));
    return wide;
}

} // namespace

class TstSpreads : public QObject {
    Q_OBJECT

private slots:
    void activation_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<bool>("active");
        // In "auto", spreads need a width strictly over 1.2 times the height: 1200 by 1000 stays
        // off and 1201 by 1000 turns on, while an unknown size (-1) keeps them off.
        QTest::newRow("auto, landscape desktop") << "auto" << 1920.0 << 1080.0 << true;
        QTest::newRow("auto, exactly 1.2 times") << "auto" << 1200.0 << 1000.0 << false;
        QTest::newRow("auto, just over 1.2 times") << "auto" << 1201.0 << 1000.0 << true;
        QTest::newRow("auto, portrait") << "auto" << 800.0 << 1200.0 << false;
        QTest::newRow("auto, size unknown") << "auto" << -1.0 << -1.0 << false;
        QTest::newRow("unknown value acts as auto") << "double" << 1920.0 << 1080.0 << true;
        QTest::newRow("always, portrait") << "always" << 800.0 << 1200.0 << true;
        QTest::newRow("never, landscape") << "never" << 1920.0 << 1080.0 << false;
    }
    void activation()
    {
        QFETCH(QString, setting);
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(bool, active);
        QCOMPARE(spreadsActive(setting, width, height), active);
    }

    void pairing_data()
    {
        QTest::addColumn<QString>("pages"); // one character a page, "W" for a wide one
        QTest::addColumn<bool>("coverAlone");
        QTest::addColumn<bool>("shifted");
        QTest::addColumn<QString>("spreads");
        QTest::newRow("cover alone, even count") << "......" << true << false << "1 2-3 4-5 6";
        QTest::newRow("cover alone, odd count") << "....." << true << false << "1 2-3 4-5";
        QTest::newRow("no cover, even count") << "......" << false << false << "1-2 3-4 5-6";
        QTest::newRow("no cover, odd count") << "....." << false << false << "1-2 3-4 5";
        // With the cover alone and the pairing shifted, page 2 also stands alone, and the pairs
        // start at 3-4.
        QTest::newRow("shifted with cover alone") << "......" << true << true << "1 2 3-4 5-6";
        QTest::newRow("shifted without cover") << "......" << false << true << "1 2-3 4-5 6";
        QTest::newRow("wide page alone, pairs resume after it") << "...W..." << true << false << "1 2-3 4 5-6 7";
        // Page 2 cannot pair with the wide page 3: it stays alone and so does 3.
        QTest::newRow("portrait before a wide page") << "..W..." << true << false << "1 2 3 4-5 6";
        // A wide cover is alone anyway, so the pairing after it is the same as for a portrait
        // cover.
        QTest::newRow("wide cover") << "W...." << true << false << "1 2-3 4-5";
        QTest::newRow("all wide") << "WWW" << false << false << "1 2 3";
        QTest::newRow("single page") << "." << false << false << "1";
        QTest::newRow("single page, shifted") << "." << true << true << "1";
        // An empty chapter gives no spreads, and the loop below then ends with next at 0.
        QTest::newRow("no pages") << "" << true << false << "";
    }
    void pairing()
    {
        QFETCH(QString, pages);
        QFETCH(bool, coverAlone);
        QFETCH(bool, shifted);
        QFETCH(QString, spreads);
        const QList<Spread> got = pairPages(widePages(pages), coverAlone, shifted);
        QCOMPARE(got, parse(spreads));
        // Every page is in exactly one spread, in order.
        int next = 0;
        for (const Spread& s : got) {
            QCOMPARE(s.first, next);
            QVERIFY(s.size() == 1 || s.size() == 2);
            next = s.last + 1;
        }
        QCOMPARE(next, int(pages.size()));
    }

    void containing()
    {
        const QList<Spread> spreads = parse("1 2-3 4 5-6");
        // A page beyond the listed spreads, or any page looked up in an empty list, comes back as
        // a spread of that page alone.
        const QList<std::pair<int, Spread>> cases{
            {0, {0, 0}}, {1, {1, 2}}, {2, {1, 2}}, {3, {3, 3}}, {5, {4, 5}},
            {9, {9, 9}}, // past the pairing: alone
        };
        for (const auto& [page, spread] : cases)
            QCOMPARE(spreadContaining(spreads, page), spread);
        QCOMPARE(spreadContaining({}, 4), (Spread{4, 4}));
    }

    // On screen: reading order left to right, the right page first read in "rtl".
    void screenOrderAndCounter()
    {
        QCOMPARE(pagesLeftToRight({2, 3}, false), (QList<int>{2, 3}));
        // In "rtl" the pair is drawn right to left, so the later page sits on the left; a single
        // page gives one entry, not two.
        QCOMPARE(pagesLeftToRight({2, 3}, true), (QList<int>{3, 2}));
        QCOMPARE(pagesLeftToRight({0, 0}, true), (QList<int>{0}));
        // The counter is 1-based: spread {2,3} of 20 pages reads "P.3-4/20", and a single page
        // shows only its number.
        QCOMPARE(spreadCounterText({2, 3}, 20), QStringLiteral("P.3-4/20"));
        QCOMPARE(spreadCounterText({0, 0}, 20), QStringLiteral("1/20"));
    }

    void stripWidth_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<double>("window");
        QTest::addColumn<double>("shown");
        QTest::addColumn<int>("wider");
        QTest::addColumn<int>("narrower");
        QTest::newRow("1000 on a 1920 window") << 1000 << 1920.0 << 1000.0 << 1100 << 900;
        QTest::newRow("the narrowest step stays") << 600 << 1920.0 << 600.0 << 700 << 600;
        // Steps run by 100 from 600 to 1600; widening past the widest step gives 0, meaning no
        // limit.
        QTest::newRow("the widest step widens to none") << 1600 << 2560.0 << 1600.0 << 0 << 1500;
        QTest::newRow("none narrows to the widest step") << 0 << 2560.0 << 2560.0 << 0 << 1600;
        // Narrowing from no limit picks the widest step strictly below the window: 1300 gives 1200
        // and 1200 gives 1100.
        QTest::newRow("none in a 1300 window") << 0 << 1300.0 << 1300.0 << 0 << 1200;
        QTest::newRow("none in a 1200 window") << 0 << 1200.0 << 1200.0 << 0 << 1100;
        // A step that would fill the window is no limit at all.
        QTest::newRow("widening up to the window") << 1100 << 1200.0 << 1100.0 << 0 << 1000;
        QTest::newRow("a limit wider than the window") << 1400 << 1000.0 << 1000.0 << 0 << 1300;
        // With no step below a 500-pixel window, narrowing still gives 0.
        QTest::newRow("window narrower than every step") << 0 << 500.0 << 500.0 << 0 << 0;
    }
    void stripWidth()
    {
        QFETCH(int, limit);
        QFETCH(double, window);
        QFETCH(double, shown);
        QFETCH(int, wider);
        QFETCH(int, narrower);
        QCOMPARE(shownStripWidth(limit, window), shown);
        QCOMPARE(steppedStripWidth(limit, window, true), wider);
        QCOMPARE(steppedStripWidth(limit, window, false), narrower);
    }

    void stripWidthChoicesAndLabels()
    {
        const QList<int> choices = stripWidthChoices();
        // Twelve choices: 0 for "Aucune" followed by the eleven steps from 600 to 1600.
        QCOMPARE(choices.size(), 12);
        QCOMPARE(choices.first(), 0);
        QCOMPARE(choices.at(1), 600);
        QCOMPARE(choices.last(), 1600);
        QCOMPARE(stripWidthLabel(0), QStringLiteral("Aucune"));
        QCOMPARE(stripWidthLabel(1000), QStringLiteral("1000 px"));
        // The default limit of 1000 only applies to windows wider than 1200; a window of exactly
        // 1200 gets no limit.
        QCOMPARE(defaultStripWidth(1201), 1000);
        QCOMPARE(defaultStripWidth(1200), 0);
    }
};

// Builds a main that runs every private slot above under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(TstSpreads)
#include "tst_spreads.moc"
