import QtQuick

// A Material icon by ligature name ("email", "lock", "visibility", ...).
Text {
    property string name
    property int size: 24
    text: name
    font.family: "Material Icons"
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
