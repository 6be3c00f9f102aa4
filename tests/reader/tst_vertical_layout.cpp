// Positions in the vertical list: spacers of a tenth of the window, pages and labels
// one after the other, the page at a position, the pages in a range, and the offset
// that keeps the view in place when heights change above or at the top of the view.
#include "reader/vertical_layout.h"

#include <QtTest>

using namespace kestrova::reader;

class TstVerticalLayout : public QObject {
    Q_OBJECT

private slots:
    void positions()
    {
        const VerticalLayout l(1000, 36, {500, 0, 700});
        QCOMPARE(l.spacerHeight(), 100.0);
        QCOMPARE(l.pageTop(0), 100.0);
        QCOMPARE(l.pageTop(1), 636.0);
        QCOMPARE(l.pageTop(2), 672.0);
        QCOMPARE(l.itemBottom(2), 1408.0);
        QCOMPARE(l.contentHeight(), 1508.0);
        QCOMPARE(VerticalLayout(1000, 0, {}).contentHeight(), 200.0);
    }

    void pageAt_data()
    {
        QTest::addColumn<double>("y");
        QTest::addColumn<int>("page");
        QTest::newRow("top spacer") << 50.0 << -1;
        QTest::newRow("first page top") << 100.0 << 0;
        QTest::newRow("first page label") << 620.0 << 0;
        QTest::newRow("an empty page keeps its label") << 636.0 << 1;
        QTest::newRow("last page") << 1000.0 << 2;
        QTest::newRow("closing spacer") << 1450.0 << 3;
    }
    void pageAt()
    {
        QFETCH(double, y);
        QFETCH(int, page);
        const VerticalLayout l(1000, 36, {500, 0, 700});
        QCOMPARE(l.pageAt(y), page);
    }

    void pagesInRange_data()
    {
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("bottom");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::newRow("all") << -5000.0 << 5000.0 << 0 << 9;
        QTest::newRow("inside one page") << 450.0 << 500.0 << 1 << 1;
        QTest::newRow("across pages") << 250.0 << 760.0 << 0 << 2;
        QTest::newRow("spacers only") << 0.0 << 50.0 << 0 << -1;
        QTest::newRow("past the end") << 3200.0 << 4000.0 << 0 << -1;
    }
    void pagesInRange()
    {
        QFETCH(double, top);
        QFETCH(double, bottom);
        QFETCH(int, first);
        QFETCH(int, last);
        // Ten pages of 300 after a 100 spacer.
        const VerticalLayout l(1000, 0, QList<double>(10, 300));
        const auto range = l.pagesIn(top, bottom);
        QCOMPARE(range.first, first);
        QCOMPARE(range.second, last);
    }

    // A page above the view gets its real height: the view moves by the difference so
    // the same content stays at its top. A change below the view, or at the top of the
    // list, moves nothing; the page at the top keeps its distance from the view's top.
    void anchoring_data()
    {
        QTest::addColumn<QList<double>>("before");
        QTest::addColumn<QList<double>>("after");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("expected");
        const QList<double> even(5, 1000);
        QTest::newRow("page above grows") << even << QList<double>{1000, 2500, 1000, 1000, 1000} << 3200.0 << 4700.0;
        QTest::newRow("page above shrinks") << even << QList<double>{1000, 300, 1000, 1000, 1000} << 3200.0 << 2500.0;
        QTest::newRow("page below changes") << even << QList<double>{1000, 1000, 1000, 1000, 9000} << 3200.0 << 3200.0;
        QTest::newRow("page at the top grows below the view's top")
            << even << QList<double>{1000, 1000, 4000, 1000, 1000} << 2500.0 << 2500.0;
        QTest::newRow("in the top spacer") << even << QList<double>{5000, 1000, 1000, 1000, 1000} << 50.0 << 50.0;
    }
    void anchoring()
    {
        QFETCH(QList<double>, before);
        QFETCH(QList<double>, after);
        QFETCH(double, offset);
        QFETCH(double, expected);
        const VerticalLayout a(1000, 0, before);
        const VerticalLayout b(1000, 0, after);
        QCOMPARE(b.anchoredOffset(a, offset), expected);
    }
};

QTEST_APPLESS_MAIN(TstVerticalLayout)
#include "tst_vertical_layout.moc"
