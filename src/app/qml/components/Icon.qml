import QtQuick

// A Material icon by ligature name ("email", "lock", "visibility", ...). Hidden from
// assistive technologies: its text is a ligature name, not words; a control that shows
// only an icon carries the words as its accessible name.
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
    Accessible.ignored: true
}
