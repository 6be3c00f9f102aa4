import QtQuick

// The message bar at the bottom of the window: green for success, red for failures,
// the primary colour for plain notices ("primary"), shown for the given time (4 seconds
// by default).
Rectangle {
    id: bar
    property string kind: "success"
    property alias text: label.text
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 16
    width: Math.min(parent.width - 32, Math.max(label.implicitWidth + 32, 344))
    height: label.implicitHeight + 28
    radius: 4
    color: kind === "error" ? Theme.red : kind === "primary" ? Theme.primary
         : kind === "info" ? "#323232" : Theme.success // "info": plain news
    visible: false
    z: 1000

    function show(message, messageKind, durationMs) {
        label.text = message
        kind = messageKind || "success"
        timer.interval = durationMs > 0 ? durationMs : 4000
        visible = true
        timer.restart()
    }

    Text {
        id: label
        objectName: "messageBarText"
        anchors.verticalCenter: parent.verticalCenter
        x: 16
        width: parent.width - 32
        color: "white"
        wrapMode: Text.WordWrap
        font.family: Theme.fontFamily
        font.pixelSize: 14
    }
    Timer {
        id: timer
        onTriggered: bar.visible = false
    }
}
