import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "../components"

// A dialog over the reader: a bold title, the content, and the actions at the bottom
// right. Counts as an unnamed route for the router while open. It takes the keyboard
// while open: Escape closes it, and no key reaches the reader behind it.
KDialog {
    id: dialog
    focus: true
    property string heading
    property string iconName
    property color iconColor: "#43A047"
    default property alias body: bodyColumn.data
    property alias actions: actionRow.data
    width: Math.min(parent ? parent.width - 48 : 480, 480)
    padding: 24
    topPadding: 20
    Material.background: "#2A2A2A"
    background: Rectangle {
        color: "#2A2A2A"
        radius: 12
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }

    header: Item {
        implicitHeight: headerColumn.implicitHeight + 24
        Column {
            id: headerColumn
            x: 24
            y: 20
            width: parent.width - 48
            spacing: 12
            Icon {
                visible: dialog.iconName !== ""
                name: dialog.iconName
                size: 40
                color: dialog.iconColor
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Text {
                width: parent.width
                text: dialog.heading
                color: "white"
                font.bold: true
                font.family: Theme.fontFamily
                font.pixelSize: 20
                wrapMode: Text.Wrap
                horizontalAlignment: dialog.iconName !== "" ? Text.AlignHCenter : Text.AlignLeft
            }
        }
    }
    contentItem: Column {
        id: bodyColumn
        spacing: 8
    }
    footer: Item {
        implicitHeight: actionRow.implicitHeight + 24
        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.top: parent.top
            spacing: 8
        }
    }
}
