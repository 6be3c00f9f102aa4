import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrova 1.0
import "../components"
import "../widgets"

// "/home": the catalogue grid, with its own search field and recent-updates toggle on
// narrow windows, the "Téléchargés" filter toggle, the notice while the service cannot be reached, and the update dialog.
FocusScope {
    id: page
    objectName: "homeContent"
    property var appRoot: null
    property var shellState: null
    readonly property alias state: content
    // The focus ring shows once the keyboard is used in the grid (not after a click).
    property bool keyboardNavigation: false

    function focusSearch() {
        if (content.isNarrow && narrowSearch.visible)
            narrowSearch.focusField()
    }
    function focusGrid() {
        grid.forceActiveFocus(Qt.OtherFocusReason)
    }

    HomeContentState {
        id: content
        objectName: "homeContentState"
        registry: page.appRoot ? page.appRoot.services : null
        router: page.appRoot ? page.appRoot.router : null
        shell: page.shellState
        windowWidth: page.Window.width
        gridWidth: page.width
        onMessageRequested: (text, kind, ms) => page.appRoot.showMessage(text, kind, ms)
        onMangaDetailsRequested: (manga) => page.appRoot.showMangaDetails(manga)
        onUpdateDialogRequested: updateDialog.open()
        onFocusClearRequested: page.forceActiveFocus(Qt.OtherFocusReason)
    }
    Component.onDestruction: content.dispose()

    // Loading indicator and content cross-fade.
    BusyIndicator {
        objectName: "homeLoading"
        anchors.centerIn: parent
        width: 50
        height: 50
        running: content.isLoading && !(content.showNotice && !content.noticeSlim)
        visible: opacity > 0
        opacity: running ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 300 } }
        Material.accent: Theme.primary
    }

    ColumnLayout {
        id: body
        anchors.fill: parent
        spacing: 0
        visible: !content.showNotice || content.noticeSlim
        opacity: content.isLoading ? 0 : 1
        Behavior on opacity { NumberAnimation { duration: 300 } }

        // The service cannot be reached but a catalogue is kept: a slim notice above it.
        Rectangle {
            objectName: "slimConnectivityNotice"
            visible: content.showNotice && content.noticeSlim
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            implicitHeight: slimRow.implicitHeight + 16
            radius: 10
            color: Theme.surface
            border.width: 1
            border.color: Qt.rgba(Theme.textOnSurface.r, Theme.textOnSurface.g, Theme.textOnSurface.b, 0.15)
            Accessible.role: Accessible.AlertMessage
            Accessible.name: content.noticeTitle + ". Vérifiez votre connexion et réessayez"
            RowLayout {
                id: slimRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 8
                spacing: 12
                Icon {
                    name: content.noticeOffline ? "wifi_off" : "cloud_off"
                    color: Theme.textOnSurface
                    opacity: 0.7
                    Accessible.ignored: true
                }
                Column {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        objectName: "slimNoticeTitle"
                        width: parent.width
                        text: content.noticeTitle
                        color: Theme.textOnSurface
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: 15
                        font.bold: true
                    }
                    Text {
                        width: parent.width
                        text: "Vérifiez votre connexion et réessayez"
                        color: Theme.textOnSurface
                        opacity: 0.7
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: 13
                    }
                }
                KButton {
                    objectName: "slimRetryButton"
                    text: "Réessayer"
                    iconName: "refresh"
                    onClicked: content.retry()
                }
            }
        }

        // Narrow windows: the search field and the filter toggle live here.
        SearchBox {
            id: narrowSearch
            objectName: "pageSearchBox"
            visible: content.isNarrow
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            // The shell's one search text, also shown by the app bar on wide windows.
            sharedState: page.shellState ? page.shellState.search : null
            onSearch: (text) => content._performSearch(text)
            onEscaped: page.focusGrid()
        }
        // The filter toggles: recent updates (narrow windows; the rail has it otherwise)
        // and "Téléchargés", which keeps the works with a downloaded chapter.
        RowLayout {
            objectName: "filterRow"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            spacing: 8
            Button {
                id: narrowFilter
                objectName: "pageFilterToggle"
                visible: content.isNarrow
                Layout.fillWidth: true
                flat: true
                font.family: Theme.fontFamily
                font.capitalization: Font.MixedCase
                Accessible.role: Accessible.CheckBox
                Accessible.name: content.filterToggleText
                Accessible.checkable: true
                Accessible.checked: content.showRecentUpdatesOnly
                Keys.onReturnPressed: (event) => { narrowFilter.clicked(); event.accepted = true }
                Keys.onEnterPressed: (event) => { narrowFilter.clicked(); event.accepted = true }
                FocusRing {
                    shown: narrowFilter.visualFocus
                    targetRadius: 8
                    gap: 0
                }
                contentItem: Row {
                    spacing: 8
                    Item { width: Math.max(0, (narrowFilter.availableWidth - toggleIcon.width - toggleText.implicitWidth - 8) / 2); height: 1 }
                    Icon {
                        id: toggleIcon
                        name: content.showRecentUpdatesOnly ? "local_library" : "update"
                        size: 20
                        color: content.showRecentUpdatesOnly ? Theme.primary : Theme.textOnSurface
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        id: toggleText
                        text: content.filterToggleText
                        color: content.showRecentUpdatesOnly ? Theme.primary : Theme.textOnSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                background: Rectangle {
                    implicitHeight: 44
                    radius: 8
                    color: content.showRecentUpdatesOnly ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
                                                         : Theme.surfaceVariant
                    border.width: content.showRecentUpdatesOnly ? 1.5 : 0
                    border.color: Theme.primary
                }
                onClicked: content.toggleRecentUpdatesFilter()
            }
            Button {
                id: downloadedFilter
                objectName: "downloadedFilterToggle"
                readonly property bool on: content.showDownloadedOnly
                flat: true
                checkable: true
                checked: on
                text: "Téléchargés"
                font.family: Theme.fontFamily
                font.capitalization: Font.MixedCase
                Accessible.name: "Téléchargés"
                Accessible.checkable: true
                Accessible.checked: on
                Accessible.description: "Afficher seulement les mangas dont des chapitres sont téléchargés"
                Keys.onReturnPressed: (event) => { content.setDownloadedFilter(!downloadedFilter.on); event.accepted = true }
                Keys.onEnterPressed: (event) => { content.setDownloadedFilter(!downloadedFilter.on); event.accepted = true }
                FocusRing {
                    shown: downloadedFilter.visualFocus
                    targetRadius: 8
                    gap: 0
                }
                contentItem: Row {
                    spacing: 8
                    Icon {
                        name: "download_done"
                        size: 20
                        color: downloadedFilter.on ? Theme.primary : Theme.textOnSurface
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: downloadedFilter.text
                        color: downloadedFilter.on ? Theme.primary : Theme.textOnSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                background: Rectangle {
                    implicitHeight: 44
                    radius: 8
                    color: downloadedFilter.on ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
                                               : Theme.surfaceVariant
                    border.width: downloadedFilter.on || downloadedFilter.visualFocus ? 1.5 : 0
                    border.color: Theme.primary
                }
                onToggled: content.setDownloadedFilter(checked)
            }
            Item { Layout.fillWidth: !content.isNarrow; implicitHeight: 1 }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // No works to show.
            Column {
                objectName: "noResultsView"
                anchors.centerIn: parent
                spacing: 12
                visible: content.showNoResults
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: content.showRecentUpdatesOnly ? "update" : "search_off"
                    size: 64
                    color: Theme.textOnBackground
                    opacity: 0.4
                }
                Text {
                    objectName: "noResultsText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: content.noResultsText
                    color: Theme.textOnBackground
                    opacity: 0.7
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                }
            }

            GridView {
                id: grid
                objectName: "mangaGrid"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16 - 12 // the last column's spacing
                visible: !content.showNoResults
                clip: true
                focus: true
                model: content.grid
                cellWidth: content.cellWidth
                cellHeight: content.cellHeight
                reuseItems: true
                cacheBuffer: Math.max(0, height)
                keyNavigationEnabled: true
                highlightFollowsCurrentItem: false
                boundsBehavior: Flickable.StopAtBounds
                bottomMargin: 16
                ScrollBar.vertical: ScrollBar { }
                // Keyboard (keys from the grids' shortcut table): Tab reaches the grid, the
                // arrows move between cards, Home and End go to the ends, Enter or Space
                // opens the current card, the context-menu key or Shift+F10 opens its
                // actions. The ring shows once the keyboard is used.
                activeFocusOnTab: true
                Accessible.role: Accessible.List
                Accessible.name: content.heading
                property bool focusSeen: false
                onActiveFocusChanged: {
                    if (!activeFocus)
                        return
                    if (currentIndex < 0 && count > 0)
                        currentIndex = 0
                    // Focus coming back (by Tab or from a dialog) is keyboard use; the
                    // page's first focus is not.
                    if (focusSeen)
                        page.keyboardNavigation = true
                    focusSeen = true
                }
                Keys.onPressed: (event) => {
                    page.keyboardNavigation = true
                    if (grid.count === 0)
                        return
                    switch (ShortcutTable.gridAction(event.key, event.modifiers, ShortcutTable.ActionsMenu)) {
                    case ShortcutTable.First:
                        grid.currentIndex = 0
                        scrollTop.scrollToTop()
                        break
                    case ShortcutTable.Last:
                        grid.currentIndex = grid.count - 1
                        grid.positionViewAtIndex(grid.currentIndex, GridView.Contain)
                        break
                    case ShortcutTable.Open:
                        page.appRoot.showMangaDetails(content.grid.mangaAt(grid.currentIndex))
                        break
                    case ShortcutTable.Actions:
                        if (grid.currentItem)
                            grid.currentItem.card.openActions()
                        break
                    default:
                        return
                    }
                    event.accepted = true
                }

                header: Item {
                    width: grid.width
                    height: headingText.implicitHeight + 28
                    Text {
                        id: headingText
                        objectName: "gridHeading"
                        y: 16
                        text: content.heading
                        color: Theme.textOnBackground
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.style("titleLarge").pixelSize
                        font.bold: true
                    }
                }

                delegate: Item {
                    id: cell
                    required property var model
                    required property int index
                    width: grid.cellWidth
                    height: grid.cellHeight
                    readonly property alias card: mangaCard
                    MangaCard {
                        id: mangaCard
                        objectName: "mangaCard_" + cell.model.slug
                        width: content.cardWidth
                        height: content.cardHeight
                        appRoot: page.appRoot
                        manga: cell.model.manga
                        isRecent: cell.model.isRecent
                        downloadedCount: cell.model.downloadedCount
                        isCurrent: cell.GridView.isCurrentItem
                        showFocus: page.keyboardNavigation && cell.GridView.isCurrentItem && grid.activeFocus
                        onActivated: {
                            page.keyboardNavigation = false
                            grid.currentIndex = cell.index
                        }
                    }
                }
            }
            ScrollToTopButton {
                id: scrollTop
                visible: grid.visible
                flickable: grid
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.bottom: parent.bottom
                // Above a message bar while one is shown (its height over this page).
                anchors.bottomMargin: 20 + Math.max(0, Notices.reservedBottom - Notices.bottomInset)
            }
        }
    }

    // The service cannot be reached: a notice in place of the catalogue.
    Column {
        objectName: "connectivityNotice"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 14
        visible: content.showNotice && !content.noticeSlim
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: content.noticeOffline ? "wifi_off" : "cloud_off"
            size: 80
            color: Theme.textOnBackground
            opacity: 0.6
        }
        Text {
            objectName: "noticeTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: content.noticeTitle
            color: Theme.textOnBackground
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("titleLarge").pixelSize
            font.bold: true
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Vérifiez votre connexion et réessayez"
            color: Theme.textOnBackground
            opacity: 0.7
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: 15
        }
        KButton {
            objectName: "retryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Réessayer"
            iconName: "refresh"
            onClicked: content.retry()
        }
    }

    UpdateDialog {
        id: updateDialog
        router: page.appRoot ? page.appRoot.router : null
        currentVersion: content.currentVersion
        latestVersion: content.latestVersion
        onDownload: content._openDownloadPage()
    }
}
