import QtQuick
import QtQuick.Shapes

// A circular progress indicator: a thin accent arc on a dark grey track, showing
// `value` (0..1) when it is known, spinning without a value otherwise.
Item {
    id: ring
    property real value: -1 // below 0: unknown
    property color color: "#4A6FFF"
    property color trackColor: "#424242"
    property real stroke: 3
    property int turnMs: 1200
    readonly property bool determinate: value >= 0
    implicitWidth: 50
    implicitHeight: 50

    Shape {
        id: shape
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeColor: ring.trackColor
            strokeWidth: ring.stroke
            fillColor: "transparent"
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: ring.width / 2 - ring.stroke
                radiusY: ring.height / 2 - ring.stroke
                startAngle: 0
                sweepAngle: 360
            }
        }
        ShapePath {
            strokeColor: ring.color
            strokeWidth: ring.stroke
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: ring.width / 2 - ring.stroke
                radiusY: ring.height / 2 - ring.stroke
                startAngle: -90
                sweepAngle: ring.determinate ? 360 * Math.min(1, ring.value) : 90
            }
        }
        RotationAnimator on rotation {
            running: !ring.determinate && ring.visible
            from: 0
            to: 360
            duration: ring.turnMs
            loops: Animation.Infinite
        }
    }
}
