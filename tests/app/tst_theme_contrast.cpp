// Text contrast on every theme (WCAG 2.1, 1.4.3 and 1.4.11): one table of each theme's
// text/background pairs, as the screens draw them, with the ratio computed here from the
// relative-luminance formula (independently of the themes' own contrast helpers).
#include "theme/app_theme.h"
#include "theme/contrast.h"

#include <QtTest>
#include <cmath>

using namespace kestrova;

namespace {

// WCAG 2.1 relative luminance: sRGB channels linearised, then weighted.
double luminance(QColor c)
{
    c = c.toRgb();
    auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `fg` at `alpha` painted over the opaque `bg`.
QColor blend(const QColor& fg, double alpha, const QColor& bg)
{
    auto ch = [&](int f, int b) { return int(std::lround(f * alpha + b * (1 - alpha))); };
    return QColor(ch(fg.red(), bg.red()), ch(fg.green(), bg.green()), ch(fg.blue(), bg.blue()));
}

struct Pair {
    const char* what;
    QColor text;
    QColor background;
    double minimum; // 4.5 for text, 3 for large text, icons and the focus ring
};

// What each theme draws: text colour, what is behind it, and the minimum it must reach.
QList<Pair> pairsOf(const ThemeData& t)
{
    const QColor errorBoxOnWindow = blend(t.error, AppTheme::kErrorBoxOpacity, t.background);
    const QColor errorBoxOnCard = blend(t.error, AppTheme::kErrorBoxOpacity, t.cardColor);
    const QColor noticeBox = blend(t.primaryContainer, AppTheme::kNoticeBoxOpacity, t.cardColor);
    const QColor identifierBack = blend(t.noticeInset, t.noticeInset.alphaF(), noticeBox);
    return {
        {"text on the window", t.onBackground, t.background, 4.5},
        {"subtitle (70 %) on the window", blend(t.onBackground, 0.7, t.background), t.background, 4.5},
        {"text on a card", t.onSurface, t.cardColor, 4.5},
        {"text on the surface", t.onSurface, t.surface, 4.5},
        {"typed text in a field", t.onSurfaceVariant, t.inputFill, 4.5},
        {"field label at rest (80 %)", blend(t.onSurfaceVariant, 0.8, t.inputFill), t.inputFill, 4.5},
        {"field hint (80 %) on a card", blend(t.onSurfaceVariant, 0.8, t.cardColor), t.cardColor, 4.5},
        {"field icon (70 %)", blend(t.onSurfaceVariant, 0.7, t.inputFill), t.inputFill, 3.0},
        {"app bar", t.appBarForeground, t.appBarBackground, 4.5},
        {"button label on the primary fill", t.onPrimary, t.primaryFill, 4.5},
        {"label on the secondary container", t.onSecondaryContainer, t.secondaryContainer, 4.5},
        {"label on the secondary colour", t.onSecondary, t.secondary, 4.5},
        {"label on the error fill", t.onError, t.error, 4.5},
        {"white on the success fill", Qt::white, t.successFill, 4.5},
        {"primary text on the window", t.primaryText, t.background, 4.5},
        {"primary text on a card", t.primaryText, t.cardColor, 4.5},
        {"recovery identifier", t.primaryText, identifierBack, 4.5},
        {"copy icon on the notice box", t.primaryText, noticeBox, 3.0},
        {"text on the notice box", t.onSurface, noticeBox, 4.5},
        {"error text on the window", t.errorText, t.background, 4.5},
        {"error text on a card", t.errorText, t.cardColor, 4.5},
        {"error box on the window", t.errorText, errorBoxOnWindow, 4.5},
        {"error box on a card", t.errorText, errorBoxOnCard, 4.5},
        {"IMPORTANT line on the notice box", t.errorText, noticeBox, 4.5},
        {"focus ring on the window", t.focusRing, t.background, 3.0},
        {"focus ring on a card", t.focusRing, t.cardColor, 3.0},
        {"focus ring by a field", t.focusRing, t.inputFill, 3.0},
    };
}

QList<std::pair<QString, const ThemeData*>> allThemes()
{
    return {{"sombre", &AppTheme::darkTheme()}, {"gris", &AppTheme::greyTheme()},
            {"bleu", &AppTheme::blueTheme()},   {"violet", &AppTheme::purpleTheme()},
            {"vert", &AppTheme::greenTheme()},  {"clair", &AppTheme::lightTheme()}};
}

// Hue in degrees; the readable tints keep their brand colour's hue.
double hueOf(const QColor& c) { return c.toHsv().hueF() * 360.0; }
double hueDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::min(d, 360.0 - d);
}

} // namespace

class TstThemeContrast : public QObject {
    Q_OBJECT
private slots:
    void formulaMatchesKnownRatios_data();
    void formulaMatchesKnownRatios();
    void everyPairReadable_data();
    void everyPairReadable();
    void brandColoursKeptForFills();
    void readableTintsKeepTheirHue();
    void readableTintStopsAtFirstPassingStep();
};

