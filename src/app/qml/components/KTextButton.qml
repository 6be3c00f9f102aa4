import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A flat text button in the primary colour, label not upper-cased.
Button {
    id: control
    property int pixelSize: 14
    property bool bold: false
    property color ink: Theme.primary
    flat: true
    font.family: Theme.fontFamily
    font.pixelSize: pixelSize
    font.bold: bold
    font.capitalization: Font.MixedCase
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? control.ink : Qt.rgba(control.ink.r, control.ink.g, control.ink.b, 0.4)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
