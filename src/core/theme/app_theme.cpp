/*
 * Builds the six shared themes and the shared text theme once each, on first use, and hands them
 * to QML as nested variant maps. Every theme starts from common() for brand colours and text
 * styles, then fills in its own surfaces. It then runs deriveReadableColours, which tints the
 * brand colours until they reach WCAG contrast on that theme's surfaces. ThemeLayer holds a light
 * slot and a dark slot and picks one by mode. It reads and writes that mode as a small JSON record
 * in the preference store, and setTheme and setMode emit themeChanged.
 */
#include "app_theme.h"

#include "contrast.h"

#include "platform/json.h"
#include "platform/log.h"

#include <QDir>
#include <QMetaProperty>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

namespace kestrova {
namespace {

constexpr QRgb kPrimary = 0xFF4A6FFF;
constexpr QRgb kSecondary = 0xFF03DAC6;
constexpr QRgb kError = 0xFFB00020;
// The usual dark-theme error tint, the starting point of the error text on dark surfaces.
constexpr QRgb kDarkErrorTint = 0xFFCF6679;
// The green of success messages; darkened where needed so that white reads on it.
constexpr QRgb kSuccess = 0xFF4CAF50;

// Fills in the colours each theme derives from its brand colours and surfaces, so that
// text in those hues keeps 4.5:1 (icons and the focus ring 3:1) wherever it is drawn: the
// brand colours are tinted toward white on dark themes and toward black on light ones.
void deriveReadableColours(ThemeData& t)
{
    using namespace contrast;
    // The tint direction is toward white on dark themes and toward black on the light one, so each
    // tint moves away from the surfaces it must stand out on.
    const QColor away = t.dark ? QColor(Qt::white) : QColor(Qt::black);
    // Translucent boxes are flattened into the opaque colour they show on each surface, because
    // contrast is measured only between opaque colours: each channel is error*0.1 +
    // background*0.9.
    const QColor errorBoxOnWindow = over(t.error, AppTheme::kErrorBoxOpacity, t.background);
    const QColor errorBoxOnCard = over(t.error, AppTheme::kErrorBoxOpacity, t.cardColor);
    const QColor noticeBoxOnCard = over(t.primaryContainer, AppTheme::kNoticeBoxOpacity, t.cardColor);
    // Must be set before insetOnNotice below reads its alpha: 51/255 = 0.2 on dark themes, 153/255
    // = 0.6 on the light one.
    t.noticeInset = t.dark ? QColor(0, 0, 0, 51) : QColor(255, 255, 255, 153);
    const QColor insetOnNotice = over(t.noticeInset, t.noticeInset.alphaF(), noticeBoxOnCard);
    // The same tint must pass 4.5:1 on every listed background at once, including the inset
    // stacked over the notice box over a card. The first passing 1 % step is kept.
    t.primaryText = readableTint(t.primary, away, {t.background, t.surface, t.cardColor, noticeBoxOnCard, insetOnNotice},
                                 kText);
    // Always darkened toward black, on every theme, until onPrimary (white from common) reaches
    // 4.5:1 on it.
    t.primaryFill = readableTint(t.primary, Qt::black, {t.onPrimary}, kText);
    // Dark themes start from kDarkErrorTint and the light theme from the error fill. Either start
    // is then tinted away until it passes on the surfaces, both error boxes and the notice box.
    t.errorText = readableTint(t.dark ? QColor::fromRgba(kDarkErrorTint) : t.error, away,
                               {t.background, t.surface, t.cardColor, errorBoxOnWindow, errorBoxOnCard, noticeBoxOnCard},
                               kText);
    // White is the only background, so this green comes out the same on every theme.
    t.successFill = readableTint(QColor::fromRgba(kSuccess), Qt::black, {Qt::white}, kText);
    // Needs only the 3:1 of large text and icons, and is also checked against inputFill.
    t.focusRing = readableTint(t.primary, away, {t.background, t.surface, t.cardColor, t.inputFill}, kLargeText);
}

// Nunito appears only if registerFonts added its faces; otherwise Qt falls back to another family.
TextStyle style(int size, int weight) { return TextStyle{QStringLiteral("Nunito"), size, weight}; }

// The containers reuse the brand colours themselves. Surfaces and onError are left to the caller.
ThemeData common()
{
    ThemeData t;
    t.primary = QColor::fromRgba(kPrimary);
    t.onPrimary = Qt::white;
    t.primaryContainer = t.primary;
    t.secondary = QColor::fromRgba(kSecondary);
    t.onSecondary = Qt::black;
    t.secondaryContainer = t.secondary;
    t.onSecondaryContainer = t.onSecondary;
    t.error = QColor::fromRgba(kError);
    t.text = AppTheme::_textTheme();
    return t;
}

// The five dark themes differ only in these four surface colours. Their cards take the surface
// colour with no elevation, and the app bar takes the window background.
ThemeData darkVariant(const QString& name, QRgb background, QRgb surface, QRgb surfaceVariant, QRgb divider)
{
    ThemeData t = common();
    t.name = name;
    t.dark = true;
    // White, not black, on the error fill: black on 0xB00020 reaches only 2.9:1, white 7.3:1.
    t.onError = Qt::white;
    t.background = QColor::fromRgba(background);
    t.onBackground = Qt::white;
    t.surface = QColor::fromRgba(surface);
    t.onSurface = Qt::white;
    t.surfaceVariant = QColor::fromRgba(surfaceVariant);
    t.onSurfaceVariant = Qt::white;
    t.inputFill = t.surfaceVariant;
    t.appBarBackground = t.background;
    t.appBarForeground = Qt::white;
    t.cardColor = t.surface;
    t.cardElevation = 0;
    t.divider = QColor::fromRgba(divider);
    // Runs last because the tints are measured against the surfaces set above.
    deriveReadableColours(t);
    return t;
}

} // namespace

const TextTheme& AppTheme::_textTheme()
{
    // A function-local static is initialised once, even if first calls race, and every call
    // returns the same object.
    static const TextTheme theme = [] {
        TextTheme t;
        t.family = QStringLiteral("Nunito");
        t.headlineLarge = style(32, 400);
        t.headlineSmall = style(24, 400);
        t.titleLarge = style(22, 700);
        t.titleMedium = style(18, 600);
        t.titleSmall = style(16, 600);
        t.bodyLarge = style(16, 400);
        t.bodyMedium = style(14, 400);
        t.bodySmall = style(12, 400);
        t.labelLarge = style(14, 600);
        return t;
    }();
    return theme;
}

const ThemeData& AppTheme::lightTheme()
{
    static const ThemeData theme = [] {
        ThemeData t = common();
        // The name stays empty; themeForIndex never returns this theme, so settings indices cover
        // only the dark variants.
        t.name = QString();
        t.dark = false;
        t.onError = Qt::white;
        t.background = QColor::fromRgba(0xFFFAFAFA); // window background
        t.onBackground = Qt::black;
        t.surface = Qt::white;
        t.onSurface = Qt::black;
        t.surfaceVariant = QColor::fromRgba(0xFFF5F5F5);
        t.onSurfaceVariant = Qt::black;
        t.inputFill = t.surfaceVariant;
        t.appBarBackground = Qt::white;
        t.appBarForeground = Qt::black;
        t.cardColor = Qt::white;
        t.cardElevation = 2;
        t.divider = QColor::fromRgba(0xFFE0E0E0);
        deriveReadableColours(t);
        return t;
    }();
    return theme;
}

const ThemeData& AppTheme::darkTheme()
{
    static const ThemeData t = darkVariant(QStringLiteral("sombre"), 0xFF121212, 0xFF1E1E1E, 0xFF2C2C2C, 0xFF424242);
    return t;
}

const ThemeData& AppTheme::greyTheme()
{
    static const ThemeData t = darkVariant(QStringLiteral("gris"), 0xFF404040, 0xFF505050, 0xFF606060, 0xFF606060);
    return t;
}

const ThemeData& AppTheme::blueTheme()
{
    static const ThemeData t = darkVariant(QStringLiteral("bleu"), 0xFF102027, 0xFF1A3742, 0xFF204656, 0xFF204656);
    return t;
}

const ThemeData& AppTheme::purpleTheme()
{
    static const ThemeData t = darkVariant(QStringLiteral("violet"), 0xFF1E1633, 0xFF2E2048, 0xFF3A2A54, 0xFF3A2A54);
    return t;
}

const ThemeData& AppTheme::greenTheme()
{
    static const ThemeData t = darkVariant(QStringLiteral("vert"), 0xFF0B2B15, 0xFF153D24, 0xFF1F4E30, 0xFF1F4E30);
    return t;
}

const ThemeData& AppTheme::themeForIndex(qint64 index)
{
    // Index 0 and every value outside 1 to 4, negatives included, give the default dark theme,
    // e.g. 7 gives the same as 0.
    switch (index) {
    case 1: return greyTheme();
    case 2: return blueTheme();
    case 3: return purpleTheme();
    case 4: return greenTheme();
    default: return darkTheme();
    }
}

QString AppTheme::themeName(qint64 index)
{
    // Out-of-range indices give an empty text here, whereas themeForIndex(7) still gives the
    // "sombre" theme.
    if (index < 0 || index > 4)
        return QString();
    return themeForIndex(index).name;
}

int AppTheme::registerFonts(const QString& fontDir)
{
    int added = 0;
    const QDir dir(fontDir);
    for (const QString& file : dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.woff2")}, QDir::Files, QDir::Name)) {
        // addApplicationFont returns -1 for a file it cannot load, so only accepted faces are
        // counted.
        if (QFontDatabase::addApplicationFont(dir.filePath(file)) >= 0)
            ++added;
    }
    return added;
}

namespace {
// Walks the type's own properties through its meta-object. Nested TextTheme and TextStyle values
// recurse into maps of their own.
QVariantMap gadgetMap(const QMetaObject& meta, const void* gadget)
{
    QVariantMap map;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty prop = meta.property(i);
        QVariant value = prop.readOnGadget(gadget);
        // Colours as "#AARRGGBB" texts: QML turns some QColor values inside a map into
        // black, texts it always reads right.
        if (value.metaType() == QMetaType::fromType<QColor>())
            value = value.value<QColor>().name(QColor::HexArgb);
        else if (value.metaType() == QMetaType::fromType<TextStyle>())
            value = gadgetMap(TextStyle::staticMetaObject, value.constData());
        else if (value.metaType() == QMetaType::fromType<TextTheme>())
            value = gadgetMap(TextTheme::staticMetaObject, value.constData());
        // Keys are the Q_PROPERTY names, so a member missing from Q_PROPERTY never reaches QML.
        map.insert(QString::fromLatin1(prop.name()), value);
    }
    return map;
}
} // namespace

