import QtQuick
import "../components"

// The download mark of a card: a download icon and how many chapters of the work are
// downloaded, on a dark rounded label. Hidden when nothing is downloaded. The card's own
// accessible name says it in words, so the mark itself is not read out.
Rectangle {
    id: mark
    objectName: "downloadMark"
    property int count: 0
    visible: count > 0
    width: row.implicitWidth + 10
    height: row.implicitHeight + 6
    radius: 6
    color: Qt.rgba(0, 0, 0, 0.7)
    Accessible.ignored: true

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 3
        Icon {
            name: "download_done"
            size: 12
            color: "white"
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "downloadMarkCount"
            text: mark.count
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: 10
            font.bold: true
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
