import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A card: radius 12, no border line, elevation as asked. A card is not focusable unless
// its user sets a focusPolicy; a focusable card shows the focus ring.
Pane {
    id: card
    property int elevation: 2
    property int inner: 24
    padding: inner
    Material.elevation: elevation
    Material.background: Theme.cardColor
    background: Rectangle {
        color: Theme.cardColor
        radius: Theme.cardRadius
        border.width: 0
        Rectangle { // a soft shadow standing in for the elevation
            visible: card.elevation > 0
            z: -1
            anchors.fill: parent
            anchors.topMargin: card.elevation
            anchors.bottomMargin: -card.elevation
            radius: parent.radius
            color: "#40000000"
        }
        FocusRing {
            shown: card.visualFocus
            targetRadius: Theme.cardRadius
        }
    }
}
