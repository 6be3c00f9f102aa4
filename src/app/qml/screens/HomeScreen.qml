import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrova 1.0
import "../components"
import "../widgets"

// The home shell around "/home", "/bookmarks", "/history" and "/settings": the app bar
// (logo, status, and on wide windows the search field and the random pick), the navigation
// rail (wide) or the bottom bar (992 pixels wide or less), and the current page.
Page {
    id: shell
    objectName: "homeScreen"
    property var appRoot
    property var page
    readonly property alias state: shellState
    readonly property var router: appRoot ? appRoot.router : null
    readonly property string current: shellState.pageName
    readonly property bool wide: shellState.isWide

    // The page of each shell route: one line per destination. A page file may declare
    // `appRoot` and `shellState`; the loader hands them over when it does.
    readonly property var pages: ({
        "home": Qt.resolvedUrl("HomeContent.qml"),
        "mangaDetails": Qt.resolvedUrl("MangaDetailsScreen.qml"),
        "bookmarks": Qt.resolvedUrl("BookmarksScreen.qml"),
        "history": Qt.resolvedUrl("HistoryScreen.qml"),
        "downloads": Qt.resolvedUrl("DownloadsScreen.qml"),
        "settings": Qt.resolvedUrl("SettingsScreen.qml")
    })

    background: Rectangle { color: Theme.background }

    HomeScreenState {
        id: shellState
        objectName: "homeScreenState"
        registry: shell.appRoot ? shell.appRoot.services : null
        router: shell.router
        windowWidth: shell.Window.width
        onNavigationRequested: (location) => shell.router.go(location)
        onMessageRequested: (text, kind, ms) => shell.appRoot.showMessage(text, kind, ms)
    }

    // Once the shell's first frame is on screen.
    Connections {
        id: firstFrame
        target: shell.Window.window
        function onFrameSwapped() {
            firstFrame.enabled = false
            Qt.callLater(shellState.firstDisplay)
        }
    }

    // The page shown: the catalogue page, or the page of another shell route.
    function shownPage() {
        return shell.current === "home" ? homeLoader.item : pageLoader.item
    }
    function focusSearch() {
        const page = shell.shownPage()
        if (shell.wide)
            appBarSearch.focusField()
        else if (page && page.focusSearch)
            page.focusSearch()
    }
    function focusPage() {
        const page = shell.shownPage()
        if (page && page.focusGrid)
            page.focusGrid()
    }
    function handOver(item) {
        if ("shellState" in item)
            item.shellState = shellState
        if ("appRoot" in item)
            item.appRoot = shell.appRoot
        item.forceActiveFocus()
    }
    Shortcut { sequences: ShortcutTable.sequences("search"); onActivated: shell.focusSearch() }

    header: ToolBar {
        height: 64
        Material.background: Theme.appBarBackground
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            spacing: 12
            // The logo, cropped to a circle.
            CoverImage {
                objectName: "appBarLogo"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                source: "qrc:/lib/assets/logo.png"
                radius: 16
            }
            Text {
                text: "Kestrova"
                color: Theme.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.style("titleLarge").pixelSize
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            ServerStatusIndicator {
                registry: shell.appRoot ? shell.appRoot.services : null
            }
            SearchBox {
                id: appBarSearch
                objectName: "appBarSearchBox"
                visible: shell.wide
                Layout.preferredWidth: Math.min(300, Math.max(160, shell.width * 0.25))
                Layout.maximumWidth: 300
                Layout.preferredHeight: 46
                sharedState: shellState.search
                onEscaped: shell.focusPage()
            }
            KIconButton {
                objectName: "randomPickButton"
                visible: shell.wide
                iconName: "shuffle"
                iconColor: Theme.appBarForeground
                label: "Scan aléatoire"
                onClicked: shellState.randomPick()
            }
            Item { Layout.preferredWidth: 8 }
        }
    }

    // While the authentication service is busy: only a spinner.
    BusyIndicator {
        objectName: "shellLoading"
        anchors.centerIn: parent
        width: 50
        height: 50
        running: shellState.authLoading
        visible: running
        Material.accent: Theme.primary
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        visible: !shellState.authLoading

        // The navigation rail (wide windows).
        Rectangle {
            objectName: "navigationRail"
            visible: shell.wide
            Layout.fillHeight: true
            Layout.preferredWidth: 80
            color: Theme.surface
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 12
                spacing: 6
                Repeater {
                    model: shellState.destinations
                    delegate: Item {
                        id: railItem
                        required property var modelData
                        required property int index
                        readonly property bool selected: shellState.selectedIndex === index
                        objectName: "railDestination" + index
                        width: 72
                        height: selected ? 60 : 44
                        // A tab of the shell's navigation: Tab reaches it, Enter or Space opens it.
                        activeFocusOnTab: true
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData.label
                        Accessible.selected: selected
                        Accessible.onPressAction: shellState._onItemTapped(index)
                        Keys.onPressed: (event) => {
                            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                                shellState._onItemTapped(index)
                                event.accepted = true
                            }
                        }
                        FocusRing {
                            shown: railItem.activeFocus
                            targetRadius: 12
                            gap: 0
                        }
                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 4
                            width: 56
                            height: 32
                            radius: 16
                            color: railItem.selected ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.18)
                                                     : railArea.containsMouse ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
                            Icon {
                                anchors.centerIn: parent
                                name: railItem.selected ? railItem.modelData.selectedIcon : railItem.modelData.icon
                                color: railItem.selected ? Theme.primary : Theme.textOnSurface
                                opacity: railItem.selected ? 1 : 0.7
                            }
                        }
                        Text {
                            visible: railItem.selected
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: 40
                            text: railItem.modelData.label
                            width: Math.min(implicitWidth, 78) // "Téléchargements" shrinks to fit the rail
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 9
                            color: Theme.primary
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                        MouseArea {
                            id: railArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: shellState._onItemTapped(railItem.index)
                        }
                        ToolTip.visible: railArea.containsMouse && !railItem.selected
                        ToolTip.text: railItem.modelData.label
                    }
                }
                Item { width: 1; height: 12 }
                // The recent-updates filter toggle.
                ToolButton {
                    id: railFilter
                    objectName: "railFilterToggle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 48
                    height: 48
                    readonly property bool on: shellState.showRecentUpdatesOnly
                    focusPolicy: Qt.StrongFocus
                    checkable: false
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: "Mises à jour récentes"
                    Accessible.description: shellState.filterTooltip
                    Accessible.checkable: true
                    Accessible.checked: on
                    Keys.onReturnPressed: (event) => { railFilter.clicked(); event.accepted = true }
                    Keys.onEnterPressed: (event) => { railFilter.clicked(); event.accepted = true }
                    FocusRing {
                        shown: railFilter.visualFocus
                        targetRadius: 12
                        gap: 2
                    }
                    background: Rectangle {
                        radius: 12
                        color: railFilter.on ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.15)
                                             : railFilter.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
                        border.width: railFilter.on ? 1.5 : 0
                        border.color: Theme.primary
                    }
                    contentItem: Icon {
                        name: railFilter.on ? "local_library" : "update"
                        color: railFilter.on ? Theme.primary : Theme.textOnSurface
                    }
                    ToolTip.visible: hovered
                    ToolTip.text: shellState.filterTooltip
                    onClicked: shellState._toggleRecentUpdatesFilter()
                }
            }
        }

        // The page of the current shell route. The catalogue page has a loader of its own:
        // it stays (hidden) under the details page opened from it, so the way back finds
        // the grid where it was; any other page of the shell ends it. Pages stay while the
        // authentication service's start-up runs (hidden behind the spinner), so sign-in
        // builds one catalogue page and makes one set of requests.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

        // The offline session: signed in with the kept sign-in, the service out of reach.
        Rectangle {
            objectName: "offlineBanner"
            visible: shellState.offline && !shellState.authLoading
            Layout.fillWidth: true
            implicitHeight: bannerRow.implicitHeight + 12
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.14)
            Accessible.role: Accessible.AlertMessage
            Accessible.name: shellState.offlineBannerText
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 10
                Icon {
                    name: "cloud_off"
                    color: Theme.textOnBackground
                    Accessible.ignored: true
                }
                Text {
                    objectName: "offlineBannerText"
                    Layout.fillWidth: true
                    text: shellState.offlineBannerText
                    color: Theme.textOnBackground
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
                KTextButton {
                    objectName: "offlineRetryButton"
                    text: "Réessayer"
                    onClicked: shellState.retryOnline()
                }
            }
        }

        Item {
            objectName: "shellPageArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !shellState.authLoading

            Loader {
                id: homeLoader
                objectName: "shellHomeLoader"
                anchors.fill: parent
                active: shellState.catalogueLive
                visible: shell.current === "home"
                focus: visible
                source: shell.pages["home"]
                onLoaded: shell.handOver(item)
                onVisibleChanged: if (visible && item) item.forceActiveFocus()
            }
            Loader {
                id: pageLoader
                objectName: "shellPageLoader"
                anchors.fill: parent
                active: shell.current !== "home"
                visible: active
                focus: active
                source: active ? shell.pages[shell.current] : ""
                onLoaded: shell.handOver(item)
            }
        }
        }
    }

    // The message bar stays above the bottom bar while it is shown.
    Binding {
        target: Notices
        property: "bottomInset"
        value: bottomBar.visible ? bottomBar.height : 0
        when: shell.visible
        restoreMode: Binding.RestoreValue
    }
    Component.onDestruction: Notices.bottomInset = 0

    // The bottom bar (narrow windows).
    footer: ToolBar {
        id: bottomBar
        objectName: "bottomBar"
        visible: !shell.wide && !shellState.authLoading
        height: visible ? 64 : 0
        Material.background: Theme.surface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 0
            Repeater {
                model: shellState.destinations
                delegate: Item {
                    id: barItem
                    required property var modelData
                    required property int index
                    readonly property bool selected: shellState.selectedIndex === index
                    objectName: "barDestination" + index
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    // A tab of the shell's navigation: Tab reaches it, Enter or Space opens it.
                    activeFocusOnTab: true
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.label
                    Accessible.selected: selected
                    Accessible.onPressAction: shellState._onItemTapped(index)
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                            shellState._onItemTapped(index)
                            event.accepted = true
                        }
                    }
                    FocusRing {
                        shown: barItem.activeFocus
                        targetRadius: 8
                        gap: -3
                    }
                    readonly property color ink: selected ? Theme.primary
                                               : Qt.rgba(Theme.textOnSurface.r, Theme.textOnSurface.g, Theme.textOnSurface.b, 0.6)
                    Column {
                        anchors.centerIn: parent
                        spacing: 2
                        Icon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: barItem.selected ? barItem.modelData.selectedIcon : barItem.modelData.icon
                            color: barItem.ink
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: barItem.modelData.label
                            color: barItem.ink
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: shellState._onItemTapped(barItem.index)
                    }
                }
            }
        }
    }
}
