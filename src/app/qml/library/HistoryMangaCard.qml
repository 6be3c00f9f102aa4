import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "../components"
import "../widgets"

// One line of the history as a card: the cover with the progress bar, the chapter badge
// and the delete button; the title and the date; the coloured progress band. Everything
// it shows comes from `card` (HistoryMangaCard::describe); the download mark under the
// chapter badge from the grid model's downloaded roles.
Item {
    id: root
    property var card: ({})
    property color pageColor: Theme.background
    property bool showFocus: false // the keyboard focus ring (the grid sets it)
    property int downloadedCount: 0
    property string downloadedText: "" // "N chapitres téléchargés", or "" when none
    signal tapped()
    signal deleteRequested()
    signal openRequested() // "Ouvrir" from the card's actions

    // The card's actions (the context-menu key or Shift+F10 in the grid): "Ouvrir" and
    // "Supprimer de l'historique". The menu takes the focus, gives it back to the grid when
    // it closes, and then does what was chosen (a dialog it opens returns to the grid).
    function openActions() {
        actionsMenu.popup(root, 8, 8)
        actionsMenu.currentIndex = 0
        const first = actionsMenu.itemAt(0)
        if (first)
            first.forceActiveFocus(Qt.TabFocusReason)
    }
    Menu {
        id: actionsMenu
        objectName: "historyCardActionsMenu"
        property Item returnTo: null
        property string chosen: ""
        Material.background: Theme.surface
        onAboutToShow: {
            chosen = ""
            returnTo = root.Window.window ? root.Window.window.activeFocusItem : null
        }
        onClosed: {
            if (returnTo)
                returnTo.forceActiveFocus(Qt.TabFocusReason)
            const what = chosen
            chosen = ""
            if (what === "open")
                root.openRequested()
            else if (what === "delete")
                root.deleteRequested()
        }
        MenuItem {
            id: openItem
            objectName: "historyActionOpen"
            text: "Ouvrir"
            FocusRing { shown: openItem.activeFocus; targetRadius: 0; gap: -2 }
            Accessible.role: Accessible.MenuItem
            Accessible.name: text
            onTriggered: actionsMenu.chosen = "open"
        }
        MenuItem {
            id: deleteItem
            objectName: "historyActionDelete"
            text: "Supprimer de l'historique"
            FocusRing { shown: deleteItem.activeFocus; targetRadius: 0; gap: -2 }
            Accessible.role: Accessible.MenuItem
            Accessible.name: text
            onTriggered: actionsMenu.chosen = "delete"
        }
    }

    // What a screen reader says of the card: the work, the chapter reached, the progress,
    // the downloaded chapters and the date.
    Accessible.role: Accessible.ListItem
    Accessible.name: (card.title || "") + ", chapitre " + (card.chapter !== undefined ? card.chapter : "")
                     + ", " + (card.progressText || "") + (downloadedText ? ", " + downloadedText : "")
    Accessible.description: card.dateText || ""
    Accessible.focusable: true
    Accessible.focused: showFocus
    Accessible.onPressAction: root.tapped()

    readonly property string coverUrl: card.coverUrl || ""

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: Theme.cardRadius
        color: Theme.cardColor
    }

    Column {
        anchors.fill: parent

        // Cover area.
        Item {
            id: coverArea
            objectName: "historyCover"
            width: parent.width
            height: parent.height - textBlock.height - band.height

            CoverView {
                anchors.fill: parent
                source: root.coverUrl
                radius: Theme.cardRadius
                roundBottom: false
                errorIcon: "image_not_supported"
            }
            // A dark veil at the bottom, so the cover blends into the text below.
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: Math.min(60, parent.height)
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 1; color: "#66000000" }
                }
            }
            // Progress bar across the top edge.
            Rectangle {
                objectName: "historyProgressBar"
                width: parent.width
                height: 4
                color: Qt.rgba(1, 1, 1, 0.2)
                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, root.card.barValue || 0))
                    height: parent.height
                    color: root.card.colour || Theme.primary
                }
            }
            // Chapter badge.
            Rectangle {
                id: chapterBadge
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.topMargin: 10
                anchors.rightMargin: 8
                radius: 4
                color: "#B3000000"
                width: chapterText.implicitWidth + 12
                height: chapterText.implicitHeight + 6
                Text {
                    id: chapterText
                    objectName: "historyChapterLabel"
                    anchors.centerIn: parent
                    text: root.card.chapterLabel || ""
                    color: "white"
                    font.family: Theme.fontFamily
                    font.pixelSize: 10
                    font.bold: true
                }
            }
            // The downloaded chapters, under the chapter badge.
            DownloadMark {
                objectName: "historyDownloadMark"
                anchors.top: chapterBadge.bottom
                anchors.right: parent.right
                anchors.topMargin: 4
                anchors.rightMargin: 8
                count: root.downloadedCount
            }
            // Delete button.
            AbstractButton {
                id: deleteButton
                objectName: "historyDeleteButton"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.topMargin: 10
                anchors.leftMargin: 8
                width: 30
                height: 30
                z: 2
                hoverEnabled: true
                // Reached from the keyboard through the grid (the Delete key on a card).
                focusPolicy: Qt.NoFocus
                Accessible.role: Accessible.Button
                Accessible.name: "Supprimer " + (root.card.title || "") + " de l'historique"
                background: Rectangle {
                    radius: 15
                    color: deleteButton.pressed ? "#E6000000" : "#99000000"
                }
                contentItem: Item {
                    Icon {
                        anchors.centerIn: parent
                        name: "delete"
                        size: 16
                        color: "white"
                        Accessible.ignored: true
                    }
                }
                onClicked: root.deleteRequested()
                ToolTip.visible: hovered
                ToolTip.text: "Supprimer"
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
        }

        // Title and date.
        Column {
            id: textBlock
            width: parent.width
            topPadding: 8
            bottomPadding: 6
            leftPadding: 8
            rightPadding: 8
            spacing: 2
            Text {
                objectName: "historyTitle"
                width: parent.width - 16
                text: root.card.title || ""
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textOnSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.bold: true
            }
            Text {
                objectName: "historyDate"
                width: parent.width - 16
                text: root.card.dateText || ""
                elide: Text.ElideRight
                color: Theme.textOnSurface
                opacity: 0.7
                font.family: Theme.fontFamily
                font.pixelSize: 11
            }
        }

        // Progress band.
        Rectangle {
            id: band
            width: parent.width
            height: 30
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: root.card.colour || Theme.primary }
                GradientStop { position: 1; color: root.card.darkColour || Theme.primary }
            }
            Row {
                anchors.centerIn: parent
                spacing: 4
                width: Math.min(implicitWidth, band.width - 8)
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: root.card.icon || "play_circle_filled"
                    size: 14
                    color: "white"
                }
                Text {
                    objectName: "historyProgressText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, band.width - 30)
                    text: root.card.progressText || ""
                    elide: Text.ElideRight
                    color: "white"
                    font.family: Theme.fontFamily
                    font.pixelSize: 12
                    font.bold: true
                }
            }
        }
    }

    MouseArea {
        id: cardArea
        anchors.fill: parent
        z: -1
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        pressAndHoldInterval: 500
        onClicked: root.tapped()
        onPressAndHold: root.deleteRequested()
    }
    // Hover feedback.
    Rectangle {
        anchors.fill: parent
        radius: Theme.cardRadius
        color: "white"
        opacity: cardArea.containsMouse ? 0.04 : 0
    }
    // The square corners of the progress bar and of the band, cut to the card's shape.
    RoundedCorners {
        color: root.pageColor
        radius: Theme.cardRadius
    }
    // The keyboard focus ring.
    Rectangle {
        objectName: "historyFocusRing"
        anchors.fill: parent // inside the card: the grid's clip would cut a ring outside it
        radius: Theme.cardRadius
        color: "transparent"
        border.width: 3
        border.color: Theme.primary
        visible: root.showFocus
    }
}
