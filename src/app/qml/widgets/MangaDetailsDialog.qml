import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Kestrova 1.0
import "../components"

// The details of one work in a modal dialog over the blurred page: cover, title, rating,
// author, status, chapter count, synopsis, genres and the chapter list, the favourite
// button, and the way into the reader. The application root hosts one instance;
// any page opens it with appRoot.showMangaDetails(record).
KDialog {
    id: dialog
    objectName: "mangaDetailsDialog"
    property var appRoot: null
    router: appRoot ? appRoot.router : null
    readonly property alias state: detailsState
    readonly property real windowWidth: parent ? parent.width : 0
    readonly property real windowHeight: parent ? parent.height : 0
    readonly property bool compact: detailsState.isCompact(windowWidth)
    readonly property size box: detailsState.dialogSize(windowWidth, windowHeight)
    property var _focusBefore: null

    parent: Overlay.overlay
    width: box.width
    height: box.height
    padding: 0
    topPadding: 0
    bottomPadding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    focus: true

    // Opens the dialog for a record (MangaValue or the record's JSON form).
    function show(manga) {
        detailsState.manga = manga
        if (!detailsState.valid)
            return
        _focusBefore = dialog.appRoot ? dialog.appRoot.Window.activeFocusItem : null
        open()
        body.contentY = body.originY // the top of the header, not the first chapter
    }

    onOpened: {
        body.contentY = body.originY
        body.forceActiveFocus()
    }
    onClosed: {
        // Focus goes back where it was (the grid keeps its current card).
        if (_focusBefore)
            _focusBefore.forceActiveFocus()
        _focusBefore = null
    }

    MangaDetailsDialogState {
        id: detailsState
        registry: dialog.appRoot ? dialog.appRoot.services : null
        onNavigationRequested: (location) => dialog.appRoot.router.go(location)
        onMessageRequested: (text, kind, ms) => dialog.appRoot.showMessage(text, kind, ms)
        onCloseRequested: dialog.close()
    }

    // The page behind is blurred (sigma 5) and dimmed.
    Overlay.modal: Item {
        ShaderEffectSource {
            id: behind
            anchors.fill: parent
            sourceItem: dialog.appRoot
            live: true
            visible: false
        }
        GaussianBlur {
            anchors.fill: parent
            source: behind
            deviation: 5
            radius: 15
            samples: 31
        }
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.54)
        }
    }

    background: Rectangle {
        radius: 16
        color: Theme.surface
    }

    component InfoRow: Row {
        property string label
        property string value
        property color valueColor: Theme.textOnSurface
        spacing: 6
        Text {
            text: parent.label
            color: Theme.textOnSurface
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.bold: true
        }
        Text {
            text: parent.value
            color: parent.valueColor
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.WordWrap
            width: Math.min(implicitWidth, Math.max(60, (parent.parent ? parent.parent.width : 200) - 90))
        }
    }

    component InfoLines: Column {
        spacing: 6
        InfoRow { objectName: "authorLine"; label: "Auteur:"; value: detailsState.authorsText }
        InfoRow {
            objectName: "statusLine"
            label: "Statut:"
            value: detailsState.statusText
            valueColor: detailsState.statusColor
        }
        InfoRow { objectName: "chaptersLine"; label: "Chapitres:"; value: detailsState.chapterCountText }
    }

    component RatingLine: Row {
        visible: detailsState.hasRating
        spacing: 4
        Icon { name: "star"; size: 20; color: "#FFC107"; anchors.verticalCenter: parent.verticalCenter }
        Text {
            objectName: "ratingText"
            anchors.verticalCenter: parent.verticalCenter
            text: detailsState.ratingText
            color: Theme.textOnSurface
            font.family: Theme.fontFamily
            font.pixelSize: 16
            font.bold: true
        }
    }

    component Heading: Text {
        color: Theme.primary
        font.family: Theme.fontFamily
        font.pixelSize: Theme.style("titleMedium").pixelSize
        font.bold: true
    }

    contentItem: FocusScope {
        focus: true
        Keys.onReturnPressed: detailsState.read()
        Keys.onEnterPressed: detailsState.read()
        // The help over the dialog lists the details' keys (its chapter list's among them):
        // F1, or "?" as typed.
        Shortcut {
            sequences: ShortcutTable.sequences("help")
            enabled: dialog.opened && dialog.appRoot !== null
            onActivated: dialog.appRoot.showShortcutHelp("mangaDetails")
        }
        Keys.onPressed: (event) => {
            if (dialog.appRoot && ShortcutTable.commandForText(event.text) === "help") {
                dialog.appRoot.showShortcutHelp("mangaDetails")
                event.accepted = true
            }
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Header bar: back, title, favourite.
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                spacing: 4
                ToolButton {
                    id: dialogBack
                    objectName: "dialogBackButton"
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: "Fermer"
                    Keys.onReturnPressed: (event) => { dialog.close(); event.accepted = true }
                    Keys.onEnterPressed: (event) => { dialog.close(); event.accepted = true }
                    FocusRing { shown: dialogBack.visualFocus; targetRadius: width / 2; gap: -2 }
                    contentItem: Icon { name: "arrow_back"; color: Theme.textOnSurface }
                    ToolTip.visible: hovered
                    ToolTip.text: "Fermer (Échap)"
                    onClicked: dialog.close()
                }
                Text {
                    Layout.fillWidth: true
                    text: detailsState.title
                    color: Theme.textOnSurface
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.style("titleMedium").pixelSize
                    font.bold: true
                }
                ToolButton {
                    id: dialogFavourite
                    objectName: "dialogFavouriteButton"
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: "Favori"
                    Accessible.description: detailsState.favouriteTooltip
                    Accessible.checkable: true
                    Accessible.checked: detailsState.isBookmarked
                    Keys.onReturnPressed: (event) => { detailsState.toggleFavourite(); event.accepted = true }
                    Keys.onEnterPressed: (event) => { detailsState.toggleFavourite(); event.accepted = true }
                    FocusRing { shown: dialogFavourite.visualFocus; targetRadius: width / 2; gap: -2 }
                    contentItem: Icon {
                        name: detailsState.isBookmarked ? "bookmark" : "bookmark_border"
                        color: detailsState.isBookmarked ? "#FBC02D" : Theme.textOnSurface
                    }
                    ToolTip.visible: hovered
                    ToolTip.text: detailsState.favouriteTooltip
                    onClicked: detailsState.toggleFavourite()
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.divider }

            // The scrolling body: everything above the chapters is the list's header, the
            // chapters are its rows (built as they scroll into view).
            ListView {
                id: body
                objectName: "dialogBody"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                focus: true
                model: detailsState.chapters
                spacing: 6
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                // Keyboard: Tab reaches the chapter list, the arrows move between chapters,
                // Home and End go to the ends, Enter or Space opens the current one.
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
                    if (action === ShortcutTable.ChapterNone || body.count === 0)
                        return
                    const number = body.currentItem ? body.currentItem.model.number : 0
                    switch (action) {
                    case ShortcutTable.ChapterOpen:
                        if (number > 0) detailsState.openChapter(number)
                        break
                    case ShortcutTable.ChapterDownload:
                        if (number > 0) detailsState.downloadChapter(number)
                        break
                    case ShortcutTable.ChapterDownloadAll:
                        detailsState.downloadAllChapters()
                        break
                    case ShortcutTable.ChapterDownloadUnread:
                        if (!detailsState.lastReadKnown)
                            return
                        detailsState.downloadUnreadChapters()
                        break
                    default:
                        body.currentIndex = ShortcutTable.chapterListIndex(action, body.currentIndex, body.count)
                    }
                    body.positionViewAtIndex(body.currentIndex, ListView.Contain)
                    event.accepted = true
                }

                header: Column {
                    width: body.width
                    spacing: 16
                    topPadding: 16
                    bottomPadding: 8
                    leftPadding: 16
                    rightPadding: 16
                    readonly property real inner: width - leftPadding - rightPadding

                    // Compact layout: everything centred, one above the other.
                    Column {
                        visible: dialog.compact
                        width: parent.inner
                        spacing: 12
                        CoverView {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 160
                            height: 240
                            radius: 12
                            iconSize: 40
                            errorIcon: "broken_image"
                            source: dialog.compact ? detailsState.coverUrl : ""
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: detailsState.title
                            color: Theme.primary
                            wrapMode: Text.WordWrap
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.style("titleLarge").pixelSize
                            font.bold: true
                        }
                        RatingLine { anchors.horizontalCenter: parent.horizontalCenter }
                        Rectangle {
                            width: parent.width
                            height: compactInfo.implicitHeight + 24
                            radius: 12
                            color: Theme.surfaceVariant
                            InfoLines { id: compactInfo; x: 12; y: 12; width: parent.width - 24 }
                        }
                    }
                    // Wide layout: the cover on the left, the title and information on the right.
                    Row {
                        visible: !dialog.compact
                        width: parent.inner
                        spacing: 16
                        CoverView {
                            width: 120
                            height: 180
                            radius: 8
                            errorIcon: "broken_image"
                            source: dialog.compact ? "" : detailsState.coverUrl
                        }
                        Column {
                            width: parent.width - 136
                            spacing: 10
                            Text {
                                width: parent.width
                                text: detailsState.title
                                color: Theme.primary
                                wrapMode: Text.WordWrap
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.style("titleLarge").pixelSize
                                font.bold: true
                            }
                            RatingLine {}
                            InfoLines { width: parent.width }
                        }
                    }

                    Heading { text: "Synopsis" }
                    Rectangle {
                        width: parent.inner
                        height: synopsis.implicitHeight + 24
                        radius: 8
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.divider
                        Text {
                            id: synopsis
                            objectName: "synopsisText"
                            x: 12
                            y: 12
                            width: parent.width - 24
                            text: detailsState.synopsisText
                            color: Theme.textOnSurface
                            wrapMode: Text.WordWrap
                            lineHeight: 1.4
                            font.family: Theme.fontFamily
                            font.pixelSize: 14
                        }
                    }

                    Heading { text: "Genres"; visible: detailsState.genres.length > 0 }
                    Flow {
                        visible: detailsState.genres.length > 0
                        width: parent.inner
                        spacing: 8
                        Repeater {
                            model: detailsState.genres
                            Rectangle {
                                width: genreText.implicitWidth + 20
                                height: genreText.implicitHeight + 10
                                radius: height / 2
                                color: Theme.surfaceVariant
                                Text {
                                    id: genreText
                                    anchors.centerIn: parent
                                    text: modelData
                                    color: Theme.textOnSurface
                                    font.family: Theme.fontFamily
                                    font.pixelSize: 13
                                }
                            }
                        }
                    }
                    Rectangle {
                        visible: detailsState.genres.length > 0
                        width: parent.inner
                        height: 1
                        color: Theme.divider
                    }

                    Item {
                        width: parent.inner
                        height: chaptersHeading.implicitHeight
                        Heading { id: chaptersHeading; text: "Chapitres" }
                        Rectangle {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: pill.implicitWidth + 16
                            height: pill.implicitHeight + 6
                            radius: height / 2
                            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.15)
                            Text {
                                id: pill
                                objectName: "chapterPill"
                                anchors.centerIn: parent
                                text: detailsState.chapterPill
                                color: Theme.primary
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                font.bold: true
                            }
                        }
                    }
                    // Downloads of the work.
                    Flow {
                        visible: detailsState.canDownload
                        width: parent.inner
                        spacing: 8
                        KTextButton {
                            objectName: "downloadAllButton"
                            // In the list's header: the list's keys reach it (Maj+T), so that Tab goes through
                            // the list once (a focus scope gives its focus back to the child that had it).
                            focusPolicy: Qt.NoFocus
                            text: "Télécharger tous les chapitres"
                            onClicked: detailsState.downloadAllChapters()
                        }
                        KTextButton {
                            objectName: "downloadUnreadButton"
                            focusPolicy: Qt.NoFocus // the list's N key
                            text: "Télécharger les chapitres non lus"
                            enabled: detailsState.lastReadKnown
                            onClicked: detailsState.downloadUnreadChapters()
                        }
                    }
                }

                delegate: Rectangle {
                    id: entry
                    objectName: "chapterEntry" + model.number
                    required property var model
                    x: 16
                    width: body.width - 32
                    height: 56
                    radius: 10
                    color: model.isCurrent ? Theme.primaryContainer
                         : model.isRead ? Theme.surfaceVariant : "transparent"
                    opacity: 1
                    border.width: model.isCurrent ? 1.5 : 0
                    border.color: Theme.primary
                    Accessible.role: Accessible.ListItem
                    Accessible.name: "Chapitre " + model.number + (model.isCurrent ? ", en cours" : model.isRead ? ", déjà lu" : "")
                    Accessible.selected: ListView.isCurrentItem
                    Accessible.onPressAction: detailsState.openChapter(entry.model.number)
                    FocusRing {
                        shown: entry.ListView.isCurrentItem && body.activeFocus
                        targetRadius: 10
                        gap: 0
                    }

                    // Under the row, so that the download control takes its own clicks.
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: detailsState.openChapter(entry.model.number)
                    }
                    // The current chapter's tint is kept light enough to read over.
                    Rectangle {
                        anchors.fill: parent
                        radius: parent.radius
                        visible: entry.model.isCurrent
                        color: Qt.rgba(Theme.surface.r, Theme.surface.g, Theme.surface.b, 0.75)
                    }
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 12
                        Rectangle {
                            width: 36
                            height: 36
                            radius: 18
                            color: entry.model.isCurrent ? Theme.primary
                                 : entry.model.isRead ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.3)
                                 : Theme.surfaceVariant
                            Text {
                                anchors.centerIn: parent
                                text: entry.model.number
                                color: entry.model.isCurrent ? Theme.textOnPrimary : Theme.textOnSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: entry.model.number >= 1000 ? 10 : 13
                                font.bold: true
                            }
                        }
                        Column {
                            Layout.fillWidth: true
                            Text {
                                text: "Chapitre " + entry.model.number
                                color: Theme.textOnSurface
                                font.family: Theme.fontFamily
                                font.pixelSize: 15
                                font.bold: entry.model.isCurrent
                            }
                            Text {
                                visible: entry.model.isRead
                                text: "Déjà lu"
                                color: Theme.textOnSurface
                                opacity: 0.6
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                        }
                        Rectangle {
                            visible: entry.model.isCurrent
                            width: current.implicitWidth + 16
                            height: current.implicitHeight + 6
                            radius: height / 2
                            color: Theme.primary
                            Text {
                                id: current
                                anchors.centerIn: parent
                                text: "En cours"
                                color: Theme.textOnPrimary
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                            }
                        }
                        ChapterDownloadControl {
                            objectName: "chapterDownload" + entry.model.number
                            Layout.preferredWidth: 40
                            Layout.preferredHeight: 40
                            downloadState: entry.model.downloadState
                            progress: entry.model.downloadProgress
                            name: entry.model.downloadName
                            iconName: entry.model.downloadIcon
                            // Reached from the list: T downloads the current chapter.
                            focusPolicy: Qt.NoFocus
                            onActivated: detailsState.downloadChapter(entry.model.number)
                        }
                        Icon { name: "chevron_right"; color: Theme.textOnSurface; opacity: 0.6 }
                    }
                }
                footer: Item { width: body.width; height: 12 }
            }

            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.divider }
            // The read button.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: dialog.compact ? 50 + 24 : readButton.implicitHeight + 24
                KButton {
                    id: readButton
                    objectName: "readButton"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    x: 12
                    width: dialog.compact ? parent.width - 24 : implicitWidth
                    height: dialog.compact ? 50 : implicitHeight
                    text: detailsState.readButtonText
                    iconName: detailsState.resumes ? "play_circle" : "play_arrow"
                    font.pixelSize: dialog.compact ? 16 : Theme.style("labelLarge").pixelSize
                    font.bold: dialog.compact
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Entrée"
                    onClicked: detailsState.read()
                }
            }
        }
    }
}
