import QtQuick

// Three dots bouncing one after the other in the accent colour (one cycle in 1.4 s).
Row {
    id: dots
    property color color: "#4A6FFF"
    property int size: 24
    property int cycleMs: 1400
    spacing: size / 3
    height: size * 2

    Repeater {
        model: 3
        Item {
            required property int index
            width: dots.size
            height: dots.height
            Rectangle {
                id: dot
                width: dots.size * 0.5
                height: width
                radius: width / 2
                color: dots.color
                anchors.horizontalCenter: parent.horizontalCenter
                y: parent.height - height
                SequentialAnimation on y {
                    running: dots.visible
                    loops: Animation.Infinite
                    PauseAnimation { duration: index * dots.cycleMs / 6 }
                    NumberAnimation {
                        from: dots.height - dot.height
                        to: dots.height - dot.height - dots.size * 0.8
                        duration: dots.cycleMs / 4
                        easing.type: Easing.OutQuad
                    }
                    NumberAnimation {
                        from: dots.height - dot.height - dots.size * 0.8
                        to: dots.height - dot.height
                        duration: dots.cycleMs / 4
                        easing.type: Easing.InQuad
                    }
                    PauseAnimation { duration: dots.cycleMs / 2 - index * dots.cycleMs / 6 }
                }
            }
        }
    }
}
