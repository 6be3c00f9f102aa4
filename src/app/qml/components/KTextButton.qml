import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A flat text button in the primary colour (its readable tint), label not upper-cased.
// Reached with Tab, pressed with Space, Enter or Return; shows the focus ring then.
Button {
    id: control
    property int pixelSize: 14
    property bool bold: false
    property color ink: Theme.primaryText
    flat: true
    font.family: Theme.fontFamily
    font.pixelSize: pixelSize
    font.bold: bold
    font.capitalization: Font.MixedCase
    Accessible.name: text
    Keys.onReturnPressed: (event) => { if (control.enabled) control.clicked(); event.accepted = true }
    Keys.onEnterPressed: (event) => { if (control.enabled) control.clicked(); event.accepted = true }
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? control.ink : Qt.rgba(control.ink.r, control.ink.g, control.ink.b, 0.4)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }
    FocusRing {
        shown: control.visualFocus
        targetRadius: 4
        gap: 0
    }
}
