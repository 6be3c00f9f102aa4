import QtQuick
import QtQuick.Layouts
import "../components"

// One section of the settings page: a card with a bold title over its content.
KCard {
    id: card
    property string title
    default property alias content: body.data
    elevation: Theme.cardElevation
    inner: 16
    contentItem: ColumnLayout {
        spacing: 12
        Text {
            Layout.fillWidth: true
            text: card.title
            color: Theme.textOnSurface
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("titleMedium").pixelSize
            font.bold: true
        }
        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 12
        }
    }
}
