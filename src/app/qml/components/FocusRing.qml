import QtQuick

// The keyboard focus ring: a 2-pixel line in the theme's accent colour, a few pixels
// outside the item it is placed in (or beside: `target` is then a sibling), drawn above
// the control so that no hover or press styling can hide it. Not in the accessibility
// tree: the control itself reports its focus.
Rectangle {
    objectName: "focusRing"
    property Item target: parent
    property bool shown: false
    property real targetRadius: Theme.buttonRadius
    property real gap: 3
    anchors.fill: target
    anchors.margins: -gap
    radius: targetRadius + gap
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    visible: shown
    z: 1000
}
