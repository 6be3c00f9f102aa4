import QtQuick

// The message bar at the bottom of the window: green for success, red for failures,
// the primary colour for plain notices ("primary"), shown for the given time (4 seconds
// by default). White text on every fill reads at 4.5:1 or more. Assistive technologies
// are told at once (alert role); while shown, the bar reserves its height in
// Notices.reservedBottom so that screens keep their controls out from under it.
Rectangle {
    id: bar
    property string kind: "success"
    property alias text: label.text
    readonly property real reservedHeight: visible ? height + anchors.bottomMargin + 8 : 0
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    // Above a bar of controls along the bottom edge, never over its buttons.
    anchors.bottomMargin: 16 + Notices.bottomInset
    width: Math.min(parent.width - 32, Math.max(label.implicitWidth + 32, 344))
    height: label.implicitHeight + 28
    radius: 4
    color: kind === "error" ? Theme.error : kind === "primary" ? Theme.primaryFill
         : kind === "info" ? "#323232" : Theme.successFill // "info": plain news
    visible: false
    z: 1000
    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text

    onReservedHeightChanged: Notices.reservedBottom = reservedHeight
    Component.onDestruction: Notices.reservedBottom = 0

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
        Accessible.ignored: true
    }
    Timer {
        id: timer
        onTriggered: bar.visible = false
    }
}
