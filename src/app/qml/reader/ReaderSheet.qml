import QtQuick
import QtQuick.Controls

// A modal bottom sheet over the reader (an unnamed route for the router while open).
// It takes the keyboard while open: Escape closes it, and no key reaches the reader
// behind it.
Popup {
    id: sheet
    property var router: null
    property int overlayId: 0
    property real heightFraction: 0.4
    parent: Overlay.overlay
    modal: true
    dim: true
    focus: true
    width: parent ? parent.width : 400
    height: parent ? Math.round(parent.height * heightFraction) : 300
    x: 0
    y: parent ? parent.height - height : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        color: "#212121"
        radius: 16
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 16; color: parent.color }
    }
    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: 180; easing.type: Easing.OutCubic } }
    onOpened: if (router) overlayId = router.openOverlay()
    onClosed: {
        if (router && overlayId > 0)
            router.closeOverlay(overlayId)
        overlayId = 0
    }
}
