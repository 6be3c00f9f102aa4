// The library grids' list model: new rows are applied as removals, insertions, moves and
// changes of single rows, never as a reset, and the rows that stay keep their place in
// the model (so a view keeps its delegates and its scroll position); a work's download
// mark reaches the rows of that work only.
#include "catalogue/download_marks.h"
#include "library/card_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using namespace kestrova::library;

namespace {
// "a", "b=2": key a with value 1 (the default), key b with value 2.
QList<CardRow> rowsOf(const QStringList& texts)
{
    // Splitting on '=' gives one part for "a", so value(1, "1") supplies the default; "b=2" gives
    // ["b", "2"] and the row's "v" entry is "2".
    QList<CardRow> rows;
    for (const QString& text : texts) {
        const QStringList parts = text.split(QLatin1Char('='));
        // The row is built from a key and a value map only; the slug that the download-mark test
        // passes as a third member stays at its default here.
        rows.append({parts.at(0), QVariantMap{{"v", parts.value(1, QStringLiteral("1"))}}});
    }
    return rows;
}

// Inverse of rowsOf, read back through the model's roles. KeyRole gives the key as the model
// reports it, which for a repeated key differs from the input. A value of "1" prints as the bare
// key, so "a" round-trips to "a" and "b=2" to "b=2".
QStringList shown(const CardListModel& model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex at = model.index(i);
        const QString value = model.data(at, CardListModel::ValueRole).toMap().value("v").toString();
        out << model.data(at, CardListModel::KeyRole).toString() + (value == "1" ? QString() : "=" + value);
    }
    return out;
}
} // namespace

