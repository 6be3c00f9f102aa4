import QtQuick
import "../components"

// One card of the theme carousel: the theme's base colour with two decorative shapes, its
// title, its subtitle and a sparkle.
Item {
    id: root
    property string title
    property string subtitle
    property color base
    property color largeShape
    property color smallShape
    property color pageColor: Theme.cardColor // what the card sits on, for its corners

    // Soft shadow below.
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 4
        anchors.bottomMargin: -4
        anchors.leftMargin: 2
        anchors.rightMargin: 2
        radius: 16
        color: "#40000000"
    }
    Rectangle {
        id: body
        anchors.fill: parent
        radius: 16
        color: root.base
        clip: true
        Rectangle {
            width: 100
            height: 100
            radius: 50
            x: parent.width - 70
            y: parent.height - 70
            color: root.largeShape
            opacity: 0.5
        }
        Rectangle {
            width: 60
            height: 60
            radius: 30
            x: -20
            y: -20
            color: root.smallShape
            opacity: 0.5
        }
        RoundedCorners {
            color: root.pageColor
            radius: 16
        }
    }
    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        spacing: 6
        Text {
            width: parent.width
            text: root.title
            elide: Text.ElideRight
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: 20
            font.bold: true
        }
        Text {
            width: parent.width
            text: root.subtitle
            elide: Text.ElideRight
            color: "white"
            opacity: 0.8
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }
    }
    Icon {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 14
        name: "auto_awesome"
        size: 20
        color: "white"
        opacity: 0.8
    }
}
