import QtQuick
import QtQuick.Controls
import "../components"

// "Sélectionner un chapitre": the work's chapters, newest first, the current one bold
// with a check mark, and the "Ch.#" field to type a chapter number.
ReaderSheet {
    id: sheet
    objectName: "chapterSheet"
    property var reader
    readonly property int count: reader ? reader.chapterCount : 0
    heightFraction: 0.6
    onOpened: {
        field.text = ""
        list.positionViewAtIndex(Math.max(0, count - (reader ? reader.currentChapter : 1)), ListView.Center)
    }

    contentItem: Column {
        Item {
            width: parent.width
            height: 56
            Text {
                anchors.left: parent.left
                anchors.leftMargin: 20
                anchors.right: field.left
                anchors.verticalCenter: parent.verticalCenter
                text: "Sélectionner un chapitre"
                elide: Text.ElideRight
                font.bold: true
                font.family: Theme.fontFamily
                font.pixelSize: 18
                color: "white"
            }
            TextField {
                id: field
                objectName: "chapterField"
                anchors.right: closeButton.left
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                width: 72
                placeholderText: "Ch.#"
                horizontalAlignment: Text.AlignHCenter
                inputMethodHints: Qt.ImhDigitsOnly
                color: "white"
                font.family: Theme.fontFamily
                background: Item {}
                onAccepted: sheet.reader.submitChapterField(text)
                Accessible.role: Accessible.EditableText
                Accessible.name: "Numéro du chapitre"
                FocusRing { shown: field.activeFocus; targetRadius: 4; gap: 0 }
            }
            ToolButton {
                id: closeButton
                objectName: "chapterSheetClose"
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
                FocusRing { shown: closeButton.visualFocus; targetRadius: width / 2; gap: -2 }
            }
        }
        Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }
        ListView {
            id: list
            objectName: "chapterList"
            width: parent.width
            height: sheet.height - 57
            clip: true
            model: sheet.count
            ScrollBar.vertical: ScrollBar {}
            // Keyboard: Tab reaches the list, the arrows move, Enter or Space opens.
            activeFocusOnTab: true
            Accessible.role: Accessible.List
            Accessible.name: "Chapitres"
            Keys.onPressed: (event) => {
                if (list.count === 0)
                    return
                if (event.key === Qt.Key_Home)
                    list.currentIndex = 0
                else if (event.key === Qt.Key_End)
                    list.currentIndex = list.count - 1
                else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space)
                         && list.currentItem)
                    list.currentItem.clicked()
                else
                    return
                list.positionViewAtIndex(list.currentIndex, ListView.Contain)
                event.accepted = true
            }
            delegate: ItemDelegate {
                id: row
                required property int index
                readonly property int chapter: sheet.count - index
                readonly property bool current: sheet.reader && chapter === sheet.reader.currentChapter
                objectName: "chapterRow_" + chapter
                width: list.width
                height: 48
                focusPolicy: Qt.NoFocus
                Accessible.role: Accessible.ListItem
                Accessible.name: "Chapitre " + chapter + (current ? ", en cours" : "")
                Accessible.selected: ListView.isCurrentItem
                FocusRing { shown: row.ListView.isCurrentItem && list.activeFocus; targetRadius: 0; gap: -2 }
                contentItem: Item {
                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Chapitre " + chapter
                        color: "white"
                        font.bold: current
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                    }
                    Icon {
                        visible: current
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        name: "check"
                        color: "#4A6FFF"
                    }
                }
                onClicked: {
                    sheet.close()
                    sheet.reader.chapterRowTapped(chapter)
                }
            }
        }
    }
}
