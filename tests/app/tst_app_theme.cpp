// Themes, the theme layer and the application root's theme choice.
#include "app/kestrova_app.h"
#include "platform/log.h"
#include "theme/app_theme.h"

#include "async_test.h"

#include <QFontDatabase>
#include <QtTest>

using namespace kestrova;

namespace {
// Stands in for SettingsService: a themeIndex property and a changed() signal.
class FakeSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(int themeIndex READ themeIndex NOTIFY changed)
public:
    int themeIndex() const { return m_index; }
    void set(int i)
    {
        m_index = i;
        emit changed();
    }
signals:
    void changed();

private:
    int m_index = 0;
};
} // namespace

class TstAppTheme : public QObject {
    Q_OBJECT
private slots:
    void darkThemes_data();
    void darkThemes();
    void lightTheme();
    void sharedSettingsAndText();
    void indexOutsideRangeGivesDark();
    void fontsAreBundled();
    void themeLayerStoresDarkModeOnFirstRun();
    void themeLayerKeepsStoredMode();
    void rootPicksStoredThemeAndLogsEveryRebuild();
    void rootKeepsThemeLayerSlotsUntilHandedNewTheme();
};

void TstAppTheme::darkThemes_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRgb>("background");
    QTest::addColumn<QRgb>("surface");
    QTest::addColumn<QRgb>("surfaceVariant");
    QTest::addColumn<QRgb>("divider");
    QTest::newRow("sombre") << 0 << "sombre" << 0xFF121212u << 0xFF1E1E1Eu << 0xFF2C2C2Cu << 0xFF424242u;
    QTest::newRow("gris") << 1 << "gris" << 0xFF404040u << 0xFF505050u << 0xFF606060u << 0xFF606060u;
    QTest::newRow("bleu") << 2 << "bleu" << 0xFF102027u << 0xFF1A3742u << 0xFF204656u << 0xFF204656u;
    QTest::newRow("violet") << 3 << "violet" << 0xFF1E1633u << 0xFF2E2048u << 0xFF3A2A54u << 0xFF3A2A54u;
    QTest::newRow("vert") << 4 << "vert" << 0xFF0B2B15u << 0xFF153D24u << 0xFF1F4E30u << 0xFF1F4E30u;
}

void TstAppTheme::darkThemes()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QRgb, background);
    QFETCH(QRgb, surface);
    QFETCH(QRgb, surfaceVariant);
    QFETCH(QRgb, divider);
    const ThemeData& t = AppTheme::themeForIndex(index);
    QCOMPARE(AppTheme::themeName(index), name);
    QCOMPARE(t.name, name);
    QVERIFY(t.dark);
    QCOMPARE(t.background.rgba(), background);
    QCOMPARE(t.appBarBackground.rgba(), background);
    QCOMPARE(t.surface.rgba(), surface);
    QCOMPARE(t.cardColor.rgba(), surface);
    QCOMPARE(t.surfaceVariant.rgba(), surfaceVariant);
    QCOMPARE(t.inputFill.rgba(), surfaceVariant);
    QCOMPARE(t.divider.rgba(), divider);
    QCOMPARE(t.onSurface, QColor(Qt::white));
    QCOMPARE(t.onBackground, QColor(Qt::white));
    QCOMPARE(t.appBarForeground, QColor(Qt::white));
    // White on the error fill (black would read at 2.9:1 only; see tst_theme_contrast).
    QCOMPARE(t.onError, QColor(Qt::white));
    QCOMPARE(t.cardElevation, 0);
}

void TstAppTheme::lightTheme()
{
    const ThemeData& t = AppTheme::lightTheme();
    QVERIFY(!t.dark);
    QCOMPARE(t.background.rgba(), 0xFFFAFAFAu);
    QCOMPARE(t.surface, QColor(Qt::white));
    QCOMPARE(t.appBarBackground, QColor(Qt::white));
    QCOMPARE(t.appBarForeground, QColor(Qt::black));
    QCOMPARE(t.onSurface, QColor(Qt::black));
    QCOMPARE(t.onError, QColor(Qt::white));
    QCOMPARE(t.surfaceVariant.rgba(), 0xFFF5F5F5u);
    QCOMPARE(t.inputFill.rgba(), 0xFFF5F5F5u);
    QCOMPARE(t.cardElevation, 2);
    QCOMPARE(t.divider.rgba(), 0xFFE0E0E0u);
}

