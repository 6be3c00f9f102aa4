// SettingsService: loading with defaults and the legacy grey-theme key, saving all
// five settings, the theme setter's notification rules and failure paths.
#include "async_test.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "services/settings_service.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kestrova;
using kestrova::test::await;

class TstSettingsService : public QObject {
    Q_OBJECT

private slots:
    void firstRunGivesDefaults();
    void choosingGreenWritesAllFiveKeys();
    void legacyGreyTheme_data();
    void legacyGreyTheme();
    void storedValuesAreLoaded();
    void sameIndexWritesNothingAndDoesNotNotify();
    void wrongTypeKeepsValuesReadBeforeIt();
    void failedSaveStillNotifies();
    void outOfRangeIndexLogsNoThemeName();
    void themeNames();
};

void TstSettingsService::firstRunGivesDefaults()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    // The constructor loads the settings itself, so the getters hold the stored values or defaults
    // right after construction.
    SettingsService s(prefs);
    QCOMPARE(s.themeIndex(), 0);
    QCOMPARE(s.darkMode(), true);
    QCOMPARE(s.showContextMenu(), true);
    QCOMPARE(s.fontSize(), 16.0);
    QCOMPARE(s.language(), QStringLiteral("fr"));
    QVERIFY(prefs->keys().isEmpty()); // loading writes nothing
}

// Moving from theme 0 to 4 updates the value, emits changed once and saves all five keys.
void TstSettingsService::choosingGreenWritesAllFiveKeys()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    SettingsService s(prefs);
    QSignalSpy spy(&s, &SettingsService::changed);
    LogCapture log;
    // LogCapture is created before the call, so both the save line and the theme line are
    // captured.
    await(s.setThemeIndex(4));
    QCOMPARE(s.themeIndex(), 4);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(prefs->getInt("themeIndex"), std::optional<qint64>(4));
    QCOMPARE(prefs->getBool("darkMode"), std::optional<bool>(true));
    QCOMPARE(prefs->getBool("showContextMenu"), std::optional<bool>(true));
    QCOMPARE(prefs->getDouble("fontSize"), std::optional<double>(16.0));
    QVERIFY(std::holds_alternative<double>(*prefs->get("fontSize"))); // a real number, not an integer
    QCOMPARE(prefs->getString("language"), std::optional<QString>(QStringLiteral("fr")));
    // The save line comes before the theme line, and the theme's name comes from themeName(4).
    QCOMPARE(log.lines(), QStringList({QStringLiteral("✅ Paramètres sauvegardés avec succès: ThèmeIndex=4"),
                                       QStringLiteral("🎨 Changement de thème appliqué: vert")}));

    // A restart reads the choice back.
    SettingsService again(prefs);
    QCOMPARE(again.themeIndex(), 4);
}

// The legacy flag "useGreyTheme" maps to theme 1 only when no "themeIndex" is stored. Any stored
// index wins, including 0, so the test is whether the key is present, not whether it is nonzero.
void TstSettingsService::legacyGreyTheme_data()
{
    QTest::addColumn<std::optional<bool>>("useGreyTheme");
    QTest::addColumn<std::optional<qint64>>("themeIndex");
    QTest::addColumn<int>("expected");
    QTest::newRow("grey, no index") << std::optional<bool>(true) << std::optional<qint64>() << 1;
    QTest::newRow("not grey, no index") << std::optional<bool>(false) << std::optional<qint64>() << 0;
    QTest::newRow("grey, but an index wins") << std::optional<bool>(true) << std::optional<qint64>(3) << 3;
    QTest::newRow("index 0 wins over grey") << std::optional<bool>(true) << std::optional<qint64>(0) << 0;
}

void TstSettingsService::legacyGreyTheme()
{
    QFETCH(std::optional<bool>, useGreyTheme);
    QFETCH(std::optional<qint64>, themeIndex);
    QFETCH(int, expected);
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    if (useGreyTheme)
        await(prefs->setBool("useGreyTheme", *useGreyTheme));
    if (themeIndex)
        await(prefs->setInt("themeIndex", *themeIndex));
    SettingsService s(prefs);
    QCOMPARE(s.themeIndex(), expected);

    // The first save writes the index it derived; "useGreyTheme" is never written.
    await(s.saveSettings());
    QCOMPARE(prefs->getInt("themeIndex"), std::optional<qint64>(expected));
    // Comparing the optionals also checks that an absent "useGreyTheme" stays absent after the
    // save.
    QCOMPARE(prefs->getBool("useGreyTheme"), useGreyTheme);
}

