import QtQuick

// Rounds the corners of what lies below it by painting the outside of each corner in
// `color` (the colour the card sits on).
Canvas {
    id: corners
    property color color: "black"
    property real radius: 8
    property bool roundTop: true
    property bool roundBottom: true
    anchors.fill: parent
    onColorChanged: requestPaint()
    onRadiusChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.fillStyle = corners.color
        const r = Math.min(radius, width / 2, height / 2)
        function corner(x, y, cx, cy, a0) {
            ctx.beginPath()
            ctx.moveTo(x, y)
            ctx.arc(cx, cy, r, a0, a0 + Math.PI / 2, false)
            ctx.closePath()
            ctx.fill()
        }
        if (roundTop) {
            corner(0, 0, r, r, Math.PI)
            corner(width, 0, width - r, r, -Math.PI / 2)
        }
        if (roundBottom) {
            corner(width, height, width - r, height - r, 0)
            corner(0, height, r, height - r, Math.PI / 2)
        }
    }
}
