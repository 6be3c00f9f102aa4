import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import Kestrova 1.0
import "../components"
import "../reader"

// "/reader/:id/:chapter": the full-window reader. Lays out ReaderScreenState (loading,
// error, vertical or paged view, the bars, the dialogs and sheets) and forwards every
// event to it; leaving always returns to "/home".
Page {
    id: screen
    objectName: "readerScreen"
    property var appRoot
    property var page
    // The reader's mode, for the shortcuts help.
    readonly property bool verticalMode: readerState.isVertical
    readonly property bool rightToLeft: readerState.readingDirection === "rtl"
    readonly property string slug: page && page.params ? (page.params.id || "") : ""
    readonly property int chapter: page && page.params ? (page.params.chapter || 1) : 1
    readonly property var router: appRoot ? appRoot.router : null
    readonly property var hostWindow: Window.window
    background: Rectangle { color: "black" }
    focus: true

    ReaderScreenState {
        id: readerState
        objectName: "readerState"
        registry: screen.appRoot ? screen.appRoot.services : null
        window: screen.hostWindow
        windowWidth: screen.hostWindow ? screen.hostWindow.width : screen.width
        windowHeight: screen.hostWindow ? screen.hostWindow.height : screen.height
        devicePixelRatio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
        fullScreen: screen.hostWindow ? screen.hostWindow.visibility === Window.FullScreen : false
        onNavigationRequested: (location) => screen.appRoot.navigate(location, false)
        onMessageRequested: (text, kind, durationMs) => messageBar.show(text, kind, durationMs)
        onLastChapterNotificationRequested: (barText, dialogText) => {
            messageBar.show(barText, "warning", 4000)
            lastChapterDialog.text = dialogText
            lastChapterDialog.open()
        }
        onNextChapterDialogRequested: (text) => {
            nextChapterDialog.text = text
            nextChapterDialog.open()
        }
        onChapterSelectorRequested: chapterSheet.open()
        onChapterSelectorCloseRequested: chapterSheet.close()
        onPageSelectorRequested: pageSheet.open()
        onSettingsDialogRequested: settingsDialog.open()
        onFullScreenRequested: (on) => {
            if (screen.hostWindow)
                screen.hostWindow.visibility = on ? Window.FullScreen : Window.Windowed
        }
        Component.onDestruction: readerState.dispose()
    }

    // The route's work and chapter at once (the loading view names the chapter from the
    // first frame); the start once the window's size is known.
    Component.onCompleted: {
        readerState.mangaSlug = screen.slug
        readerState.currentChapter = screen.chapter
        Qt.callLater(() => {
            readerState.start()
            screen.forceActiveFocus()
        })
    }

    // A sheet or dialog open over the reader has the keyboard; the reader's keys act
    // only when none is.
    readonly property bool overlayOpen: chapterSheet.visible || pageSheet.visible || settingsDialog.visible
                                        || nextChapterDialog.visible || lastChapterDialog.visible

    Keys.onPressed: (event) => {
        if (screen.overlayOpen)
            return
        if (readerState.handleKey(event.key, event.modifiers, event.text))
            event.accepted = true
    }

    // Body: loading, error, or the reader of the reading direction. The vertical list
    // stays while a next chapter is checked, so the place is kept if it does not exist.
    Loader {
        id: verticalLoader
        anchors.fill: parent
        active: readerState.isVertical
        visible: readerState.showsBars
        sourceComponent: VerticalReader { reader: readerState }
    }
    Loader {
        id: horizontalLoader
        anchors.fill: parent
        active: !readerState.isVertical
        visible: readerState.showsBars
        sourceComponent: HorizontalReader { reader: readerState }
    }
    ReaderLoadingView {
        anchors.fill: parent
        visible: readerState.isLoading
        text: readerState.loadingText
    }
    ReaderErrorView {
        anchors.fill: parent
        visible: !readerState.isLoading && readerState.hasError
        text: readerState.errorText
        onRetry: readerState.retryLoad()
    }

    // The mouse's back button is a back request.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: readerState.systemBackRequested()
    }

    // Top bar: transparent, the back arrow only.
    ToolButton {
        id: backButton
        objectName: "readerBackButton"
        x: 4
        y: 4
        focusPolicy: Qt.TabFocus // a click leaves the focus to the reader's keys
        Accessible.role: Accessible.Button
        Accessible.name: "Retour"
        Keys.onReturnPressed: (event) => { readerState._navigateBack(); event.accepted = true }
        Keys.onEnterPressed: (event) => { readerState._navigateBack(); event.accepted = true }
        FocusRing { shown: backButton.visualFocus; targetRadius: width / 2; gap: 0 }
        contentItem: Icon { name: "arrow_back"; color: "white" }
        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(0, 0, 0, backButton.hovered ? 0.45 : 0.25)
        }
        onClicked: readerState._navigateBack()
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: "Retour\nRaccourci : Échap"
    }

    // Before the bar in the Tab order: it sits above it.
    RoundButton {
        id: settingsButton
        objectName: "readerSettingsButton"
        visible: readerState.showsBars
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 16 + (readerState.isVertical ? readerState.scrollbarThickness : 0)
        // Above the navigation bar, and above a message bar while one is shown.
        anchors.bottomMargin: 60 + 16 + (messageBar.visible ? messageBar.height + 16 : 0)
        width: 44
        height: 44
        focusPolicy: Qt.TabFocus // a click leaves the focus to the reader's keys
        Accessible.role: Accessible.Button
        Accessible.name: "Paramètres de lecture"
        Keys.onReturnPressed: (event) => { readerState._showSettingsDialog(); event.accepted = true }
        Keys.onEnterPressed: (event) => { readerState._showSettingsDialog(); event.accepted = true }
        FocusRing { shown: settingsButton.visualFocus; targetRadius: width / 2; gap: 0 }
        contentItem: Icon { name: "settings"; color: "white"; size: 22 }
        background: Rectangle {
            radius: width / 2
            color: settingsButton.down ? "#3A5BE0" : settingsButton.hovered ? "#5C7DFF" : "#4A6FFF"
            border.color: Qt.rgba(0, 0, 0, 0.35)
        }
        onClicked: readerState._showSettingsDialog()
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: "Paramètres de lecture"
        // The message bar's "OK" comes next while it is shown.
        KeyNavigation.tab: messageBar.action
    }

    ReaderNavigationBar {
        id: navigationBar
        tabBefore: messageBar.action
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: readerState.showsBars
        reader: readerState
    }

    ChapterSelectorSheet {
        id: chapterSheet
        reader: readerState
        router: screen.router
        onClosed: screen.forceActiveFocus()
    }
    PageSelectorSheet {
        id: pageSheet
        reader: readerState
        router: screen.router
        onClosed: screen.forceActiveFocus()
    }
    ReaderSettingsDialog {
        id: settingsDialog
        parent: Overlay.overlay
        reader: readerState
        router: screen.router
        onApplyRequested: readerState.applySettings()
        onClosed: screen.forceActiveFocus()
    }
    NextChapterDialog {
        id: nextChapterDialog
        parent: Overlay.overlay
        router: screen.router
        onConfirmed: readerState.goToNextChapter()
        onClosed: screen.forceActiveFocus()
    }
    LastChapterDialog {
        id: lastChapterDialog
        parent: Overlay.overlay
        router: screen.router
        onBackToManga: readerState._navigateBack()
        onClosed: screen.forceActiveFocus()
    }
    ReaderMessageBar {
        id: messageBar
        objectName: "readerMessageBar"
        reservedBottom: readerState.showsBars ? 60 : 0
        // In reading order: under the settings button, above the navigation bar.
        // (KeyNavigation links the other way too: never name a control outside that place.)
        tabBefore: settingsButton.visible ? settingsButton : null
        tabAfter: navigationBar.visible ? navigationBar.firstControl : null
    }
}
