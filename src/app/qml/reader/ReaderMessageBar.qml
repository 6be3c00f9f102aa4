import QtQuick
import QtQuick.Controls
import "../components"

// The reader's message bars, above everything (sheets included): dark grey by default,
// red for failures, and the orange, rounded, floating last-chapter bar with its info
// icon and "OK". Shown for 4 seconds unless told otherwise. Appearing, it leaves the
// keyboard focus where it is; its "OK" takes its place in the screen's Tab order between
// `tabBefore` and `tabAfter` (the screen links them back to it).
Popup {
    id: bar
    property string kind: "info"
    property string text
    property Item tabBefore: null
    property Item tabAfter: null
    // The "OK" while it is shown (null otherwise), for the screen's Tab order.
    readonly property Item action: visible && warning ? okButton : null
    // Height kept free at the bottom of the window (the navigation bar while shown).
    property real reservedBottom: 0
    readonly property bool warning: kind === "warning"
    parent: Overlay.overlay
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    z: 1000
    padding: 0
    width: Math.min(parent ? parent.width - 32 : 400, Math.max(label.implicitWidth + (warning ? 120 : 40), 344))
    height: Math.max(48, label.implicitHeight + 28)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - reservedBottom - height - (warning ? 24 : 16) : 0

    function show(message, messageKind, durationMs) {
        text = message
        kind = messageKind || "info"
        timer.interval = durationMs > 0 ? durationMs : 4000
        open()
        timer.restart()
    }

    background: Rectangle {
        radius: bar.warning ? 12 : 4
        color: bar.kind === "error" ? "#E53935" : bar.warning ? "#FB8C00" : bar.kind === "success" ? "#4CAF50" : "#323232"
    }
    contentItem: Item {
        // Told to assistive technologies at once.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: bar.text
        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            width: parent.width - 32
            spacing: 12
            Icon {
                visible: bar.warning
                name: "info"
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: label
                objectName: "readerMessageText"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - (bar.warning ? okButton.width + 48 : 0)
                text: bar.text
                color: "white"
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
                font.pixelSize: 14
                Accessible.ignored: true
            }
            KTextButton {
                id: okButton
                objectName: "readerMessageOk"
                visible: bar.warning
                text: "OK"
                ink: "white"
                bold: true
                anchors.verticalCenter: parent.verticalCenter
                onClicked: bar.close()
                KeyNavigation.tab: bar.tabAfter
                KeyNavigation.backtab: bar.tabBefore
            }
        }
    }
    Timer {
        id: timer
        onTriggered: bar.close()
    }
}
