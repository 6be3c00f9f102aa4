import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "components"

// The one window: the loading window during start-up, the start-up error window when it
// failed, the application root once it ran.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    visible: true
    width: 1280
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    title: startup.windowTitle

    readonly property string phase: startup.phase
    Material.theme: phase === "running" && !Theme.dark ? Material.Light : Material.Dark
    Material.primary: phase === "failed" ? Material.Red : Theme.primary
    Material.accent: phase === "failed" ? Material.Red : Theme.primary
    color: phase === "loading" ? "black" : (phase === "failed" ? "#303030" : Theme.background)
    font.family: "Nunito"

    // Set (by the executable) once the application's QML types are registered while the
    // loading window shows: the application root is then built in the background during
    // the start-up steps, hidden and without an application, so that it is ready when
    // they end. Otherwise it is built when start-up has run.
    property bool prepareApp: false

    // The loading window and the start-up error window, each compiled when first needed:
    // the loading window comes up without waiting for the application's screens.
    Loader {
        id: content
        objectName: "content"
        anchors.fill: parent
        active: window.phase !== "running"
        source: window.phase === "failed" ? "StartupErrorWindow.qml" : "LoadingApp.qml"
        onLoaded: {
            if (window.phase === "failed") {
                item.title = Qt.binding(() => startup.errorTitle)
                item.message = Qt.binding(() => startup.errorMessage)
                item.retry.connect(() => startup.main())
            } else {
                item.text = Qt.binding(() => startup.statusText)
            }
        }
    }

    // The application root; it gets the application once start-up has run (a pending
    // background build then completes at once). A failed start-up drops it.
    Loader {
        id: appRoot
        objectName: "appRoot"
        anchors.fill: parent
        active: window.phase === "running" || (window.prepareApp && window.phase === "loading")
        asynchronous: window.phase !== "running"
        visible: window.phase === "running"
        source: "KestrovaApp.qml"
        onLoaded: item.app = Qt.binding(() => window.phase === "running" ? startup.app : null)
    }
}
