import QtQuick
import QtQuick.Controls
import "../components"

// A button of the reader's navigation bar: white when enabled, white at 38 % when not
// (and then it does nothing). The tooltip names the action and its shortcut.
ToolButton {
    id: button
    property string iconName
    property string tip
    property string shortcutText
    property bool active: true
    signal activated()
    implicitWidth: 44
    implicitHeight: 44
    // Reached with Tab (the reader's keys still work from it: it leaves them to the
    // screen), pressed with Space, Enter or Return. A click does not take the focus, so
    // Space after a click still turns the page.
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: tip
    Accessible.description: active ? "" : "Indisponible"
    Keys.onReturnPressed: (event) => { if (active) activated(); event.accepted = true }
    Keys.onEnterPressed: (event) => { if (active) activated(); event.accepted = true }
    FocusRing {
        shown: button.visualFocus
        targetRadius: width / 2
        gap: -2
    }
    contentItem: Icon {
        name: button.iconName
        size: 26
        color: Qt.rgba(1, 1, 1, button.active ? 1 : 0.38)
    }
    onClicked: if (active) activated()
    ToolTip.visible: hovered && tip !== ""
    ToolTip.delay: 500
    ToolTip.text: shortcutText !== "" ? tip + "\nRaccourci : " + shortcutText : tip
}
