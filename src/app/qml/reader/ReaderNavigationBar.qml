import QtQuick
import QtQuick.Controls
import Kestrova 1.0
import "../components"

// The bottom bar, black at 70 %: chapter moves and the chapter chip in the vertical
// mode; chapter and page moves, the chapter chip and the page counter when paged.
Rectangle {
    id: bar
    objectName: "readerNavBar"
    property var reader
    // What Shift+Tab from the bar's first control reaches (null: the previous control).
    property Item tabBefore: null
    readonly property Item firstControl: prevChapterButton
    readonly property bool vertical: reader ? reader.isVertical : true
    readonly property color accent: "#4A6FFF"
    // The download queue (none: no download control).
    readonly property var downloads: reader && reader.registry ? reader.registry.downloads : null
    height: 60
    color: Qt.rgba(0, 0, 0, 0.7)

    Row {
        anchors.centerIn: parent
        spacing: bar.width < 420 ? 0 : 6

        NavButton {
            id: prevChapterButton
            objectName: "prevChapterButton"
            KeyNavigation.backtab: bar.tabBefore
            iconName: "skip_previous"
            tip: "Chapitre précédent"
            shortcutText: "["
            active: bar.reader ? bar.reader.hasPreviousChapter : false
            onActivated: bar.reader.goToPreviousChapter()
        }
        NavButton {
            objectName: "prevPageButton"
            visible: !bar.vertical
            iconName: "chevron_left"
            tip: "Page précédente"
            shortcutText: bar.reader && bar.reader.readingDirection === "rtl" ? "→" : "←"
            active: bar.reader ? bar.reader.canGoToPreviousPage : false
            onActivated: bar.reader._goToPreviousPage()
        }
        // The chapter chip: "Chapitre N" (vertical) or "Ch. N" (paged).
        Rectangle {
            id: chip
            objectName: "chapterChip"
            anchors.verticalCenter: parent.verticalCenter
            height: 36
            width: chipRow.implicitWidth + 24
            radius: 18
            color: Qt.rgba(0.29, 0.435, 1, 0.25)
            border.color: Qt.rgba(0.29, 0.435, 1, 0.6)
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "Chapitre " + (bar.reader ? bar.reader.currentChapter : 1) + ", sélectionner un chapitre"
            Accessible.onPressAction: bar.reader._showChapterSelector()
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    bar.reader._showChapterSelector()
                    event.accepted = true
                }
            }
            FocusRing { shown: chip.activeFocus; targetRadius: 18; gap: 2 }
            Row {
                id: chipRow
                anchors.centerIn: parent
                spacing: 2
                Text {
                    objectName: "chapterChipText"
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.StyledText
                    text: (bar.vertical ? "Chapitre " : "Ch. ") + "<b>" + (bar.reader ? bar.reader.currentChapter : 1) + "</b>"
                    color: "white"
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow_drop_down"
                    color: "white"
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.reader._showChapterSelector()
            }
            ToolTip.visible: chipHover.hovered
            ToolTip.delay: 500
            ToolTip.text: bar.vertical ? "Sélectionner un chapitre\nRaccourci : G" : "Sélectionner un chapitre"
            HoverHandler { id: chipHover }
        }
        // The page counter (paged only): opens the page selector.
        Rectangle {
            id: counter
            objectName: "pageCounter"
            visible: !bar.vertical
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "Aller à la page, " + counterText.text
            Accessible.onPressAction: bar.reader._showPageSelector()
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    bar.reader._showPageSelector()
                    event.accepted = true
                }
            }
            FocusRing { shown: counter.activeFocus; targetRadius: 16; gap: 2 }
            anchors.verticalCenter: parent.verticalCenter
            height: 32
            width: counterText.implicitWidth + 20
            radius: 16
            color: Qt.rgba(1, 1, 1, 0.12)
            Text {
                id: counterText
                objectName: "pageCounterText"
                anchors.centerIn: parent
                text: bar.reader ? bar.reader.pageCounterText : ""
                color: "white"
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: bar.reader._showPageSelector()
            }
            ToolTip.visible: counterHover.hovered
            ToolTip.delay: 500
            ToolTip.text: "Aller à la page\nRaccourci : G"
            HoverHandler { id: counterHover }
        }
        NavButton {
            objectName: "nextPageButton"
            visible: !bar.vertical
            iconName: "chevron_right"
            tip: "Page suivante"
            shortcutText: bar.reader && bar.reader.readingDirection === "rtl" ? "←" : "→"
            active: bar.reader ? bar.reader.canGoToNextPage : false
            onActivated: bar.reader._goToNextPage()
        }
        NavButton {
            objectName: "nextChapterButton"
            iconName: "skip_next"
            tip: "Chapitre suivant"
            shortcutText: "]"
            active: bar.reader ? bar.reader.hasNextChapter : false
            onActivated: bar.reader.goToNextChapter()
        }
        // Downloads the chapter shown, then shows its download's state.
        ChapterDownloadControl {
            objectName: "readerDownloadControl"
            anchors.verticalCenter: parent.verticalCenter
            width: 44
            height: 44
            visible: bar.downloads !== null && bar.reader !== null && bar.reader.chapterCount > 0
            focusPolicy: Qt.TabFocus // a click leaves the keyboard with the reader
            downloadState: chapterDownload.state
            progress: chapterDownload.progress
            name: chapterDownload.canDownload ? "Télécharger ce chapitre" : chapterDownload.accessibleName
            iconName: chapterDownload.iconName
            color: "white"
            onActivated: bar.reader.downloadCurrentChapter()
            ChapterDownloadStatus {
                id: chapterDownload
                queue: bar.downloads
                slug: bar.reader ? bar.reader.mangaSlug : ""
                chapter: bar.reader ? bar.reader.currentChapter : 0
            }
        }
    }
}
