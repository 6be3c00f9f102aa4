import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "../components"

// A confirmation or input dialog of the library pages: a rounded surface over a dimmed
// window, a bold title (with an optional leading icon), a body, and its actions at the
// bottom right. A click outside closes it.
KDialog {
    id: dialog
    property string heading
    property string headingIcon
    property color headingIconColor: Theme.textOnSurface
    default property alias actions: actionRow.data
    property alias body: bodyHolder.data
    parent: Overlay.overlay
    width: Math.min(440, (parent ? parent.width : 440) - 32)
    padding: 24
    topPadding: 8
    bottomPadding: 8
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Material.background: Theme.surface
    Material.foreground: Theme.textOnSurface
    font.family: Theme.fontFamily

    background: Rectangle {
        radius: 16
        color: Theme.surface
        border.width: Theme.dark ? 1 : 0
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
    Overlay.modal: Rectangle { color: "#99000000" }

    header: Row {
        leftPadding: 24
        rightPadding: 24
        topPadding: 22
        bottomPadding: 8
        spacing: 12
        Icon {
            visible: dialog.headingIcon !== ""
            anchors.verticalCenter: parent.verticalCenter
            name: dialog.headingIcon
            color: dialog.headingIconColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: dialog.width - 48 - (dialog.headingIcon !== "" ? 36 : 0)
            text: dialog.heading
            wrapMode: Text.WordWrap
            color: Theme.textOnSurface
            font.family: Theme.fontFamily
            font.pixelSize: 20
            font.bold: true
        }
    }
    contentItem: Item {
        id: bodyHolder
        implicitHeight: childrenRect.height
        implicitWidth: dialog.availableWidth
    }
    footer: Item {
        implicitHeight: actionRow.implicitHeight + 24
        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.top: parent.top
            anchors.topMargin: 4
            spacing: 8
        }
    }
}
