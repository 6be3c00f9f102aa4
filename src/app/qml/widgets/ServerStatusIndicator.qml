import QtQuick
import Kestrova 1.0
import "../components"

// A coloured dot and a word telling whether the service answers.
Row {
    id: indicator
    objectName: "serverStatusIndicator"
    property var registry: null
    spacing: 4

    ServerStatusState { id: status; registry: indicator.registry }

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 8
        height: 8
        radius: 4
        color: status.dotColor
    }
    Text {
        objectName: "serverStatusText"
        anchors.verticalCenter: parent.verticalCenter
        text: status.text
        color: Theme.appBarForeground
        opacity: 0.7
        font.family: Theme.fontFamily
        font.pixelSize: 12
    }
}