void TstThemeContrast::formulaMatchesKnownRatios_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("expected");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("same colour") << QColor(0x4A6FFF) << QColor(0x4A6FFF) << 1.0;
    // The faults these themes fix: the error colour used as text in the error box on the
    // dark window (as measured on screen), and on the identifier's blue box.
    QTest::newRow("old sign-in error box") << QColor(0xA6011F) << QColor(0x221013) << 2.3;
    QTest::newRow("old IMPORTANT line (sombre)") << QColor(0xB00020) << QColor(0x2B3662) << 1.59;
    QTest::newRow("white on the primary colour") << QColor(Qt::white) << QColor(0x4A6FFF) << 4.19;
    QTest::newRow("black on the error colour") << QColor(Qt::black) << QColor(0xB00020) << 2.87;
}

void TstThemeContrast::formulaMatchesKnownRatios()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, expected);
    QVERIFY2(std::fabs(contrastRatio(a, b) - expected) < 0.05, qPrintable(QString::number(contrastRatio(a, b))));
    // The themes' helper agrees with the formula written here.
    QVERIFY(std::fabs(contrast::ratio(a, b) - contrastRatio(a, b)) < 1e-9);
    QVERIFY(std::fabs(contrast::ratio(b, a) - contrastRatio(a, b)) < 1e-9);
}

void TstThemeContrast::everyPairReadable_data()
{
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<double>("minimum");
    for (const auto& [name, theme] : allThemes())
        for (const Pair& p : pairsOf(*theme))
            QTest::addRow("%s: %s", qPrintable(name), p.what) << p.text << p.background << p.minimum;
}

void TstThemeContrast::everyPairReadable()
{
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    QFETCH(double, minimum);
    const double r = contrastRatio(text, background);
    const QString line = QStringLiteral("%1 on %2: %3:1 (at least %4:1)")
                             .arg(text.name(), background.name())
                             .arg(r, 0, 'f', 2)
                             .arg(minimum, 0, 'f', 1);
    qInfo("%s", qPrintable(line));
    QVERIFY2(r >= minimum, qPrintable(line));
}

void TstThemeContrast::brandColoursKeptForFills()
{
    for (const auto& [name, t] : allThemes()) {
        QCOMPARE(t->primary.rgba(), 0xFF4A6FFFu);
        QCOMPARE(t->error.rgba(), 0xFFB00020u);
        QCOMPARE(t->onError, QColor(Qt::white));
        QCOMPARE(t->onPrimary, QColor(Qt::white));
    }
    // The sombre theme's error text is the usual dark-theme tint, lightened only as far as
    // its surfaces need; the light theme keeps the error colour itself for text.
    QVERIFY(AppTheme::darkTheme().errorText != AppTheme::darkTheme().error);
    QCOMPARE(AppTheme::lightTheme().errorText.rgba(), 0xFFB00020u);
}

void TstThemeContrast::readableTintsKeepTheirHue()
{
    const double errorHue = hueOf(QColor(0xB00020));
    const double primaryHue = hueOf(QColor(0x4A6FFF));
    for (const auto& [name, t] : allThemes()) {
        QVERIFY2(hueDistance(hueOf(t->errorText), errorHue) <= 10, qPrintable(name));
        QVERIFY2(hueDistance(hueOf(t->primaryText), primaryHue) <= 10, qPrintable(name));
        QVERIFY2(hueDistance(hueOf(t->primaryFill), primaryHue) <= 10, qPrintable(name));
        QVERIFY2(hueDistance(hueOf(t->focusRing), primaryHue) <= 10, qPrintable(name));
        // Tints of the dark themes are lighter than their brand colour, never darker.
        if (t->dark) {
            QVERIFY(luminance(t->errorText) > luminance(t->error));
            QVERIFY(luminance(t->primaryText) >= luminance(t->primary));
        }
    }
}

void TstThemeContrast::readableTintStopsAtFirstPassingStep()
{
    // Already readable: kept as it is.
    QCOMPARE(contrast::readableTint(QColor(Qt::white), Qt::white, {QColor(0x121212)}, 4.5), QColor(Qt::white));
    // Needs lightening: the result passes, one step less would not.
    const QColor base(0x4A6FFF), bg(0x404040);
    const QColor tint = contrast::readableTint(base, Qt::white, {bg}, 4.5);
    QVERIFY(contrastRatio(tint, bg) >= 4.5);
    bool previousFails = false;
    for (int step = 1; step <= 100; ++step) {
        if (contrast::mix(base, Qt::white, step / 100.0) == tint) {
            previousFails = contrastRatio(contrast::mix(base, Qt::white, (step - 1) / 100.0), bg) < 4.5;
            break;
        }
    }
    QVERIFY(previousFails);
    // Unreachable (grey text on the same grey): the far end is given.
    QCOMPARE(contrast::readableTint(QColor(0x777777), QColor(0x777777), {QColor(0x777777)}, 4.5), QColor(0x777777));
}

QTEST_GUILESS_MAIN(TstThemeContrast)
#include "tst_theme_contrast.moc"
