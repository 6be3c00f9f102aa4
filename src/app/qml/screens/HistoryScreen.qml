import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrova 1.0
import "../components"
import "../library"

// "/history": lays out HistoryScreenState and forwards the events to it.
Page {
    id: screen
    objectName: "historyScreen"
    property var appRoot
    property var shellState: null // set by the home shell
    background: Rectangle { color: Theme.background }

    HistoryScreenState {
        id: pageState
        objectName: "historyState"
        registry: screen.appRoot ? screen.appRoot.services : null
        onNavigationRequested: (location, push) => screen.appRoot.navigate(location, push)
        onMessageRequested: (text, kind, durationMs) => screen.appRoot.showMessage(text, kind, durationMs)
        onDeleteConfirmationRequested: (text) => {
            confirmDialog.sentence = text
            confirmDialog.open()
        }
        onDetailsRequested: (manga) => screen.showDetails(manga)
    }

    // The work's details dialog, over the page.
    function showDetails(manga) {
        if (screen.appRoot && screen.appRoot.showMangaDetails)
            screen.appRoot.showMangaDetails(manga)
    }

    Shortcut {
        sequences: ShortcutTable.sequences("reload")
        enabled: screen.visible
        onActivated: pageState.reload()
    }

    // Loading.
    LoadingSpinner {
        objectName: "historyLoading"
        anchors.centerIn: parent
        visible: pageState.view === "loading"
    }

    // Error.
    Column {
        objectName: "historyError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 420)
        spacing: 12
        visible: pageState.view === "error"
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "error_outline"
            size: 48
            color: Theme.red
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Erreur lors du chargement de l'historique"
            color: Theme.textOnBackground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("titleMedium").pixelSize
            font.weight: Theme.style("titleMedium").weight
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Vérifiez votre connexion et réessayez."
            color: Theme.textOnBackground
            opacity: 0.7
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("bodyMedium").pixelSize
        }
        KButton {
            objectName: "historyRetryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Réessayer"
            iconName: "refresh"
            onClicked: pageState.reload()
        }
    }

    // Empty.
    Column {
        objectName: "historyEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 420)
        spacing: 12
        visible: pageState.view === "empty"
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "history"
            size: 80
            color: Theme.primary
            opacity: 0.5
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Votre historique est vide"
            color: Theme.textOnBackground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("titleLarge").pixelSize
            font.bold: true
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Lisez des mangas pour les voir apparaître ici"
            color: Theme.textOnBackground
            opacity: 0.7
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("bodyMedium").pixelSize
        }
        KButton {
            objectName: "discoverButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Découvrir des mangas"
            iconName: "menu_book"
            onClicked: pageState.discover()
        }
    }

    // The list: a grid of cards under the refresh button and the count line (above the
    // grid, so that they come before it in the Tab order as on screen).
    Column {
        id: listHeader
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        visible: grid.visible
        topPadding: 16
        bottomPadding: 12
        spacing: 4
        ToolButton {
            id: refreshButton
            objectName: "historyRefreshButton"
            x: -8
            focusPolicy: Qt.StrongFocus
            Accessible.name: "Actualiser"
            contentItem: Icon { name: "refresh"; color: Theme.textOnBackground }
            ToolTip.visible: hovered
            ToolTip.text: "Actualiser"
            onClicked: pageState.reload()
            Keys.onReturnPressed: (event) => { pageState.reload(); event.accepted = true }
            Keys.onEnterPressed: (event) => { pageState.reload(); event.accepted = true }
            FocusRing { shown: refreshButton.visualFocus; targetRadius: width / 2; gap: -2 }
        }
        Text {
            objectName: "historyCountLine"
            text: pageState.countLine
            color: Theme.textOnBackground
            opacity: 0.7
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("bodyMedium").pixelSize
        }
    }
    GridView {
        id: grid
        objectName: "historyGrid"
        anchors.top: listHeader.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        // The last column's 12-pixel spacing lies in the margin: the cells then fill the
        // width exactly, and the view lays out as many columns as the rule asks for.
        anchors.rightMargin: 16 - 12
        visible: pageState.view === "list"
        clip: true
        // Rows are updated in place: a deletion or a new load keeps the scroll position.
        model: pageState.cardModel
        readonly property int columns: pageState.gridColumns(screen.Window.width)
        cellWidth: Math.floor(width / columns)
        cellHeight: (cellWidth - 12) / 0.6 + 16
        boundsBehavior: Flickable.DragAndOvershootBounds
        ScrollBar.vertical: ScrollBar {}
        readonly property real pull: Math.max(0, originY - contentY)
        // Keyboard: Tab reaches the grid, the arrows move between cards, Home and End go
        // to the ends, Enter or Space opens the current card, Delete asks to delete it, the
        // context-menu key (Shift+F10) opens its actions. The ring shows once the keyboard
        // is used.
        property bool keyboardNavigation: false
        activeFocusOnTab: true
        keyNavigationEnabled: true
        highlightFollowsCurrentItem: false
        Accessible.role: Accessible.List
        Accessible.name: "Historique de lecture"
        // Focus coming by Tab (or back from a dialog) shows the ring; a tap on a card
        // takes it away again.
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
            // Keys from the grids' shortcut table.
            switch (ShortcutTable.gridAction(event.key, event.modifiers,
                                             ShortcutTable.ActionsMenu | ShortcutTable.Deleting)) {
            case ShortcutTable.First:
                currentIndex = 0
                break
            case ShortcutTable.Last:
                currentIndex = count - 1
                break
            case ShortcutTable.Open:
                pageState.openDetails(currentIndex)
                break
            case ShortcutTable.Actions:
                if (currentItem)
                    currentItem.card.openActions()
                break
            case ShortcutTable.Delete:
                pageState._showDeleteConfirmation(currentIndex)
                break
            default:
                return
            }
            positionViewAtIndex(currentIndex, GridView.Contain)
            event.accepted = true
        }
        onDragEnded: if (pull > 80) pageState.refreshByPull()

        footer: Item { width: grid.width; height: 24 }

        delegate: Item {
            id: cell
            width: grid.cellWidth
            height: grid.cellHeight
            readonly property alias card: historyCard
            HistoryMangaCard {
                id: historyCard
                objectName: "historyCard" + index
                width: grid.cellWidth - 12
                height: grid.cellHeight - 16
                card: model.card
                downloadedCount: model.downloadedCount
                downloadedText: model.downloadedText
                showFocus: grid.keyboardNavigation && cell.GridView.isCurrentItem && grid.activeFocus
                onTapped: {
                    grid.keyboardNavigation = false
                    grid.currentIndex = index
                    pageState.openDetails(index)
                }
                onOpenRequested: pageState.openDetails(index)
                onDeleteRequested: {
                    grid.currentIndex = index
                    pageState._showDeleteConfirmation(index)
                }
            }
        }
    }

    PullIndicator {
        objectName: "historyPullIndicator"
        anchors.horizontalCenter: parent.horizontalCenter
        // Held in view and turning until the load the gesture started has ended.
        running: pageState.refreshing
        y: running ? 16 : Math.min(grid.pull, 100) - height + 8
        progress: grid.visible ? grid.pull / 80 : 0
    }

    LibraryDialog {
        id: confirmDialog
        objectName: "historyDeleteDialog"
        property string sentence
        router: screen.appRoot ? screen.appRoot.router : null
        heading: "Confirmer la suppression"
        body: Text {
            objectName: "historyDeleteSentence"
            width: parent.width
            text: confirmDialog.sentence
            wrapMode: Text.WordWrap
            color: Theme.textOnSurface
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }
        KTextButton {
            objectName: "historyDeleteCancel"
            text: "Annuler"
            onClicked: confirmDialog.close()
        }
        KButton {
            objectName: "historyDeleteConfirm"
            text: "Supprimer"
            fill: Theme.red
            ink: "white"
            onClicked: {
                confirmDialog.close()
                pageState.confirmDelete()
            }
        }
    }
}
