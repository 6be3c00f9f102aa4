import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kestrova 1.0
import "components"
import "widgets"

// The application root: the theme from the theme layer, the router's pages in a stack,
// and the message bar shared by every screen.
Item {
    id: root
    objectName: "kestrovaApp"
    property var app: null
    readonly property var router: app ? app.router : null
    readonly property var services: app ? app.registry : null

    Binding { target: Theme; property: "data"; value: root.app ? root.app.themeLayer.theme : ({}) }

    function showMessage(text, kind, durationMs) { messageBar.show(text, kind, durationMs) }
    // The details dialog of a work, over whatever page is shown (record: a MangaValue or
    // the record's JSON form). Built on first use.
    function showMangaDetails(manga) {
        detailsDialog.active = true
        detailsDialog.item.show(manga)
    }
    function navigate(location, push) {
        if (push) router.push(location)
        else router.go(location)
    }
    // Screens are compiled on first use, so the first page comes up without the others.
    function componentFor(name) {
        switch (name) {
        case "login": return Qt.resolvedUrl("screens/LoginScreen.qml")
        case "register": return Qt.resolvedUrl("screens/RegisterScreen.qml")
        case "resetPassword": return Qt.resolvedUrl("screens/ResetPasswordScreen.qml")
        case "shell": return Qt.resolvedUrl("screens/HomeScreen.qml")
        case "reader": return Qt.resolvedUrl("screens/ReaderScreen.qml")
        default: return Qt.resolvedUrl("screens/ErrorScreen.qml")
        }
    }

    StackView {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent
        pushEnter: Transition {}
        pushExit: Transition {}
        popEnter: Transition {}
        popExit: Transition {}
        replaceEnter: Transition {}
        replaceExit: Transition {}
    }

    Connections {
        target: root.router
        function onPagePushed(page) { stack.push(root.componentFor(page.name), { page: page, appRoot: root }) }
        function onPagePopped() { stack.pop() }
        function onStackReset(page) {
            stack.replace(null, root.componentFor(page.name), { page: page, appRoot: root })
        }
    }

    // The first navigation, once the router is known and the Connections follow it.
    onRouterChanged: if (router) Qt.callLater(() => router.start())


    Loader {
        id: detailsDialog
        active: false
        sourceComponent: MangaDetailsDialog { appRoot: root }
    }

    // The shortcuts help of the screen shown (in the shell, of its current page), or of
    // `pageName` when a dialog standing for a page asks ("mangaDetails").
    function showShortcutHelp(pageName) {
        if (pageName) {
            shortcutHelp.showFor(pageName, false, false)
            return
        }
        const top = stack.currentItem
        if (!top || !top.page)
            return
        let name = top.page.name
        if (name === "shell" && top.current)
            name = top.current
        shortcutHelp.showFor(name, top.verticalMode === true, top.rightToLeft === true)
    }
    Shortcut {
        sequences: ShortcutTable.sequences("help")
        enabled: !shortcutHelp.visible
        onActivated: root.showShortcutHelp()
    }
    // "?" as typed (its keys differ between layouts), when no control took the key.
    Keys.onPressed: (event) => {
        if (ShortcutTable.commandForText(event.text) === "help" && !shortcutHelp.visible) {
            root.showShortcutHelp()
            event.accepted = true
        }
    }
    ShortcutHelpSheet { id: shortcutHelp; router: root.router }

    // Above dialogs too, so a dialog's own messages show.
    MessageBar { id: messageBar; objectName: "messageBar"; parent: Overlay.overlay }
}