void TstSettingsService::storedValuesAreLoaded()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    await(prefs->setBool("darkMode", false));
    await(prefs->setInt("themeIndex", 2));
    await(prefs->setBool("showContextMenu", false));
    // fontSize is stored as an integer here; the service reads it back as the real number 18.0.
    await(prefs->setInt("fontSize", 18)); // an integer reads as a real number
    await(prefs->setString("language", "en"));
    SettingsService s(prefs);
    QCOMPARE(s.darkMode(), false);
    QCOMPARE(s.themeIndex(), 2);
    QCOMPARE(s.showContextMenu(), false);
    QCOMPARE(s.fontSize(), 18.0);
    QCOMPARE(s.language(), QStringLiteral("en"));

    // loadSettings notifies once.
    QSignalSpy spy(&s, &SettingsService::changed);
    await(s.loadSettings());
    QCOMPARE(spy.count(), 1);
}

// Setting the index it already has (0 on first run) neither emits changed nor writes any key.
void TstSettingsService::sameIndexWritesNothingAndDoesNotNotify()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    SettingsService s(prefs);
    QSignalSpy spy(&s, &SettingsService::changed);
    await(s.setThemeIndex(0));
    QCOMPARE(spy.count(), 0);
    QVERIFY(prefs->keys().isEmpty());
}

// "showContextMenu" holds text where a bool is expected, which stops the load. darkMode and
// themeIndex, read before it, keep their stored values. showContextMenu and language keep their
// defaults, even though "en" is stored, and exactly one error line is logged.
void TstSettingsService::wrongTypeKeepsValuesReadBeforeIt()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    await(prefs->setBool("darkMode", false));
    await(prefs->setInt("themeIndex", 3));
    await(prefs->setString("showContextMenu", "yes")); // wrong type
    await(prefs->setString("language", "en"));
    LogCapture log;
    SettingsService s(prefs);
    QCOMPARE(s.darkMode(), false);
    QCOMPARE(s.themeIndex(), 3);
    QCOMPARE(s.showContextMenu(), true);        // default kept
    QCOMPARE(s.language(), QStringLiteral("fr")); // after the failure: default
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().startsWith(QStringLiteral("Erreur lors du chargement des paramètres: ")));

    QSignalSpy spy(&s, &SettingsService::changed);
    await(s.loadSettings());
    QCOMPARE(spy.count(), 0); // a failed load does not notify
}

// With every write failing, setThemeIndex still changes the in-memory value and emits changed
// once. It logs the save error first, then the theme line for index 2.
void TstSettingsService::failedSaveStillNotifies()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    SettingsService s(prefs);
    prefs->setFailWrites(true);
    QSignalSpy spy(&s, &SettingsService::changed);
    LogCapture log;
    await(s.setThemeIndex(2));
    QCOMPARE(s.themeIndex(), 2);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(log.lines().size(), 2);
    QVERIFY(log.lines().at(0).startsWith(QStringLiteral("❌ Erreur lors de la sauvegarde des paramètres: ")));
    QCOMPARE(log.lines().at(1), QStringLiteral("🎨 Changement de thème appliqué: bleu"));
    // The first write failed: the others were skipped.
    QVERIFY(!prefs->containsKey("themeIndex"));
}

// A stored 9 is loaded as is, with no clamping. Changing to 7 logs no theme line, because
// themeName gives an empty name outside 0 to 4.
void TstSettingsService::outOfRangeIndexLogsNoThemeName()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    await(prefs->setInt("themeIndex", 9));
    SettingsService s(prefs);
    QCOMPARE(s.themeIndex(), 9);
    LogCapture log;
    await(s.setThemeIndex(7));
    QVERIFY(!log.contains(QStringLiteral("🎨")));
}

// Names exist for indices 0 to 4 only; 5 gives an empty string.
void TstSettingsService::themeNames()
{
    QCOMPARE(SettingsService::themeName(0), QStringLiteral("sombre"));
    QCOMPARE(SettingsService::themeName(1), QStringLiteral("gris"));
    QCOMPARE(SettingsService::themeName(2), QStringLiteral("bleu"));
    QCOMPARE(SettingsService::themeName(3), QStringLiteral("violet"));
    QCOMPARE(SettingsService::themeName(4), QStringLiteral("vert"));
    QVERIFY(SettingsService::themeName(5).isEmpty());
}

QTEST_GUILESS_MAIN(TstSettingsService)
#include "tst_settings_service.moc"
