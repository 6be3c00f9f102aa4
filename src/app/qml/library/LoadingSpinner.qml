import QtQuick
import "../components"

// The pages' loading indicator: a spinning arc, 50 pixels, one turn every 1200 ms.
Item {
    id: root
    property color color: Theme.primary
    property int size: 50
    width: size
    height: size
    onColorChanged: canvas.requestPaint()
    Canvas {
        id: canvas
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = 4
            ctx.lineCap = "round"
            ctx.strokeStyle = root.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, width / 2 - 3, 0, Math.PI * 1.5, false)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            running: root.visible
            from: 0
            to: 360
            duration: 1200
            loops: Animation.Infinite
        }
    }
}
