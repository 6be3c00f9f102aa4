import QtQuick
import QtQuick.Controls
import "../components"

// "Aller à la page": a grid of the chapter's pages, five per row, the current one
// filled with the accent colour.
ReaderSheet {
    id: sheet
    objectName: "pageSheet"
    property var reader
    heightFraction: 0.4

    contentItem: Column {
        Item {
            width: parent.width
            height: 56
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                text: "Aller à la page"
                font.bold: true
                font.family: Theme.fontFamily
                font.pixelSize: 18
                color: "white"
            }
            ToolButton {
                objectName: "pageSheetClose"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                contentItem: Icon { name: "close"; color: "white" }
                onClicked: sheet.close()
            }
        }
        Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }
        GridView {
            id: grid
            objectName: "pageGrid"
            width: parent.width
            height: sheet.height - 57
            clip: true
            leftMargin: 12
            rightMargin: 12
            topMargin: 12
            bottomMargin: 12
            cellWidth: Math.floor((width - 24) / 5)
            cellHeight: cellWidth
            model: sheet.reader ? sheet.reader.totalPages : 0
            ScrollBar.vertical: ScrollBar {}
            delegate: Item {
                id: cell
                required property int index
                readonly property bool current: sheet.reader && index === sheet.reader.currentPage
                width: grid.cellWidth
                height: grid.cellHeight
                Rectangle {
                    objectName: "pageCell_" + cell.index
                    anchors.fill: parent
                    anchors.margins: 6
                    radius: 8
                    color: cell.current ? "#4A6FFF" : Qt.rgba(1, 1, 1, 0.08)
                    Text {
                        anchors.centerIn: parent
                        text: cell.index + 1
                        color: cell.current ? "white" : Qt.rgba(1, 1, 1, 0.7)
                        font.bold: cell.current
                        font.family: Theme.fontFamily
                        font.pixelSize: 16
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            sheet.close()
                            sheet.reader._goToPage(cell.index)
                        }
                    }
                }
            }
        }
    }
}
