import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrova 1.0
import "../components"
import "../library"

// "/home/manga/:id": lays out MangaDetailsScreenState and forwards the events to it.
Page {
    id: screen
    objectName: "mangaDetailsScreen"
    property var appRoot
    property var shellState: null // set by the home shell
    readonly property color accent: pageState.accentColor
    background: Rectangle { color: Theme.background }

    MangaDetailsScreenState {
        id: pageState
        objectName: "mangaDetailsState"
        registry: screen.appRoot ? screen.appRoot.services : null
        onNavigationRequested: (location, push) => screen.appRoot.navigate(location, push)
        onMessageRequested: (text, kind, ms) => screen.appRoot.showMessage(text, kind, ms)
    }

    // The work of the location "/home/manga/<id>" ("" when missing); kept while the shell
    // moves on to another page.
    readonly property var shellPage: screen.appRoot && screen.appRoot.router ? screen.appRoot.router.shellPage : null
    Binding {
        target: pageState
        property: "mangaId"
        value: screen.shellPage && screen.shellPage.params && screen.shellPage.params.id !== undefined
               ? screen.shellPage.params.id : ""
        when: screen.shellPage !== null && screen.shellPage.name === "mangaDetails"
        restoreMode: Binding.RestoreNone
    }

    header: ToolBar {
        height: 56
        Material.background: Theme.appBarBackground
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 16
            spacing: 8
            ToolButton {
                id: detailsBack
                objectName: "detailsBackButton"
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: "Retour"
                Keys.onReturnPressed: (event) => { pageState.back(); event.accepted = true }
                Keys.onEnterPressed: (event) => { pageState.back(); event.accepted = true }
                FocusRing { shown: detailsBack.visualFocus; targetRadius: width / 2; gap: -2 }
                contentItem: Icon { name: "arrow_back"; color: Theme.appBarForeground }
                onClicked: pageState.back()
            }
            Text {
                objectName: "detailsTitle"
                Layout.fillWidth: true
                text: pageState.title
                elide: Text.ElideRight
                color: Theme.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.style("titleLarge").pixelSize
                font.bold: true
            }
        }
    }

    LoadingSpinner {
        objectName: "detailsLoading"
        anchors.centerIn: parent
        visible: pageState.isLoading
        color: screen.accent
    }

    Column {
        objectName: "detailsError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        spacing: 12
        visible: !pageState.isLoading && pageState.hasError
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "error_outline"
            size: 48
            color: Theme.red
        }
        Text {
            objectName: "detailsErrorText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: pageState.errorText
            color: Theme.red
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }
        KButton {
            objectName: "detailsRetryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Réessayer"
            iconName: "refresh"
            onClicked: pageState.reload()
        }
    }

    Text {
        anchors.centerIn: parent
        visible: !pageState.isLoading && !pageState.hasError && !pageState.hasManga
        text: "Aucune information disponible sur ce manga"
        color: Theme.textOnBackground
        font.family: Theme.fontFamily
        font.pixelSize: 16
    }

    ListView {
        id: chapters
        objectName: "detailsChapterList"
        anchors.fill: parent
        visible: !pageState.isLoading && !pageState.hasError && pageState.hasManga
        clip: true
        model: visible ? pageState.chapters : null
        spacing: 8
        ScrollBar.vertical: ScrollBar {}
        // Keyboard: Tab reaches the chapter list, the arrows move between chapters, Home
        // and End go to the ends, Enter or Space opens the current one.
        activeFocusOnTab: true
        keyNavigationEnabled: false
        highlightFollowsCurrentItem: false
        Accessible.role: Accessible.List
        Accessible.name: "Chapitres"
        Accessible.description: ShortcutTable.chapterListSummary()
        onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
        // The keys are the chapter lists' table's (the help lists the same).
        Keys.onPressed: (event) => {
            const action = ShortcutTable.chapterListAction(event.key, event.modifiers)
            if (action === ShortcutTable.ChapterNone || chapters.count === 0)
                return
            switch (action) {
            case ShortcutTable.ChapterOpen:
                pageState.openChapter(chapters.currentIndex + 1)
                break
            case ShortcutTable.ChapterDownload:
                pageState.downloadChapter(chapters.currentIndex + 1)
                break
            case ShortcutTable.ChapterDownloadAll:
                pageState.downloadAllChapters()
                break
            case ShortcutTable.ChapterDownloadUnread:
                if (!pageState.progressKnown)
                    return
                pageState.downloadUnreadChapters()
                break
            default:
                chapters.currentIndex = ShortcutTable.chapterListIndex(action, chapters.currentIndex, chapters.count)
            }
            chapters.positionViewAtIndex(chapters.currentIndex, ListView.Contain)
            event.accepted = true
        }

        header: ColumnLayout {
            width: chapters.width - 32
            x: 16
            spacing: 16

            Item { Layout.preferredHeight: 0 }
            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                Item {
                    Layout.preferredWidth: 120
                    Layout.preferredHeight: 180
                    Layout.alignment: Qt.AlignTop
                    Rectangle {
                        anchors.fill: parent
                        color: "#E0E0E0"
                        visible: cover.status !== Image.Ready
                        Icon {
                            anchors.centerIn: parent
                            name: "broken_image"
                            size: 40
                            color: "#757575"
                            visible: cover.status === Image.Error || pageState.coverUrl === ""
                        }
                    }
                    Image {
                        id: cover
                        objectName: "detailsCover"
                        anchors.fill: parent
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        sourceSize.width: 240
                        source: pageState.coverUrl !== "" ? "image://kestrova/" + encodeURIComponent(pageState.coverUrl) : ""
                    }
                    RoundedCorners { color: Theme.background; radius: 8 }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    spacing: 8
                    Text {
                        Layout.fillWidth: true
                        text: pageState.title
                        wrapMode: Text.WordWrap
                        color: Theme.textOnBackground
                        font.family: Theme.fontFamily
                        font.pixelSize: 20
                        font.bold: true
                    }
                    Text {
                        objectName: "detailsAuthors"
                        Layout.fillWidth: true
                        visible: pageState.authorsLine !== ""
                        text: pageState.authorsLine
                        wrapMode: Text.WordWrap
                        color: Theme.textOnBackground
                        font.family: Theme.fontFamily
                        font.pixelSize: 16
                    }
                    Text {
                        Layout.fillWidth: true
                        text: pageState.statusLine
                        color: Theme.textOnBackground
                        font.family: Theme.fontFamily
                        font.pixelSize: 16
                    }
                    Text {
                        Layout.fillWidth: true
                        text: pageState.chaptersLine
                        color: Theme.textOnBackground
                        font.family: Theme.fontFamily
                        font.pixelSize: 16
                    }
                }
            }

            Text {
                visible: pageState.genres.length > 0
                text: "Genres"
                color: Theme.textOnBackground
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.bold: true
            }
            Flow {
                objectName: "detailsGenres"
                Layout.fillWidth: true
                visible: pageState.genres.length > 0
                spacing: 8
                Repeater {
                    model: pageState.genres
                    Rectangle {
                        width: chip.implicitWidth + 24
                        height: chip.implicitHeight + 12
                        radius: height / 2
                        color: Qt.rgba(screen.accent.r, screen.accent.g, screen.accent.b, 0.1)
                        border.width: 1
                        border.color: Qt.rgba(screen.accent.r, screen.accent.g, screen.accent.b, 0.3)
                        Text {
                            id: chip
                            anchors.centerIn: parent
                            text: modelData
                            color: Theme.textOnBackground
                            font.family: Theme.fontFamily
                            font.pixelSize: 13
                        }
                    }
                }
            }

            Text {
                visible: pageState.description !== ""
                text: "Synopsis"
                color: Theme.textOnBackground
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.bold: true
            }
            Text {
                objectName: "detailsSynopsis"
                Layout.fillWidth: true
                visible: pageState.description !== ""
                text: pageState.description
                wrapMode: Text.WordWrap
                color: Theme.textOnBackground
                font.family: Theme.fontFamily
                font.pixelSize: 16
            }

            Text {
                text: "Chapitres"
                color: Theme.textOnBackground
                font.family: Theme.fontFamily
                font.pixelSize: 18
                font.bold: true
            }
            // Downloads of the work.
            Flow {
                Layout.fillWidth: true
                visible: pageState.canDownload
                spacing: 8
                KTextButton {
                    objectName: "downloadAllButton"
                    // In the list's header: the list's keys reach it (Maj+T), so that Tab goes through
                    // the list once (a focus scope gives its focus back to the child that had it).
                    focusPolicy: Qt.NoFocus
                    text: "Télécharger tous les chapitres"
                    onClicked: pageState.downloadAllChapters()
                }
                KTextButton {
                    objectName: "downloadUnreadButton"
                    focusPolicy: Qt.NoFocus // the list's N key
                    text: "Télécharger les chapitres non lus"
                    enabled: pageState.progressKnown
                    onClicked: pageState.downloadUnreadChapters()
                }
            }
            Rectangle {
                objectName: "detailsNoChapter"
                Layout.fillWidth: true
                visible: pageState.chapterCount < 1
                height: 56
                radius: Theme.cardRadius
                color: Theme.cardColor
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    x: 16
                    text: "Aucun chapitre disponible"
                    color: Theme.textOnSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                }
            }
            Item { Layout.preferredHeight: 0 }
        }

        delegate: Rectangle {
            id: chapterCard
            objectName: "chapterCard" + model.number
            required property var model
            x: 16
            width: chapters.width - 32
            height: 52
            radius: Theme.cardRadius
            Accessible.role: Accessible.ListItem
            Accessible.name: "Chapitre " + chapterCard.model.number
            Accessible.selected: ListView.isCurrentItem
            Accessible.onPressAction: pageState.openChapter(chapterCard.model.number)
            FocusRing {
                shown: chapterCard.ListView.isCurrentItem && chapters.activeFocus
                targetRadius: Theme.cardRadius
                gap: 0
            }
            color: chapterArea.containsMouse ? Qt.lighter(Theme.cardColor, 1.25) : Theme.cardColor
            // Under the card's content, so that the download control takes its own clicks.
            MouseArea {
                id: chapterArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: pageState.openChapter(chapterCard.model.number)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                x: 16
                text: "Chapitre " + chapterCard.model.number
                color: Theme.textOnSurface
                font.family: Theme.fontFamily
                font.pixelSize: 16
            }
            ChapterDownloadControl {
                objectName: "chapterDownload" + chapterCard.model.number
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: arrow.left
                anchors.rightMargin: 8
                downloadState: chapterCard.model.downloadState
                progress: chapterCard.model.downloadProgress
                name: chapterCard.model.downloadName
                iconName: chapterCard.model.downloadIcon
                // Reached from the list: T downloads the current chapter.
                focusPolicy: Qt.NoFocus
                onActivated: pageState.downloadChapter(chapterCard.model.number)
            }
            Icon {
                id: arrow
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: parent.right
                anchors.rightMargin: 16
                name: "arrow_forward_ios"
                size: 16
                color: Theme.textOnSurface
                opacity: 0.7
            }
        }
        footer: Item { width: chapters.width; height: 88 }
        // The page opens at its top, whatever the header's size once the work arrives.
        property bool scrolledByUser: false
        onMovementStarted: scrolledByUser = true
        Connections {
            target: chapters.headerItem
            function onHeightChanged() {
                if (!chapters.scrolledByUser)
                    chapters.positionViewAtBeginning()
            }
        }
        onVisibleChanged: if (visible && !scrolledByUser) positionViewAtBeginning()
    }

    // The floating read button.
    Rectangle {
        id: fab
        objectName: "detailsReadButton"
        visible: pageState.hasManga
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        height: 56
        width: fabRow.implicitWidth + 40
        radius: 16
        color: fabArea.pressed ? Qt.darker(screen.accent, 1.15) : screen.accent
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: pageState.readButtonText
        Accessible.onPressAction: pageState._openReader()
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                pageState._openReader()
                event.accepted = true
            }
        }
        FocusRing { shown: fab.activeFocus; targetRadius: 16 }
        Rectangle { // shadow
            z: -1
            anchors.fill: parent
            anchors.topMargin: 3
            anchors.bottomMargin: -3
            radius: parent.radius
            color: "#50000000"
        }
        Row {
            id: fabRow
            anchors.centerIn: parent
            spacing: 10
            Icon { name: "menu_book"; color: "white"; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "detailsReadButtonText"
                anchors.verticalCenter: parent.verticalCenter
                text: pageState.readButtonText
                color: "white"
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.bold: true
            }
        }
        MouseArea {
            id: fabArea
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: pageState._openReader()
        }
    }
}
