import QtQuick

// The error box of the sign-in and registration screens: error colour at 10 % opacity,
// radius 8, 12 pixels of inner space, the message in the error colour.
Rectangle {
    id: box
    property string message
    visible: message !== ""
    width: parent ? parent.width : 300
    height: visible ? text.implicitHeight + 24 : 0
    radius: 8
    color: Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.1)
    Text {
        id: text
        objectName: "errorText"
        x: 12
        y: 12
        width: box.width - 24
        text: box.message
        color: Theme.error
        wrapMode: Text.WordWrap
        font.family: Theme.fontFamily
        font.pixelSize: 14
    }
}
