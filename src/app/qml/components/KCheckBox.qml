import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A check box with its words beside it: one control, so the words are its accessible
// name, a click on them ticks it, and Space, Enter or Return toggle it from the keyboard.
// Shows the focus ring while it has the keyboard focus.
CheckBox {
    id: control
    property int pixelSize: 14
    property color ink: Theme.textOnBackground
    font.family: Theme.fontFamily
    font.pixelSize: pixelSize
    Material.accent: Theme.focusRing
    Accessible.name: text
    Keys.onReturnPressed: (event) => { control.toggle(); control.toggled(); event.accepted = true }
    Keys.onEnterPressed: (event) => { control.toggle(); control.toggled(); event.accepted = true }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: control.ink
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
    }
    FocusRing {
        shown: control.visualFocus
        targetRadius: 4
        gap: -4
    }
}
