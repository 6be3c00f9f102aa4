pragma Singleton
import QtQuick

// The current theme's values for every component (set by the application root from the
// theme layer). Defaults are the dark theme's. The theme's "onX" colours are named
// textOnX here: QML reads a property named onX as a signal handler.
QtObject {
    property var data: ({})

    function pick(name, fallback) { return data && data[name] !== undefined ? data[name] : fallback }

    readonly property color primary: pick("primary", "#4A6FFF")
    readonly property color textOnPrimary: pick("onPrimary", "#FFFFFF")
    readonly property color primaryContainer: pick("primaryContainer", "#4A6FFF")
    readonly property color secondary: pick("secondary", "#03DAC6")
    readonly property color textOnSecondary: pick("onSecondary", "#000000")
    readonly property color secondaryContainer: pick("secondaryContainer", "#03DAC6")
    readonly property color textOnSecondaryContainer: pick("onSecondaryContainer", "#000000")
    readonly property color error: pick("error", "#B00020")
    readonly property color textOnError: pick("onError", "#FFFFFF")
    // Readable forms of the brand colours (see the theme's derived colours): the primary
    // hue for text and text buttons, the primary hue behind white text, the error hue for
    // text (the error colour itself is for fills), the green behind white text, and the
    // keyboard focus ring in the accent hue.
    readonly property color primaryText: pick("primaryText", "#829CFF")
    readonly property color primaryFill: pick("primaryFill", "#4669F2")
    readonly property color errorText: pick("errorText", "#DB8B99")
    readonly property color successFill: pick("successFill", "#3A853D")
    readonly property color focusRing: pick("focusRing", "#4A6FFF")
    readonly property color noticeInset: pick("noticeInset", "#33000000")
    // Opacities of the error box and of the framed notice box over their surface.
    readonly property real errorBoxOpacity: 0.1
    readonly property real noticeBoxOpacity: 0.3
    readonly property color background: pick("background", "#121212")
    readonly property color textOnBackground: pick("onBackground", "#FFFFFF")
    readonly property color surface: pick("surface", "#1E1E1E")
    readonly property color textOnSurface: pick("onSurface", "#FFFFFF")
    readonly property color surfaceVariant: pick("surfaceVariant", "#2C2C2C")
    readonly property color textOnSurfaceVariant: pick("onSurfaceVariant", "#FFFFFF")
    readonly property color inputFill: pick("inputFill", "#2C2C2C")
    readonly property color appBarBackground: pick("appBarBackground", "#121212")
    readonly property color appBarForeground: pick("appBarForeground", "#FFFFFF")
    readonly property color cardColor: pick("cardColor", "#1E1E1E")
    readonly property int cardElevation: pick("cardElevation", 0)
    readonly property color divider: pick("divider", "#424242")
    readonly property bool dark: pick("dark", true)
    readonly property int buttonRadius: pick("buttonRadius", 8)
    readonly property int buttonPaddingH: pick("buttonPaddingH", 16)
    readonly property int buttonPaddingV: pick("buttonPaddingV", 12)
    readonly property int fieldRadius: pick("fieldRadius", 8)
    readonly property int fieldPaddingH: pick("fieldPaddingH", 16)
    readonly property int fieldPaddingV: pick("fieldPaddingV", 14)
    readonly property int cardRadius: pick("cardRadius", 12)

    readonly property string fontFamily: "Nunito"
    readonly property var text: pick("text", ({}))
    // A text style by name ("titleLarge", "bodyMedium", ...): {pixelSize, weight}.
    function style(name) {
        var s = text && text[name]
        return s ? s : ({ pixelSize: 14, weight: 400 })
    }

    // Fixed colours of the account screens.
    readonly property color success: "#4CAF50"
    readonly property color red: "#F44336"
    readonly property color red50: "#FFEBEE"
    readonly property color red200: "#EF9A9A"
    readonly property color red800: "#C62828"
}
