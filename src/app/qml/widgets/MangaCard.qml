import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kestrova 1.0
import "../components"

// One work in a grid: the cover, "CH. " and the chapter count, the "NOUVEAU" badge, the
// favourite toggle and the title. A click anywhere but on the toggle opens the details
// dialog. Give it the application root and a record (a MangaValue from a MangaListModel,
// or the record's JSON form); `isRecent` turns the badge on; `downloadedCount` (the grid
// model's role) shows the download mark under the chapter count.
Item {
    id: card
    objectName: "mangaCard"
    property var appRoot: null
    property var manga
    property bool isRecent: false
    property int downloadedCount: 0
    property bool showFocus: false        // the keyboard focus ring (grids set it)
    readonly property alias state: cardState
    // Runs instead of opening the dialog when a page connects it and sets openDetails false.
    property bool openDetails: true
    signal activated(var manga)

    // For assistive technologies: one list item named by its title, "chapitre N", and
    // "nouveau" and "favori" when they apply; its parts are read through that name.
    Accessible.role: Accessible.ListItem
    Accessible.name: cardState.spokenName
    Accessible.selected: showFocus
    Accessible.onPressAction: card._showMangaDetails()

    // The grid's current card: its actions menu is made ahead, so that it is there for the
    // keyboard (other cards make theirs when it is first asked for).
    property bool isCurrent: false
    property Menu actionsMenu: null
    onIsCurrentChanged: if (isCurrent) card._actionsMenu()
    Component.onCompleted: if (isCurrent) card._actionsMenu()
    function _actionsMenu() {
        if (!card.actionsMenu)
            card.actionsMenu = actionsMenuComponent.createObject(card)
        return card.actionsMenu
    }

    // The card's actions (the context-menu key or Shift+F10 in a grid): the menu takes the
    // focus and gives it back to the grid when it closes.
    function openActions() {
        const menu = card._actionsMenu()
        menu.popup(card, 8, 8)
        // Opened from the keyboard: its first item is the current one.
        menu.currentIndex = 0
        const first = menu.itemAt(0)
        if (first)
            first.forceActiveFocus(Qt.TabFocusReason)
    }
    Component {
        id: actionsMenuComponent
        Menu {
            id: actionsMenu
            objectName: "cardActionsMenu"
            property Item returnTo: null
            property bool openAfterwards: false
            onAboutToShow: {
                openAfterwards = false
                returnTo = card.Window.window ? card.Window.window.activeFocusItem : null
            }
            // The focus goes back first, so that the details dialog opened from the menu
            // gives it back to the grid in turn.
            onClosed: {
                if (returnTo)
                    returnTo.forceActiveFocus(Qt.TabFocusReason)
                if (openAfterwards)
                    card._showMangaDetails()
            }
            MenuItem {
                id: openItem
                objectName: "cardActionOpen"
                text: "Ouvrir"
                FocusRing { shown: openItem.activeFocus; targetRadius: 0; gap: -2 }
                Accessible.role: Accessible.MenuItem
                Accessible.name: text
                onTriggered: actionsMenu.openAfterwards = true
            }
            MenuItem {
                id: favouriteItem
                objectName: "cardActionFavourite"
                FocusRing { shown: favouriteItem.activeFocus; targetRadius: 0; gap: -2 }
                text: cardState.isBookmarked ? "Retirer des favoris" : "Ajouter aux favoris"
                Accessible.role: Accessible.MenuItem
                Accessible.name: text
                onTriggered: cardState.toggleFavourite()
            }
        }
    }

    MangaCardState {
        id: cardState
        registry: card.appRoot ? card.appRoot.services : null
        manga: card.manga
        isRecent: card.isRecent
        downloadedCount: card.downloadedCount
    }

    function _showMangaDetails() {
        card.activated(card.manga)
        if (card.openDetails && card.appRoot)
            card.appRoot.showMangaDetails(card.manga)
    }

    // A faint shadow. It shows only as a band under the card's bottom edge, and the card's colour
    // only behind the title: the cover hides the rest. Each is drawn just where it shows,
    // as a strip whose rounded top corners lie under what covers them, so a scrolling grid
    // does not fill and blend whole card-sized rectangles that are then painted over.
    Rectangle {
        anchors.left: frame.left
        anchors.right: frame.right
        anchors.bottom: frame.bottom
        anchors.bottomMargin: -2
        height: 2 * radius + 2
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.18)
    }
    Item {
        id: frame
        anchors.fill: parent

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: titleBar.height + radius
            radius: 8
            color: Theme.cardColor
        }

        Item {
            id: coverArea
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: titleBar.top

            CoverView {
                id: cover
                anchors.fill: parent
                Accessible.ignored: true
                source: cardState.coverUrl
                radius: 8
                roundBottom: false
                showNewBadge: card.isRecent
                errorIcon: "hide_image"
                shade: 60 // the dark band under the chapter count and title, drawn with the picture
                onFailed: (error) => cardState.coverFailed(error)
            }
            // The same dark band while there is no picture (the placeholder, the error view).
            Rectangle {
                visible: cover.status !== CoverImage.Ready
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Math.min(60, parent.height)
                gradient: Gradient {
                    GradientStop { position: 0.0; color: "transparent" }
                    GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.7) }
                }
            }
            // "CH. " and the chapter count, top right.
            Rectangle {
                id: chapterLabel
                objectName: "chapterLabel"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 8
                width: chapterText.implicitWidth + 12
                height: chapterText.implicitHeight + 6
                radius: 6
                color: Qt.rgba(0, 0, 0, 0.7)
                Text {
                    id: chapterText
                    anchors.centerIn: parent
                    text: cardState.chapterLabel
                    color: "white"
                    font.family: Theme.fontFamily
                    font.pixelSize: 10
                    font.bold: true
                }
            }
            // The downloaded chapters, under the chapter count (made only when there are).
            Loader {
                objectName: "cardDownloadMark"
                anchors.top: chapterLabel.bottom
                anchors.right: parent.right
                anchors.topMargin: 4
                anchors.rightMargin: 8
                active: cardState.downloadedCount > 0
                visible: active
                sourceComponent: DownloadMark { count: cardState.downloadedCount }
            }
            // "NOUVEAU", top left (made only for recent works).
            Loader {
                x: 8
                y: 8
                active: card.isRecent
                visible: active
                sourceComponent: Rectangle {
                    objectName: "newBadge"
                    width: newText.implicitWidth + 12
                    height: newText.implicitHeight + 6
                    radius: 6
                    color: Qt.rgba(0xF4 / 255, 0x43 / 255, 0x36 / 255, 0.9)
                    Text {
                        id: newText
                        anchors.centerIn: parent
                        text: "NOUVEAU"
                        color: "white"
                        font.family: Theme.fontFamily
                        font.pixelSize: 10
                        font.bold: true
                    }
                }
            }
        }
        // The whole card opens the details; the favourite toggle above it takes its own clicks.
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: card._showMangaDetails()
        }
        // The favourite toggle, under the "NOUVEAU" label when there is one.
        Rectangle {
            id: favourite
            objectName: "cardFavouriteToggle"
            x: 8
            y: cardState.favouriteTop
            width: 32
            height: 32
            radius: 16
            color: favouriteArea.containsMouse ? Qt.rgba(0, 0, 0, 0.75) : Qt.rgba(0, 0, 0, 0.55)
            readonly property bool checked: cardState.isBookmarked
            Accessible.role: Accessible.CheckBox
            Accessible.name: "Favori"
            Accessible.checkable: true
            Accessible.checked: checked
            Accessible.onToggleAction: cardState.toggleFavourite()
            Accessible.onPressAction: cardState.toggleFavourite()
            Icon {
                anchors.centerIn: parent
                name: cardState.isBookmarked ? "bookmark" : "bookmark_border"
                size: 20
                color: cardState.isBookmarked ? "#FFEB3B" : "white"
            }
            MouseArea {
                id: favouriteArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: cardState.toggleFavourite()
            }
        }
        // The title bar.
        Item {
            id: titleBar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 36
            Text {
                objectName: "cardTitle"
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                verticalAlignment: Text.AlignVCenter
                text: cardState.title
                color: Theme.textOnSurface
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.bold: true
            }
        }
    }
    // The keyboard focus ring (made while it shows).
    Loader {
        objectName: "cardFocusRing"
        anchors.fill: parent
        anchors.margins: -3
        active: card.showFocus
        visible: active
        sourceComponent: Rectangle {
            radius: 10
            color: "transparent"
            border.width: 2
            border.color: Theme.primary
        }
    }
}
