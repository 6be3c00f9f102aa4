import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The full-width raised button: flat (no elevation), radius 8, padding 16 x 12, label
// not upper-cased; shows a small white spinning circle instead of its text when busy.
// Reached with Tab, pressed with Space, Enter or Return; shows the focus ring then.
Button {
    id: control
    property bool busy: false
    property string iconName: "" // a Material icon before the label
    property color fill: Theme.primaryFill
    property color ink: Theme.textOnPrimary
    enabled: !busy
    font.family: Theme.fontFamily
    font.pixelSize: Theme.style("labelLarge").pixelSize
    font.weight: Theme.style("labelLarge").weight
    font.capitalization: Font.MixedCase
    leftPadding: Theme.buttonPaddingH
    rightPadding: Theme.buttonPaddingH
    topPadding: Theme.buttonPaddingV
    bottomPadding: Theme.buttonPaddingV
    Material.elevation: 0
    Accessible.name: text
    Accessible.description: busy ? "En cours…" : ""
    Keys.onReturnPressed: (event) => { if (control.enabled) control.clicked(); event.accepted = true }
    Keys.onEnterPressed: (event) => { if (control.enabled) control.clicked(); event.accepted = true }
    contentItem: Item {
        implicitWidth: labelRow.implicitWidth
        implicitHeight: Math.max(labelRow.implicitHeight, 20)
        Row {
            id: labelRow
            anchors.centerIn: parent
            visible: !control.busy
            spacing: 8
            Icon {
                visible: control.iconName !== ""
                name: control.iconName
                size: 18
                color: label.color
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: label
                text: control.text
                font: control.font
                color: control.enabled ? control.ink : Qt.rgba(control.ink.r, control.ink.g, control.ink.b, 0.5)
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
            }
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: control.busy
            running: control.busy
            width: 20
            height: 20
            padding: 0
            Material.accent: "white"
            Accessible.ignored: true
        }
    }
    background: Rectangle {
        implicitHeight: 44
        radius: Theme.buttonRadius
        color: control.enabled ? control.fill : Qt.rgba(control.fill.r, control.fill.g, control.fill.b, 0.4)
        opacity: control.down ? 0.85 : 1
    }
    FocusRing {
        shown: control.visualFocus
        targetRadius: Theme.buttonRadius
    }
}
