import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "components"

// The loading window: on black, the logo (or a white image icon), a circular progress
// indicator and the status text in large bold white letters.
Rectangle {
    id: root
    objectName: "loadingApp"
    property string text
    color: "black"

    Column {
        anchors.centerIn: parent
        spacing: 24
        Item {
            width: 150
            height: 150
            anchors.horizontalCenter: parent.horizontalCenter
            Image {
                id: logo
                anchors.fill: parent
                source: "qrc:/assets/images/kestrova_logo.png"
                fillMode: Image.PreserveAspectFit
                visible: status !== Image.Error
            }
            Icon {
                anchors.centerIn: parent
                visible: logo.status === Image.Error
                name: "image"
                size: 150
                color: "white"
            }
        }
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: true
            Material.accent: "#4A6FFF"
        }
        Text {
            objectName: "loadingText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.text
            color: "white"
            font.family: "Nunito"
            font.pixelSize: 22
            font.bold: true
        }
    }
}