QVariantMap ThemeData::toVariantMap() const { return gadgetMap(staticMetaObject, this); }

// ---------------------------------------------------------------------------------------

namespace {

// Dark, and any value outside the enum, falls through to "dark".
QString modeToText(ThemeMode m)
{
    switch (m) {
    case ThemeMode::Light: return QStringLiteral("light");
    case ThemeMode::System: return QStringLiteral("system");
    case ThemeMode::Dark: break;
    }
    return QStringLiteral("dark");
}

// The match is exact and case-sensitive, so "Dark" gives no mode.
std::optional<ThemeMode> modeFromText(const QString& t)
{
    if (t == QLatin1String("light"))
        return ThemeMode::Light;
    if (t == QLatin1String("dark"))
        return ThemeMode::Dark;
    if (t == QLatin1String("system"))
        return ThemeMode::System;
    return std::nullopt;
}

// The record is {"themeMode": "dark", "defaultThemeMode": "dark"}.
std::optional<ThemeMode> readRecord(const PreferenceStore& prefs)
{
    const auto text = prefs.getString(QString::fromLatin1(ThemeLayer::recordKey));
    if (!text)
        return std::nullopt;
    const Json record = parseJson(*text);
    const auto mode = optString(record, "themeMode");
    // Only themeMode is read. A record without it, or with an unknown value, counts as no record.
    return mode ? modeFromText(*mode) : std::nullopt;
}

QString recordText(ThemeMode mode, ThemeMode defaultMode)
{
    Json record = Json::object();
    record["themeMode"] = ss(modeToText(mode));
    record["defaultThemeMode"] = ss(modeToText(defaultMode));
    return dumpJson(record);
}

} // namespace

