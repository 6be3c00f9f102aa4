import QtQuick
import "../components"

// The whole screen when a chapter failed to load: the error and "Réessayer".
Item {
    id: view
    objectName: "readerErrorView"
    property string text
    signal retry()
    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 560)
        spacing: 16
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "error"
            size: 56
            color: "#E53935"
        }
        Text {
            objectName: "readerErrorText"
            width: parent.width
            text: view.text
            color: "white"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 16
        }
        KButton {
            objectName: "readerRetryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Réessayer"
            iconName: "refresh"
            onClicked: view.retry()
        }
    }
}
