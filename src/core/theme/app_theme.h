#pragma once
// The six colour themes of the application (one light theme, five selectable dark ones),
// the shared shape settings and the Nunito text styles, plus the theme layer that holds
// the light/dark slots and the persisted light/dark mode.
#include "platform/preferences.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>

namespace kestrova {

// One text style of the shared text theme.
struct TextStyle {
    Q_GADGET
    Q_PROPERTY(QString family MEMBER family)
    Q_PROPERTY(int pixelSize MEMBER pixelSize)
    Q_PROPERTY(int weight MEMBER weight)
public:
    QString family;
    int pixelSize = 14;
    int weight = 400;
    bool operator==(const TextStyle&) const = default;
};

// The text styles all six themes share (`_textTheme`): Nunito for every style.
struct TextTheme {
    Q_GADGET
    Q_PROPERTY(QString family MEMBER family)
    Q_PROPERTY(kestrova::TextStyle headlineSmall MEMBER headlineSmall)
    Q_PROPERTY(kestrova::TextStyle headlineLarge MEMBER headlineLarge)
    Q_PROPERTY(kestrova::TextStyle titleLarge MEMBER titleLarge)
    Q_PROPERTY(kestrova::TextStyle titleMedium MEMBER titleMedium)
    Q_PROPERTY(kestrova::TextStyle titleSmall MEMBER titleSmall)
    Q_PROPERTY(kestrova::TextStyle bodyLarge MEMBER bodyLarge)
    Q_PROPERTY(kestrova::TextStyle bodyMedium MEMBER bodyMedium)
    Q_PROPERTY(kestrova::TextStyle bodySmall MEMBER bodySmall)
    Q_PROPERTY(kestrova::TextStyle labelLarge MEMBER labelLarge)
public:
    QString family;
    TextStyle headlineLarge, headlineSmall, titleLarge, titleMedium, titleSmall, bodyLarge, bodyMedium,
        bodySmall, labelLarge;
    bool operator==(const TextTheme&) const = default;
};

// One theme: its colours and the settings common to all themes.
struct ThemeData {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(bool dark MEMBER dark)
    Q_PROPERTY(QColor primary MEMBER primary)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer)
    Q_PROPERTY(QColor secondary MEMBER secondary)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer)
    Q_PROPERTY(QColor error MEMBER error)
    Q_PROPERTY(QColor onError MEMBER onError)
    Q_PROPERTY(QColor primaryText MEMBER primaryText)
    Q_PROPERTY(QColor primaryFill MEMBER primaryFill)
    Q_PROPERTY(QColor errorText MEMBER errorText)
    Q_PROPERTY(QColor successFill MEMBER successFill)
    Q_PROPERTY(QColor focusRing MEMBER focusRing)
    Q_PROPERTY(QColor noticeInset MEMBER noticeInset)
    Q_PROPERTY(QColor background MEMBER background)
    Q_PROPERTY(QColor onBackground MEMBER onBackground)
    Q_PROPERTY(QColor surface MEMBER surface)
    Q_PROPERTY(QColor onSurface MEMBER onSurface)
    Q_PROPERTY(QColor surfaceVariant MEMBER surfaceVariant)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant)
    Q_PROPERTY(QColor inputFill MEMBER inputFill)
    Q_PROPERTY(QColor appBarBackground MEMBER appBarBackground)
    Q_PROPERTY(QColor appBarForeground MEMBER appBarForeground)
    Q_PROPERTY(QColor cardColor MEMBER cardColor)
    Q_PROPERTY(int cardElevation MEMBER cardElevation)
    Q_PROPERTY(QColor divider MEMBER divider)
    Q_PROPERTY(int dividerThickness MEMBER dividerThickness)
    Q_PROPERTY(int buttonElevation MEMBER buttonElevation)
    Q_PROPERTY(int buttonPaddingH MEMBER buttonPaddingH)
    Q_PROPERTY(int buttonPaddingV MEMBER buttonPaddingV)
    Q_PROPERTY(int buttonRadius MEMBER buttonRadius)
    Q_PROPERTY(int fieldRadius MEMBER fieldRadius)
    Q_PROPERTY(int fieldPaddingH MEMBER fieldPaddingH)
    Q_PROPERTY(int fieldPaddingV MEMBER fieldPaddingV)
    Q_PROPERTY(bool fieldFilled MEMBER fieldFilled)
    Q_PROPERTY(bool fieldBorder MEMBER fieldBorder)
    Q_PROPERTY(int cardRadius MEMBER cardRadius)
    Q_PROPERTY(int appBarElevation MEMBER appBarElevation)
    Q_PROPERTY(bool appBarCenterTitle MEMBER appBarCenterTitle)
    Q_PROPERTY(kestrova::TextTheme text MEMBER text)
