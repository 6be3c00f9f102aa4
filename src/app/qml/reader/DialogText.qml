import QtQuick
import "../components"

// A paragraph of dialog text.
Text {
    width: parent ? parent.width : 400
    color: Qt.rgba(1, 1, 1, 0.87)
    wrapMode: Text.Wrap
    font.family: Theme.fontFamily
    font.pixelSize: 15
}
