import QtQuick
import "../components"

// The pull-to-refresh indicator: a circle whose arc (stroke 2.5) grows with the pull and
// turns while the refresh runs.
Rectangle {
    id: root
    property real progress: 0   // 0 to 1 while pulling
    property bool running: false
    width: 40
    height: 40
    radius: 20
    color: Theme.surface
    border.color: Qt.rgba(0, 0, 0, 0.2)
    border.width: 1
    visible: progress > 0 || running

    Canvas {
        id: arc
        anchors.fill: parent
        anchors.margins: 9
        property real sweep: root.running ? 0.75 : Math.min(1, root.progress) * 0.85
        onSweepChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = 2.5
            ctx.strokeStyle = Theme.primary
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, width / 2 - 1.5, -Math.PI / 2, -Math.PI / 2 + sweep * 2 * Math.PI, false)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            running: root.running
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
