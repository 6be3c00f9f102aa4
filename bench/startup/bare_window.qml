import QtQuick
import QtQuick.Controls

ApplicationWindow {
    visible: true
    width: 1280
    height: 800
    title: "Bare"
    Label {
        anchors.centerIn: parent
        text: "Bare Qt Quick Controls window"
    }
    Button {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.verticalCenter
        anchors.topMargin: 24
        text: "Button"
    }
}
