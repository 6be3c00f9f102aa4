import QtQuick
import QtQuick.Controls
import "../components"

// The paged reader: the current page alone, or its double-page spread (the display
// places each page in the box), centred, zoomable (pinch, Ctrl + wheel, Ctrl + "+"/"-"/"0")
// within the fit mode's limits and pannable when larger than the window. A horizontal
// swipe or a click on the left or right third turns the page (or the spread).
Item {
    id: root
    objectName: "horizontalReader"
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
    clip: true

    Flickable {
        id: flick
        objectName: "pageFlick"
        anchors.fill: parent
        contentWidth: root.display ? root.display.pageContentWidth : width
        contentHeight: root.display ? root.display.pageContentHeight : height
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: root.display && root.display.pageWiderThanView ? Flickable.HorizontalAndVerticalFlick
                                                                            : Flickable.VerticalFlick
        onContentXChanged: if (root.display) root.display.setPageViewport(contentX, contentY)
        onContentYChanged: if (root.display) root.display.setPageViewport(contentX, contentY)

        Item {
            id: pageItem
            objectName: "pagedPage"
            x: root.display ? root.display.pageX : 0
            y: root.display ? root.display.pageY : 0
            width: root.display ? root.display.pageWidth : 0
            height: root.display ? root.display.pageHeight : 0
            scale: root.display ? root.display.zoom : 1
            transformOrigin: Item.TopLeft

            Rectangle { anchors.fill: parent; color: "black" }
            Repeater {
                model: root.display ? root.display.pageItems : null
                delegate: PageItem { display: root.display; paged: true }
            }

            // Swipes turn the page (the direction rule is the reader's).
            DragHandler {
                id: swipe
                target: null
                yAxis.enabled: false
                enabled: root.display ? !root.display.pageWiderThanView : false
                onActiveChanged: {
                    if (!active && root.reader)
                        root.reader.horizontalDragEnded(centroid.velocity.x, true)
                }
            }
            TapHandler {
                onTapped: (eventPoint) => {
                    if (root.reader)
                        root.reader.pageClicked(root.mapFromItem(null, eventPoint.scenePosition).x, root.width)
                }
            }
        }
    }

    Connections {
        target: root.display
        function onPageViewportRequested(x, y) {
            flick.cancelFlick()
            flick.contentX = x
            flick.contentY = y
        }
    }

    PinchHandler {
        id: pinch
        target: null
        property real lastScale: 1
        onActiveChanged: {
            lastScale = 1
            if (!active && root.display)
                root.display.endZoomGesture()
        }
        onActiveScaleChanged: {
            if (!root.display || !active)
                return
            root.display.zoomBy(activeScale / lastScale, centroid.position.x, centroid.position.y, true)
            lastScale = activeScale
        }
    }

    Component.onCompleted: if (display) display.attachPagedView()
    Component.onDestruction: if (display) display.detachPagedView()

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => {
            wheel.accepted = root.reader ? root.reader.handleWheel(wheel.angleDelta.y, wheel.pixelDelta.y,
                                                                 wheel.modifiers, wheel.x, wheel.y) : false
        }
    }
}
