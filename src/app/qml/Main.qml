import QtQuick
import QtQuick.Controls

ApplicationWindow {
    visible: true
    width: 1280
    height: 800
    title: "Kestrova"
    Label {
        anchors.centerIn: parent
        text: "Kestrova"
    }
}