// Drives the real model through setRows and checks the exact signals it emits, the persistent
// indexes it keeps and the download-mark roles.
class TstCardListModel : public QObject {
    Q_OBJECT
private slots:
    // removed and inserted count rows, summed over all signals. moved and changed count signals,
    // so one moved row that also changes value gives 1 and 1.
    void updatesInPlace_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("shownAfter"); // keys as the model names them
        QTest::addColumn<int>("removed");            // rows removed, in all
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("changed");
        QTest::newRow("same rows: nothing") << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"}
                                            << QStringList{"a", "b", "c"} << 0 << 0 << 0 << 0;
        QTest::newRow("one deleted in the middle") << QStringList{"a", "b", "c", "d"} << QStringList{"a", "c", "d"}
                                                   << QStringList{"a", "c", "d"} << 1 << 0 << 0 << 0;
        // a, c and e go. The count is 3 whether the model removes them in one signal or in
        // several.
        QTest::newRow("a keystroke narrows the list")
            << QStringList{"a", "b", "c", "d", "e"} << QStringList{"b", "d"} << QStringList{"b", "d"} << 3 << 0 << 0
            << 0;
        QTest::newRow("the key cleared: all back")
            << QStringList{"b", "d"} << QStringList{"a", "b", "c", "d", "e"} << QStringList{"a", "b", "c", "d", "e"}
            << 0 << 3 << 0 << 0;
        QTest::newRow("one value changed") << QStringList{"a", "b", "c"} << QStringList{"a", "b=2", "c"}
                                           << QStringList{"a", "b=2", "c"} << 0 << 0 << 0 << 1;
        // c goes from row 2 to row 0, which is one rowsMoved, and its value goes from 1 to 2,
        // which is one dataChanged. The size stays 3, so countChanged is not emitted.
        QTest::newRow("newest read moves to the front")
            << QStringList{"a", "b", "c"} << QStringList{"c=2", "a", "b"} << QStringList{"c=2", "a", "b"} << 0 << 0
            << 1 << 1;
        QTest::newRow("from empty") << QStringList{} << QStringList{"a", "b"} << QStringList{"a", "b"} << 0 << 2 << 0
                                    << 0;
        QTest::newRow("to empty") << QStringList{"a", "b"} << QStringList{} << QStringList{} << 2 << 0 << 0 << 0;
        // The model names the second "a" as "a#1", so the two rows keep their own identities; only
        // "x" is removed and neither "a" row counts as changed.
        QTest::newRow("a key twice keeps two rows")
            << QStringList{"a", "x", "a=2"} << QStringList{"a", "a=2"} << QStringList{"a", "a#1=2"} << 1 << 0 << 0
            << 0;
        // Rows with no matching key are removed and inserted, never reused as changed rows.
        QTest::newRow("everything different") << QStringList{"a", "b"} << QStringList{"c", "d"}
                                              << QStringList{"c", "d"} << 2 << 2 << 0 << 0;
    }
    void updatesInPlace()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, shownAfter);
        QFETCH(int, removed);
        QFETCH(int, inserted);
        QFETCH(int, moved);
        QFETCH(int, changed);
        CardListModel model("card");
        // The tester checks the model's consistency on every signal and reports a broken rule as a
        // failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The first fill happens before the spies exist, so only the second setRows is measured.
        model.setRows(rowsOf(before));

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy counts(&model, &CardListModel::countChanged);
        model.setRows(rowsOf(after));

        QCOMPARE(shown(model), shownAfter);
        QCOMPARE(resets.count(), 0);
        // rowsRemoved and rowsInserted carry (parent, first, last). A signal for rows 1..3 adds 3
        // - 1 + 1 = 3, the same total as three single-row signals.
        const auto rowsIn = [](const QSignalSpy& spy) {
            int n = 0;
            for (const QList<QVariant>& s : spy)
                n += s.at(2).toInt() - s.at(1).toInt() + 1;
            return n;
        };
        QCOMPARE(rowsIn(removes), removed);
        QCOMPARE(rowsIn(inserts), inserted);
        QCOMPARE(moves.count(), moved);
        QCOMPARE(changes.count(), changed);
        // countChanged fires once when the size differs and not at all when only order or values
        // change.
        QCOMPARE(counts.count(), before.size() == after.size() ? 0 : 1);
        QCOMPARE(model.count(), after.size());
    }

    // d starts at row 3. After "a" is removed and the rest reversed, it must be valid at row 0. A
    // reset would invalidate it, so this also shows the update went through removals and moves.
    void rowsThatStayKeepTheirPersistentIndex()
    {
        CardListModel model("card");
        model.setRows(rowsOf({"a", "b", "c", "d"}));
        const QPersistentModelIndex d = model.index(3);
        model.setRows(rowsOf({"d", "c", "b"})); // a deleted, the rest in another order
        QVERIFY(d.isValid());
        QCOMPARE(d.row(), 0);
        // The name given to the constructor becomes the role name of ValueRole.
        QCOMPARE(model.roleNames().value(CardListModel::ValueRole), QByteArray("card"));
        QCOMPARE(model.valueAt(0).value("v").toString(), QString("1"));
        // Row 7 is past the end: valueAt gives an empty map and does not fail.
        QVERIFY(model.valueAt(7).isEmpty());
    }

    // History lines of one work share its mark; a line that names no work has none, and
    // a line that comes to name another work shows that work's mark.
    void downloadMarksReachTheirWorksRowsOnly()
    {
        CardListModel model("card");
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Each row's value map holds its own key, and the third member names the work. The row "x"
        // names no work.
        const auto row = [](const QString& key, const QString& slug) {
            return CardRow{key, QVariantMap{{"v", key}}, slug};
        };
        model.setRows({row("a/3", "a"), row("b/1", "b"), row("a/1", "a"), row("x", "")});
        DownloadMarks marks;
        marks.setCount("b", 2);
        // The marks are attached after "b" already has a count, so attaching must fill rows from
        // the current counts.
        model.setDownloadMarks(&marks);
        const auto countAt = [&](int r) { return model.data(model.index(r), CardListModel::DownloadedCountRole).toInt(); };
        const auto textAt = [&](int r) { return model.data(model.index(r), CardListModel::DownloadedTextRole).toString(); };
        QCOMPARE(countAt(1), 2);
        QCOMPARE(textAt(1), QString("2 chapitres téléchargés"));
        QCOMPARE(countAt(0), 0);
        QCOMPARE(textAt(0), QString());

        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        // Only rows 0 and 2 belong to "a". They are not adjacent, so at least two dataChanged
        // signals are expected, each limited to the two download roles. Row 1 ("b") and row 3 (no
        // work) must not appear.
        marks.setCount("a", 1);
        QList<int> rows;
        // Each dataChanged carries (topLeft, bottomRight, roles); every range is unfolded so the
        // test does not depend on how rows are grouped.
        for (const QList<QVariant>& signal : std::as_const(changes)) {
            QCOMPARE(signal.at(2).value<QList<int>>(),
                     (QList<int>{CardListModel::DownloadedCountRole, CardListModel::DownloadedTextRole}));
            for (int r = signal.at(0).toModelIndex().row(); r <= signal.at(1).toModelIndex().row(); ++r)
                rows << r;
        }
        QCOMPARE(rows, (QList<int>{0, 2}));
        QCOMPARE(countAt(2), 1);
        QCOMPARE(textAt(2), QString("1 chapitre téléchargé"));
        QCOMPARE(countAt(3), 0);

        // The line "x" turns out to be of work "b" (same key, same value): its mark follows.
        changes.clear();
        // Same keys and values, only the work of "x" changes to "b". That is one dataChanged on
        // row 3, which now shows b's count of 2.
        model.setRows({row("a/3", "a"), row("b/1", "b"), row("a/1", "a"), row("x", "b")});
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toModelIndex().row(), 3);
        QCOMPARE(countAt(3), 2);
        QCOMPARE(resets.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TstCardListModel)
#include "tst_card_list_model.moc"
