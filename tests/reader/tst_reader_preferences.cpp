// The reader preferences (defaults, narrow and wide first starts, types, the width limit
// as stored) and the settings dialog's pending values ("Annuler" changes nothing, "rtl"
// survives "Appliquer").
#include "async_test.h"
#include "platform/preferences.h"
#include "reader/reader_preferences.h"
#include "reader/reader_settings_dialog.h"

#include <QtTest>

using namespace kestrova;
using namespace kestrova::reader;

class TstReaderPreferences : public QObject {
    Q_OBJECT

private slots:
    void defaults_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("pageSize");
        QTest::addColumn<int>("maxWidth");
        QTest::newRow("narrow first start") << 500.0 << "mobile-fit" << 0;
        QTest::newRow("wide first start") << 1000.0 << "fit-width" << 0;
        QTest::newRow("1200 is not wider than 1200") << 1200.0 << "fit-width" << 0;
        QTest::newRow("desktop first start") << 1920.0 << "fit-width" << 1000;
        QTest::newRow("unknown width") << -1.0 << "fit-width" << 0;
    }
    void defaults()
    {
        QFETCH(double, width);
        QFETCH(QString, pageSize);
        QFETCH(int, maxWidth);
        MemoryPreferenceStore store;
        const ReaderPreferences p = ReaderPreferences::read(store, width);
        QCOMPARE(p.readingDirection, QStringLiteral("vertical"));
        QCOMPARE(p.pageSize, pageSize);
        QCOMPARE(p.zoomLevel, 1.0);
        QCOMPARE(p.showPageNumbers, false); // the stored default, not the construction value
        QCOMPARE(p.smoothScrolling, true);
        QCOMPARE(p.doublePage, QStringLiteral("auto"));
        QCOMPARE(p.coverAlone, true);
        QCOMPARE(p.verticalMaxWidth, maxWidth);
    }

    // A stored width limit is taken as it is, "Aucune" (0) included on a wide window;
    // a value off the steps (an edited file) comes back to the nearest one.
    void storedWidthLimit_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<int>("read");
        QTest::newRow("none on a wide window") << qint64(0) << 0;
        QTest::newRow("a step") << qint64(1300) << 1300;
        QTest::newRow("off the steps") << qint64(1249) << 1200;
        QTest::newRow("below the range") << qint64(120) << 600;
        QTest::newRow("above the range") << qint64(5000) << 1600;
        QTest::newRow("negative") << qint64(-3) << 600;
    }
    void storedWidthLimit()
    {
        QFETCH(qint64, stored);
        QFETCH(int, read);
        MemoryPreferenceStore store;
        test::await(store.setInt(ReaderPreferences::kVerticalMaxWidth, stored));
        QCOMPARE(ReaderPreferences::read(store, 1920).verticalMaxWidth, read);
    }

    // What was stored is read back as it is, on any window; "mobile-fit" stays on a wide one.
    void roundTrip()
    {
        MemoryPreferenceStore store;
        const ReaderPreferences written{QStringLiteral("rtl"), QStringLiteral("mobile-fit"), 1.5, true, false,
                                        QStringLiteral("never"), false, 1400};
        test::await(ReaderPreferences::write(store, written));
        QCOMPARE(store.keys(), (QStringList{"coverAlone", "doublePage", "pageSize", "readingDirection",
                                            "showPageNumbers", "smoothScrolling", "verticalMaxWidth", "zoomLevel"}));
        QCOMPARE(ReaderPreferences::read(store, 1000), written);
        QCOMPARE(ReaderPreferences::read(store, 500), written);
        // An integer zoom level reads as a real number.
        test::await(store.setInt(ReaderPreferences::kZoomLevel, 2));
        QCOMPARE(ReaderPreferences::read(store, 1000).zoomLevel, 2.0);
    }

    // A value of another type fails the whole read (the reader keeps its values).
    void wrongTypeFails()
    {
        MemoryPreferenceStore store;
        test::await(store.setString(ReaderPreferences::kReadingDirection, QStringLiteral("ltr")));
        test::await(store.setString(ReaderPreferences::kShowPageNumbers, QStringLiteral("oui")));
        QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, ReaderPreferences::read(store, 1000));
    }

    // A failed write stops there; the writes before it stay.
    void failedWriteKeepsEarlierOnes()
    {
        MemoryPreferenceStore store;
        store.setFailWrites(true);
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError,
                                 test::await(ReaderPreferences::write(store, ReaderPreferences{})));
        QCOMPARE(store.keys(), QStringList{"readingDirection"});
    }

    // The dialog: the switch is on for "vertical" only; turning it off gives "ltr";
    // "rtl" comes back unchanged from "Appliquer" when the switch was not touched.
    void directionSwitch_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<bool>>("toggles");
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<QString>("applied");
        QTest::newRow("rtl untouched") << "rtl" << QList<bool>{} << false << "rtl";
        QTest::newRow("rtl, on and off again") << "rtl" << QList<bool>{true, false} << false << "ltr";
        QTest::newRow("vertical turned off") << "vertical" << QList<bool>{false} << false << "ltr";
        QTest::newRow("ltr turned on") << "ltr" << QList<bool>{true} << true << "vertical";
    }
    void directionSwitch()
    {
        QFETCH(QString, stored);
        QFETCH(QList<bool>, toggles);
        QFETCH(bool, switchOn);
        QFETCH(QString, applied);
        ReaderSettingsDraft draft;
        ReaderPreferences p;
        p.readingDirection = stored;
        draft.open(p, 1000);
        QCOMPARE(draft.verticalMode(), stored == QLatin1String("vertical"));
        for (bool on : toggles)
            draft.setVerticalMode(on);
        QCOMPARE(draft.verticalMode(), switchOn);
        QCOMPARE(draft.applied().readingDirection, applied);
    }

    // First start on a 500-pixel window: four fit modes offered, "mobile-fit" selected.
    // The same preferences on a 1000-pixel window: three rows (none selected) and
    // "Mobile-fit" as the name of the mode in use.
    void fitModeRows()
    {
        MemoryPreferenceStore store;
        ReaderSettingsDraft draft;
        draft.open(ReaderPreferences::read(store, 500), 500);
        QVERIFY(draft.offersMobileFit());
        QCOMPARE(draft.pageSize(), QStringLiteral("mobile-fit"));
        QCOMPARE(draft.appliedModeName(), QStringLiteral("Mobile-fit"));

        draft.open(ReaderPreferences::read(store, 500), 1000);
        QVERIFY(!draft.offersMobileFit());
        QCOMPARE(draft.pageSize(), QStringLiteral("mobile-fit")); // matches none of the three rows
        QCOMPARE(draft.appliedModeName(), QStringLiteral("Mobile-fit"));

        // The name is the applied mode's, not the pending one's.
        draft.setPageSize(QStringLiteral("full"));
        QCOMPARE(draft.appliedModeName(), QStringLiteral("Mobile-fit"));
        ReaderPreferences other;
        other.pageSize = QStringLiteral("taille-reelle");
        draft.open(other, 1000);
        QCOMPARE(draft.appliedModeName(), QStringLiteral("Mode par défaut"));
    }

    // Editing every option leaves the reader's values alone until they are applied; the
    // zoom level is not an option of the dialog and goes through unchanged.
    void pendingValuesOnly()
    {
        ReaderSettingsDraft draft;
        const ReaderPreferences reader{QStringLiteral("vertical"), QStringLiteral("fit-width"), 1.75, false, true,
                                       QStringLiteral("auto"), true, 1000};
        draft.open(reader, 1200);
        draft.setVerticalMode(false);
        draft.setPageSize(QStringLiteral("fit-height"));
        draft.setShowPageNumbers(true);
        draft.setSmoothScrolling(false);
        draft.setDoublePage(QStringLiteral("always"));
        draft.setCoverAlone(false);
        draft.setMaxWidthIndex(3); // "Aucune", 600, 700, 800...
        QCOMPARE(draft.verticalMaxWidth(), 800);
        QCOMPARE(draft.maxWidthLabels().value(3), QStringLiteral("800 px"));
        const ReaderPreferences out = draft.applied();
        QCOMPARE(out, (ReaderPreferences{QStringLiteral("ltr"), QStringLiteral("fit-height"), 1.75, true, false,
                                         QStringLiteral("always"), false, 800}));
        // Opening again ("Annuler" then the button) starts from the reader's values.
        draft.open(reader, 1200);
        QCOMPARE(draft.applied(), reader);
        QCOMPARE(draft.maxWidthIndex(), 5);
        QCOMPARE(draft.maxWidthLabels().first(), QStringLiteral("Aucune"));
    }
};

QTEST_GUILESS_MAIN(TstReaderPreferences)
#include "tst_reader_preferences.moc"
