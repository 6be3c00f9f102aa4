import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrova 1.0
import "../components"
import "../library"
import "../widgets"

// "/bookmarks": lays out BookmarksScreenState and forwards the events to it.
Page {
    id: screen
    objectName: "bookmarksScreen"
    property var appRoot
    property var shellState: null // set by the home shell
    background: Rectangle { color: Theme.background }

    BookmarksScreenState {
        id: pageState
        objectName: "bookmarksState"
        registry: screen.appRoot ? screen.appRoot.services : null
        onMessageRequested: (text, kind, durationMs) => screen.appRoot.showMessage(text, kind, durationMs)
    }
    // The favourites are read again once the page is on screen.
    Component.onCompleted: Qt.callLater(pageState.open)

    LoadingSpinner {
        objectName: "bookmarksLoading"
        anchors.centerIn: parent
        visible: pageState.view === "loading"
    }

    Column {
        objectName: "bookmarksEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 420)
        spacing: 12
        visible: pageState.view === "empty"
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "bookmark_border"
            size: 80
            color: Theme.primary
            opacity: 0.5
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Aucun favori"
            color: Theme.textOnBackground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("titleLarge").pixelSize
            font.bold: true
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Ajoutez des mangas à vos favoris pour les retrouver ici"
            color: Theme.textOnBackground
            opacity: 0.7
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("bodyMedium").pixelSize
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        visible: pageState.view === "list" || pageState.view === "noMatch"

        SearchField {
            objectName: "bookmarksSearch"
            Layout.fillWidth: true
            placeholder: "Rechercher dans vos favoris"
            text: pageState.searchText
            onEdited: (t) => pageState.searchText = t
            onCleared: pageState.clearSearch()
        }

        RowLayout {
            objectName: "bookmarksCountRow"
            Layout.fillWidth: true
            visible: pageState.view === "list"
            Text {
                objectName: "bookmarksCount"
                Layout.fillWidth: true
                text: pageState.countText
                color: Theme.textOnBackground
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.style("titleSmall").pixelSize
                font.bold: true
            }
            ToolButton {
                id: menuButton
                objectName: "bookmarksMenuButton"
                focusPolicy: Qt.StrongFocus
                Accessible.name: "Plus d'actions"
                contentItem: Icon { name: "more_vert"; color: Theme.textOnBackground }
                onClicked: menu.open()
                Keys.onReturnPressed: (event) => { menu.open(); event.accepted = true }
                Keys.onEnterPressed: (event) => { menu.open(); event.accepted = true }
                FocusRing { shown: menuButton.visualFocus; targetRadius: width / 2; gap: -2 }
                Menu {
                    id: menu
                    y: menuButton.height
                    x: menuButton.width - width
                    property int overlayId: 0
                    Material.background: Theme.surface
                    onOpened: if (screen.appRoot) overlayId = screen.appRoot.router.openOverlay()
                    onClosed: {
                        if (screen.appRoot && overlayId > 0)
                            screen.appRoot.router.closeOverlay(overlayId)
                        overlayId = 0
                    }
                    MenuItem {
                        objectName: "clearBookmarksItem"
                        contentItem: Row {
                            spacing: 12
                            Icon { name: "delete_sweep"; color: Theme.red; anchors.verticalCenter: parent.verticalCenter }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Effacer tous les favoris"
                                color: Theme.textOnSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 14
                            }
                        }
                        onTriggered: clearDialog.open()
                    }
                }
            }
        }

        GridView {
            id: grid
            objectName: "bookmarksGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The last column's 12-pixel spacing lies in the margin: the cells then fill the
            // width exactly, and the view lays out as many columns as the rule asks for.
            Layout.rightMargin: -12
            visible: pageState.view === "list"
            clip: true
            model: pageState.mangaModel
            readonly property int columns: pageState.gridColumns(screen.Window.width)
            cellWidth: Math.floor(width / columns)
            cellHeight: (cellWidth - 12) / 0.6 + 16
            ScrollBar.vertical: ScrollBar {}
            // Keyboard: Tab reaches the grid, the arrows move between cards, Home and End go
            // to the ends, Enter or Space opens the current card's details. The ring shows
            // once the keyboard is used.
            property bool keyboardNavigation: false
            activeFocusOnTab: true
            keyNavigationEnabled: true
            highlightFollowsCurrentItem: false
            Accessible.role: Accessible.List
            Accessible.name: "Favoris"
            // Focus coming by Tab (or back from a dialog) shows the ring; a click on a
            // card takes it away again.
            onActiveFocusChanged: {
                if (!activeFocus)
                    return
                keyboardNavigation = true
                if (currentIndex < 0 && count > 0)
                    currentIndex = 0
            }
            Keys.onPressed: (event) => {
                grid.keyboardNavigation = true
                if (count === 0)
                    return
                switch (ShortcutTable.gridAction(event.key, event.modifiers, ShortcutTable.ActionsMenu)) {
                case ShortcutTable.First:
                    currentIndex = 0
                    break
                case ShortcutTable.Last:
                    currentIndex = count - 1
                    break
                case ShortcutTable.Open:
                    if (screen.appRoot)
                        screen.appRoot.showMangaDetails(pageState.mangaModel.valueAt(currentIndex))
                    break
                case ShortcutTable.Actions:
                    if (currentItem)
                        currentItem.card.openActions()
                    break
                default:
                    return
                }
                positionViewAtIndex(currentIndex, GridView.Contain)
                event.accepted = true
            }
            delegate: Item {
                id: cell
                width: grid.cellWidth
                height: grid.cellHeight
                readonly property alias card: bookmarkCard
                MangaCard {
                    id: bookmarkCard
                    objectName: "bookmarkCard" + index
                    width: grid.cellWidth - 12
                    height: grid.cellHeight - 16
                    appRoot: screen.appRoot
                    manga: model.manga
                    isRecent: false
                    downloadedCount: model.downloadedCount
                    showFocus: grid.keyboardNavigation && cell.GridView.isCurrentItem && grid.activeFocus
                    onActivated: {
                        grid.keyboardNavigation = false
                        grid.currentIndex = index
                    }
                }
            }
        }

        Item {
            objectName: "bookmarksNoMatch"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: pageState.view === "noMatch"
            Column {
                anchors.centerIn: parent
                width: parent.width
                spacing: 12
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "search_off"
                    size: 64
                    color: Theme.primary
                    opacity: 0.5
                }
                Text {
                    objectName: "bookmarksNoMatchText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: pageState.noMatchText
                    color: Theme.textOnBackground
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.style("bodyLarge").pixelSize
                }
            }
        }
    }

    LibraryDialog {
        id: clearDialog
        objectName: "clearBookmarksDialog"
        router: screen.appRoot ? screen.appRoot.router : null
        heading: "Confirmation"
        headingIcon: "warning"
        headingIconColor: "#FF9800"
        body: Text {
            width: parent.width
            text: "Êtes-vous sûr de vouloir supprimer tous vos favoris ? Cette action est irréversible."
            wrapMode: Text.WordWrap
            color: Theme.textOnSurface
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }
        KTextButton {
            objectName: "clearBookmarksCancel"
            text: "Annuler"
            onClicked: clearDialog.close()
        }
        KButton {
            objectName: "clearBookmarksConfirm"
            text: "Supprimer"
            fill: Theme.error
            ink: "white"
            onClicked: {
                clearDialog.close()
                pageState.clearAllBookmarks()
            }
        }
    }
}
