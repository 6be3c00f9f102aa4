import QtQuick
import QtQuick.Controls
import "../components"

// The vertical (webtoon) reader: every page one under the other, between two spacers a
// tenth of the window high. Only the items near the view exist (the display model keeps
// about two window heights prepared each side). The list reports its offset to the
// scroll controller and moves when asked; wheel and keys go to the reader state. Under a
// width limit the display places the items in a centred strip, the background beside it.
Item {
    id: root
    objectName: "verticalReader"
    property var reader
    // The reading surface: a stop of the Tab order where the reader's keys act (they go
    // up to the screen), read out as the page shown.
    activeFocusOnTab: true
    Accessible.role: Accessible.List
    Accessible.name: reader ? "Page " + (reader.currentPage + 1) + " sur " + reader.totalPages : ""
    FocusRing {
        shown: root.activeFocus
        targetRadius: 0
        gap: -3
        z: 2000
    }
    readonly property var display: reader ? reader.display : null
    readonly property var scroll: display ? display.scroll : null

    Flickable {
        id: flick
        objectName: "readerFlick"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: root.scroll ? root.scroll.contentHeight : 0
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: root.reader && root.reader.stopsAtEnds ? Flickable.StopAtBounds
                                                              : Flickable.DragAndOvershootBounds
        maximumFlickVelocity: 6000
        flickDeceleration: 2500
        onContentYChanged: if (root.scroll) root.scroll.report(contentY, height)
        onHeightChanged: if (root.scroll) root.scroll.report(contentY, height)
        onMovementEnded: if (root.scroll) root.scroll.animationFinished()

        Repeater {
            model: root.display ? root.display.verticalItems : null
            delegate: PageItem { display: root.display }
        }

        ScrollBar.vertical: ScrollBar {
            id: bar
            objectName: "readerScrollBar"
            policy: ScrollBar.AlwaysOn
            interactive: true
            width: root.reader ? root.reader.scrollbarThickness : 8
            padding: 0
            contentItem: Rectangle {
                implicitWidth: bar.width
                radius: width / 2
                color: Qt.rgba(1, 1, 1, bar.pressed ? 0.7 : 0.45)
            }
            background: Rectangle { color: "transparent" }
        }
    }

    NumberAnimation {
        id: glide
        target: flick
        property: "contentY"
        duration: 160
        easing.type: Easing.OutCubic
        onStopped: if (root.scroll) root.scroll.animationFinished()
    }

    Connections {
        target: root.scroll
        function onJumpRequested(offset) {
            glide.stop()
            flick.cancelFlick()
            flick.contentY = offset
        }
        function onScrollRequested(target, animated) {
            flick.cancelFlick()
            glide.stop()
            glide.from = flick.contentY
            glide.to = target
            glide.start()
        }
    }

    // Wheel and touchpad: the reader decides how far (a wheel glides, a touchpad follows).
    MouseArea {
        anchors.fill: parent
        anchors.rightMargin: bar.width
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => {
            wheel.accepted = root.reader ? root.reader.handleWheel(wheel.angleDelta.y, wheel.pixelDelta.y,
                                                                 wheel.modifiers, wheel.x, wheel.y) : false
        }
    }

    Component.onCompleted: if (scroll) { scroll.attach(); scroll.report(flick.contentY, flick.height) }
    Component.onDestruction: if (scroll) scroll.detach()
}
