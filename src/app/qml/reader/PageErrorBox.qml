import QtQuick
import QtQuick.Controls
import "../components"

// A page whose image failed: a dark grey box 300 pixels tall with the error and
// "Réessayer", which starts that page's download again.
Rectangle {
    id: box
    property string text
    property int page: 0
    signal retry()
    objectName: "pageErrorBox_" + page
    color: "#303030"

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 520)
        spacing: 12
        Icon {
            name: "error"
            size: 40
            color: "#E53935"
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Text {
            width: parent.width
            text: box.text
            color: Qt.rgba(1, 1, 1, 0.7)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }
        KButton {
            objectName: "pageRetryButton_" + box.page
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Réessayer"
            iconName: "refresh"
            onClicked: box.retry()
        }
    }
}
