import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A button that shows only an icon: its words (`label`) are both its tooltip and its
// accessible name. Reached with Tab, pressed with Space, Enter or Return; shows the focus
// ring then.
ToolButton {
    id: control
    property string iconName
    property string label
    property color iconColor: Theme.textOnSurface
    property int iconSize: 24
    // The ring's colour: the accent, or the text colour on a bar filled with the accent.
    property color focusRingColor: Theme.focusRing
    focusPolicy: Qt.StrongFocus
    contentItem: Icon {
        name: control.iconName
        size: control.iconSize
        color: control.iconColor
        opacity: control.enabled ? 1 : 0.4
    }
    Accessible.role: Accessible.Button
    Accessible.name: label
    ToolTip.visible: hovered && label !== ""
    ToolTip.text: label
    ToolTip.delay: 600
    Keys.onReturnPressed: (event) => { if (control.enabled) control.clicked(); event.accepted = true }
    Keys.onEnterPressed: (event) => { if (control.enabled) control.clicked(); event.accepted = true }
    FocusRing {
        shown: control.visualFocus
        targetRadius: Math.min(control.width, control.height) / 2
        gap: -2
        border.color: control.focusRingColor
    }
}
