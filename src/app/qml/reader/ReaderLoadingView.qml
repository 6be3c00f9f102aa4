import QtQuick
import "../components"

// The whole screen while a chapter loads: a spinning circle in the accent colour and
// "Chargement du chapitre N...".
Item {
    id: view
    objectName: "readerLoadingView"
    property string text
    Column {
        anchors.centerIn: parent
        spacing: 20
        ProgressRing {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 50
            height: 50
            trackColor: "transparent"
            turnMs: 1200
        }
        Text {
            objectName: "readerLoadingText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: view.text
            color: Qt.rgba(1, 1, 1, 0.7)
            font.family: Theme.fontFamily
            font.pixelSize: 16
        }
    }
}