void TstAppTheme::sharedSettingsAndText()
{
    for (int i = -1; i <= 4; ++i) {
        const ThemeData& t = i < 0 ? AppTheme::lightTheme() : AppTheme::themeForIndex(i);
        QCOMPARE(t.primary.rgba(), 0xFF4A6FFFu);
        QCOMPARE(t.onPrimary, QColor(Qt::white));
        QCOMPARE(t.secondary.rgba(), 0xFF03DAC6u);
        QCOMPARE(t.onSecondary, QColor(Qt::black));
        QCOMPARE(t.error.rgba(), 0xFFB00020u);
        QCOMPARE(t.buttonElevation, 0);
        QCOMPARE(t.buttonPaddingH, 16);
        QCOMPARE(t.buttonPaddingV, 12);
        QCOMPARE(t.buttonRadius, 8);
        QCOMPARE(t.fieldRadius, 8);
        QCOMPARE(t.fieldPaddingH, 16);
        QCOMPARE(t.fieldPaddingV, 14);
        QVERIFY(t.fieldFilled && !t.fieldBorder);
        QCOMPARE(t.cardRadius, 12);
        QCOMPARE(t.appBarElevation, 0);
        QVERIFY(!t.appBarCenterTitle);
        QCOMPARE(t.dividerThickness, 1);
        QCOMPARE(t.text.family, QString("Nunito"));
    }
    const TextTheme& text = AppTheme::_textTheme();
    QCOMPARE(text.titleLarge.pixelSize, 22);
    QCOMPARE(text.titleLarge.weight, 700);
    QCOMPARE(text.titleMedium.pixelSize, 18);
    QCOMPARE(text.titleMedium.weight, 600);
    QCOMPARE(text.titleSmall.pixelSize, 16);
    QCOMPARE(text.titleSmall.weight, 600);
    QCOMPARE(text.bodyLarge.pixelSize, 16);
    QCOMPARE(text.bodyMedium.pixelSize, 14);
    QCOMPARE(text.bodySmall.pixelSize, 12);
    QCOMPARE(text.labelLarge.pixelSize, 14);
    QCOMPARE(text.labelLarge.weight, 600);
    // QML reads the same values by name.
    const QVariantMap map = AppTheme::blueTheme().toVariantMap();
    QCOMPARE(QColor(map.value("background").toString()).rgba(), 0xFF102027u);
    QCOMPARE(map.value("text").toMap().value("titleLarge").toMap().value("weight").toInt(), 700);
}

void TstAppTheme::indexOutsideRangeGivesDark()
{
    QCOMPARE(&AppTheme::themeForIndex(7), &AppTheme::darkTheme());
    QCOMPARE(&AppTheme::themeForIndex(-1), &AppTheme::darkTheme());
    QCOMPARE(AppTheme::themeName(7), QString());
}

void TstAppTheme::fontsAreBundled()
{
    const QString dir = QStringLiteral(KESTROVA_SOURCE_DIR "/assets/fonts");
    QCOMPARE(AppTheme::registerFonts(dir), 4); // Nunito x3 + the icon font
    QVERIFY(QFontDatabase::families().contains("Nunito"));
    QVERIFY(QFontDatabase::families().contains("Material Icons"));
    QVERIFY(QFile::exists(dir + "/OFL.txt"));
}

void TstAppTheme::themeLayerStoresDarkModeOnFirstRun()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    QVERIFY(!test::await(ThemeLayer::readStoredMode(prefs)).has_value());
    ThemeLayer layer(prefs, AppTheme::lightTheme(), AppTheme::greenTheme());
    QCOMPARE(layer.mode(), ThemeMode::Dark);
    QCOMPARE(test::await(ThemeLayer::readStoredMode(prefs)), std::optional<ThemeMode>(ThemeMode::Dark));
    // Dark mode shows the dark slot, that is the selected theme.
    QCOMPARE(layer.theme().name, QString("vert"));
    QCOMPARE(layer.darkTheme().name, QString("vert"));
}

void TstAppTheme::themeLayerKeepsStoredMode()
{
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    {
        ThemeLayer layer(prefs, AppTheme::lightTheme(), AppTheme::darkTheme());
        test::await(layer.setMode(ThemeMode::Light));
    }
    ThemeLayer again(prefs, AppTheme::lightTheme(), AppTheme::blueTheme());
    QCOMPARE(again.mode(), ThemeMode::Light);
    QVERIFY(!again.theme().dark);
    QVERIFY(!again.darkTheme().dark); // the current theme in light mode
}

void TstAppTheme::rootPicksStoredThemeAndLogsEveryRebuild()
{
    FakeSettings settings;
    settings.set(3);
    RouteChangeObserver observer;
    LogCapture log;
    KestrovaAppState root(nullptr, &settings, &observer);
    QCOMPARE(root.title(), QString("Kestrova"));
    QCOMPARE(root.pickedTheme().name, QString("violet"));
    QCOMPARE(root.themeLayer()->theme().name, QString("violet")); // from the first frame
    QCOMPARE(log.lines().filter("🎨 Reconstruction de l'app avec thème: violet").size(), 1);

    settings.set(7);
    QCOMPARE(root.pickedTheme().name, QString("sombre"));
    QVERIFY(log.lines().contains("🎨 Reconstruction de l'app avec thème: "));
    settings.set(7); // every notification rebuilds once
    QCOMPARE(root.buildCount(), 3);
    QCOMPARE(log.lines().filter("🎨 Reconstruction").size(), 3);
}

void TstAppTheme::rootKeepsThemeLayerSlotsUntilHandedNewTheme()
{
    FakeSettings settings;
    RouteChangeObserver observer;
    KestrovaAppState root(nullptr, &settings, &observer);
    QSignalSpy themeSpy(root.themeLayer(), &ThemeLayer::themeChanged);
    settings.set(4);
    QCOMPARE(root.themeLayer()->theme().name, QString("sombre")); // rebuilds do not replace the slots
    root.themeLayer()->setSelectedTheme(4);                     // the settings screen hands it over
    QCOMPARE(root.themeLayer()->theme().name, QString("vert"));
    QCOMPARE(root.themeLayer()->lightSlot().dark, false);
    QCOMPARE(themeSpy.count(), 1);
}

QTEST_MAIN(TstAppTheme)
#include "tst_app_theme.moc"
