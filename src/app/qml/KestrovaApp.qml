import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kestrova 1.0
import "components"
import "screens"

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
    function navigate(location, push) {
        if (push) router.push(location)
        else router.go(location)
    }
    function componentFor(name) {
        switch (name) {
        case "login": return loginPage
        case "register": return registerPage
        case "resetPassword": return resetPage
        case "shell": return shellPage
        case "reader": return readerPage
        default: return errorPage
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
        function onPagePushed(page) { stack.push(root.componentFor(page.name), { page: page }) }
        function onPagePopped() { stack.pop() }
        function onStackReset(page) { stack.replace(null, root.componentFor(page.name), { page: page }) }
    }

    Component.onCompleted: if (router) router.start()

    Component { id: loginPage; LoginScreen { appRoot: root } }
    Component { id: registerPage; RegisterScreen { appRoot: root } }
    Component { id: resetPage; ResetPasswordScreen { appRoot: root } }
    Component { id: shellPage; HomeScreen { appRoot: root } }
    Component { id: readerPage; ReaderScreen { appRoot: root } }
    Component { id: errorPage; ErrorScreen { appRoot: root } }

    MessageBar { id: messageBar; objectName: "messageBar" }
}