ThemeLayer::ThemeLayer(std::shared_ptr<PreferenceStore> preferences, ThemeData light, ThemeData dark,
                       ThemeMode defaultMode, QObject* parent)
    : QObject(parent), m_preferences(std::move(preferences)), m_light(std::move(light)),
      m_dark(std::move(dark)), m_mode(defaultMode), m_alive(std::make_shared<bool>(true))
{
    std::optional<ThemeMode> stored;
    // Reading or parsing may throw; a failure is logged and construction goes on with defaultMode.
    try {
        stored = readRecord(*m_preferences);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ Mode de thème illisible: ") + errorText(e));
    }
    // A missing, unreadable or unknown record takes the else branch and is overwritten with
    // defaultMode.
    if (stored) {
        m_mode = *stored;
    } else {
        // First run: store the default mode (not awaited; the in-memory copy is immediate).
        [](std::shared_ptr<PreferenceStore> prefs, QString text) -> QCoro::Task<void> {
            // The store pointer and text are parameters taken by value, so the coroutine frame
            // holds its own copies. Nobody awaits the task, so a failure can only be logged.
            try {
                co_await prefs->setString(QString::fromLatin1(recordKey), text);
            } catch (const std::exception& e) {
                logLine(QStringLiteral("⚠️ Mode de thème non enregistré: ") + errorText(e));
            }
        }(m_preferences, recordText(defaultMode, defaultMode));
    }
}

