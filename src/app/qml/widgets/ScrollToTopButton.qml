import QtQuick
import QtQuick.Controls
import "../components"

// The round button over a scrolling view that takes it back to the top (500 ms,
// fast start, slow end). Place it 16 from the right and 20 from the bottom of the view.
Item {
    id: button
    objectName: "scrollToTopButton"
    property Flickable flickable: null
    width: 42
    height: 42
    // A button for the keyboard and assistive technologies too.
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: "Haut de la liste"
    Accessible.onPressAction: button.scrollToTop()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            button.scrollToTop()
            event.accepted = true
        }
    }
    FocusRing {
        shown: button.activeFocus
        targetRadius: 21
    }

    function scrollToTop() {
        if (!flickable)
            return
        animation.from = flickable.contentY
        animation.to = flickable.originY - flickable.topMargin
        animation.restart()
    }

    NumberAnimation {
        id: animation
        target: button.flickable
        property: "contentY"
        duration: 500
        easing.type: Easing.OutQuad
    }

    // Soft shadow (shadow colour at 30%, 2 down).
    Rectangle {
        x: 0
        y: 2
        width: parent.width
        height: parent.height
        radius: width / 2
        color: "black"
        opacity: 0.3
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, area.pressed ? 1.0 : 0.8)
        Icon {
            anchors.centerIn: parent
            name: "arrow_upward"
            size: 24
            color: "white"
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.scrollToTop()
    }
    ToolTip.visible: area.containsMouse
    ToolTip.text: "Haut de la liste (Début)"
}
