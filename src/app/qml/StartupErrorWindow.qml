import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "components"

// The start-up error window (and the fallback window): dark theme with red as primary,
// a large red error icon, the title in bold, the message and a red "Réessayer".
Rectangle {
    id: root
    objectName: "startupErrorWindow"
    property string title
    property string message
    signal retry()
    color: "#303030"
    Material.theme: Material.Dark
    Material.accent: Material.Red
    Material.primary: Material.Red

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 560)
        spacing: 16
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "error_outline"
            size: 80
            color: "#F44336"
        }
        Text {
            objectName: "errorTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.title
            color: "white"
            font.family: "Nunito"
            font.pixelSize: 22
            font.bold: true
        }
        Text {
            objectName: "errorMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: root.message
            color: "#E0E0E0"
            font.family: "Nunito"
            font.pixelSize: 16
        }
        KButton {
            objectName: "retryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Réessayer"
            fill: "#F44336"
            ink: "white"
            onClicked: root.retry()
        }
    }
}