ThemeLayer::~ThemeLayer() { *m_alive = false; }

// Unlike the constructor, this lets parse errors reach whoever awaits it.
QCoro::Task<std::optional<ThemeMode>> ThemeLayer::readStoredMode(std::shared_ptr<PreferenceStore> preferences)
{
    co_return readRecord(*preferences);
}

const ThemeData& ThemeLayer::theme() const
{
    switch (m_mode) {
    case ThemeMode::Light: return m_light;
    case ThemeMode::Dark: return m_dark;
    case ThemeMode::System: break;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // With no QGuiApplication, or with a Dark or Unknown scheme, the dark slot is chosen.
    if (qGuiApp && qGuiApp->styleHints()->colorScheme() == Qt::ColorScheme::Light)
        return m_light;
    return m_dark;
#else
    // Here the window colour's lightness decides: above 128 counts as light, e.g. a white window
    // (255) picks the light slot.
    if (qGuiApp && qGuiApp->palette().color(QPalette::Window).lightness() > 128)
        return m_light;
    return m_dark;
#endif
}

const ThemeData& ThemeLayer::darkTheme() const
{
    // In light mode this is the light slot, so darkTheme consumers follow the light colours too.
    if (m_mode == ThemeMode::Light)
        return theme();
    return m_dark;
}

QString ThemeLayer::modeName() const { return modeToText(m_mode); }

void ThemeLayer::setTheme(const ThemeData& light, const ThemeData& dark)
{
    m_light = light;
    m_dark = dark;
    emit themeChanged();
}

// The light slot is always lightTheme; an out-of-range index gives the default dark theme.
void ThemeLayer::setSelectedTheme(int index) { setTheme(AppTheme::lightTheme(), AppTheme::themeForIndex(index)); }

QCoro::Task<void> ThemeLayer::setMode(ThemeMode mode)
{
    // The in-memory mode and redraw come first, so the screen changes even if the write below
    // fails.
    m_mode = mode;
    emit themeChanged();
    // A local copy of the pointer keeps the store alive across the suspension.
    auto prefs = m_preferences;
    co_await prefs->setString(QString::fromLatin1(recordKey), recordText(mode, ThemeMode::Dark));
}

} // namespace kestrova