public:
    QString name; // "sombre", "gris", ... ("" for the light theme)
    bool dark = true;
    QColor primary, onPrimary, primaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor error, onError;
    // Derived so that what they draw stays readable on this theme (WCAG 2.1 AA):
    // primaryText: the primary hue for text and text buttons on the window, the cards and
    //   the primary-container box (4.5:1);
    // primaryFill: the primary hue behind onPrimary text (buttons, app bars, step marks);
    // errorText: the error hue for text on the window, the cards, the error box and the
    //   primary-container box (4.5:1); `error` itself stays the fill colour;
    // successFill: the green behind white text and icons (message bars, success discs);
    // focusRing: the accent (primary) hue for the keyboard focus ring, 3:1 on the window,
    //   the cards and the text-field fill.
    QColor primaryText, primaryFill, errorText, successFill, focusRing;
    // The translucent inset inside the notice box that holds the recovery identifier:
    // darker on the dark themes, lighter on the light one.
    QColor noticeInset;
    QColor background, onBackground; // window background
    QColor surface, onSurface;
    QColor surfaceVariant, onSurfaceVariant;
    QColor inputFill;
    QColor appBarBackground, appBarForeground;
    QColor cardColor;
    int cardElevation = 0;
    QColor divider;
    int dividerThickness = 1;
    int buttonElevation = 0;
    int buttonPaddingH = 16;
    int buttonPaddingV = 12;
    int buttonRadius = 8;
    int fieldRadius = 8;
    int fieldPaddingH = 16;
    int fieldPaddingV = 14;
    bool fieldFilled = true;
    bool fieldBorder = false;
    int cardRadius = 12;
    int appBarElevation = 0;
    bool appBarCenterTitle = false;
    TextTheme text;
    bool operator==(const ThemeData&) const = default;

    // Every property by name (text styles as nested maps), for QML bindings.
    QVariantMap toVariantMap() const;
};

class AppTheme {
public:
    // Opacities of the boxes drawn in the brand colours over a surface: the error box
    // (error colour) and the framed notice box (primary container).
    static constexpr double kErrorBoxOpacity = 0.1;
    static constexpr double kNoticeBoxOpacity = 0.3;

    // Each built on first use and then shared.
    static const ThemeData& lightTheme();
    static const ThemeData& darkTheme();
    static const ThemeData& greenTheme();
    static const ThemeData& purpleTheme();
    static const ThemeData& blueTheme();
    static const ThemeData& greyTheme();
    static const TextTheme& _textTheme();

    // Index 0 sombre, 1 gris, 2 bleu, 3 violet, 4 vert; any other index gives darkTheme.
    static const ThemeData& themeForIndex(qint64 index);
    // The theme's French name, or an empty text for an index outside 0 to 4.
    static QString themeName(qint64 index);

    // Adds the bundled Nunito faces found under `fontDir` (a folder or a ":/..." resource
    // path) to the application's fonts. Returns how many were added.
    static int registerFonts(const QString& fontDir);
};

// The light/dark mode kept by the theme layer.
enum class ThemeMode { Light, Dark, System };

// The theme layer at the application root: a light slot, a dark slot and a mode kept in
// the preference store under its own record ("theme_layer", a JSON text).
class ThemeLayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant theme READ themeValue NOTIFY themeChanged)
    Q_PROPERTY(QVariant darkTheme READ darkThemeValue NOTIFY themeChanged)
    Q_PROPERTY(QString mode READ modeName NOTIFY themeChanged)

public:
    static constexpr const char* recordKey = "theme_layer";

    // Fills both slots and reads the stored mode; on a first run stores `defaultMode`.
    ThemeLayer(std::shared_ptr<PreferenceStore> preferences, ThemeData light, ThemeData dark,
               ThemeMode defaultMode = ThemeMode::Dark, QObject* parent = nullptr);
    ~ThemeLayer() override;

    // Reads the stored mode (nothing when none was stored yet).
    static QCoro::Task<std::optional<ThemeMode>> readStoredMode(std::shared_ptr<PreferenceStore> preferences);

    // Light slot in light mode, dark slot in dark mode, per the system's colour scheme otherwise.
    const ThemeData& theme() const;
    // The current theme in light mode, the dark slot otherwise.
    const ThemeData& darkTheme() const;
    ThemeMode mode() const { return m_mode; }
    QString modeName() const;
    const ThemeData& lightSlot() const { return m_light; }
    const ThemeData& darkSlot() const { return m_dark; }

    QVariant themeValue() const { return theme().toVariantMap(); }
    QVariant darkThemeValue() const { return darkTheme().toVariantMap(); }

    // Replaces both slots and redraws.
    void setTheme(const ThemeData& light, const ThemeData& dark);
    // The settings screen's way in: light slot lightTheme, dark slot the selected theme.
    Q_INVOKABLE void setSelectedTheme(int index);
    QCoro::Task<void> setMode(ThemeMode mode);

signals:
    void themeChanged();

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    ThemeData m_light;
    ThemeData m_dark;
    ThemeMode m_mode;
    std::shared_ptr<bool> m_alive;
};

} // namespace kestrova

Q_DECLARE_METATYPE(kestrova::TextStyle)
Q_DECLARE_METATYPE(kestrova::TextTheme)
Q_DECLARE_METATYPE(kestrova::ThemeData)
