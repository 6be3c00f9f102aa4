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
                id: pageClose
                objectName: "pageSheetClose"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                contentItem: Icon { name: "close"; color: "white" }
                onClicked: sheet.close()
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: "Fermer"
                Keys.onReturnPressed: (event) => { sheet.close(); event.accepted = true }
                Keys.onEnterPressed: (event) => { sheet.close(); event.accepted = true }
                FocusRing { shown: pageClose.visualFocus; targetRadius: width / 2; gap: -2 }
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
            // Keyboard: Tab reaches the pages, the arrows move, Home and End go to the
            // ends, Enter or Space goes to the current page.
            activeFocusOnTab: true
            Accessible.role: Accessible.List
            Accessible.name: "Pages"
            onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0)
                                      currentIndex = sheet.reader ? sheet.reader.currentPage : 0
            Keys.onPressed: (event) => {
                if (grid.count === 0)
                    return
                if (event.key === Qt.Key_Home)
                    grid.currentIndex = 0
                else if (event.key === Qt.Key_End)
                    grid.currentIndex = grid.count - 1
                else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    const page = grid.currentIndex
                    sheet.close()
                    sheet.reader._goToPage(page)
                } else
                    return
                event.accepted = true
            }
            delegate: Item {
                id: cell
                required property int index
                readonly property bool current: sheet.reader && index === sheet.reader.currentPage
                width: grid.cellWidth
                height: grid.cellHeight
                Accessible.role: Accessible.ListItem
                Accessible.name: "Page " + (cell.index + 1) + (cell.current ? ", page actuelle" : "")
                Accessible.selected: GridView.isCurrentItem
                FocusRing {
                    shown: cell.GridView.isCurrentItem && grid.activeFocus
                    targetRadius: 8
                    gap: -4
                }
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
