import QtQuick

// The error box of the sign-in and registration screens: error colour at 10 % opacity,
// radius 8, 12 pixels of inner space, the message in the theme's error text colour (the
// error colour itself is too dark to read on the dark themes). Announced to assistive
// technologies when it appears (alert role).
Rectangle {
    id: box
    property string message
    visible: message !== ""
    width: parent ? parent.width : 300
    height: visible ? text.implicitHeight + 24 : 0
    radius: 8
    color: Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, Theme.errorBoxOpacity)
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message
    Text {
        id: text
        objectName: "errorText"
        x: 12
        y: 12
        width: box.width - 24
        text: box.message
        color: Theme.errorText
        wrapMode: Text.WordWrap
        font.family: Theme.fontFamily
        font.pixelSize: 14
        Accessible.ignored: true
    }
}
