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

    // Each window is compiled when it is first needed: the loading window comes up
    // without waiting for the application's screens.
    Loader {
        id: content
        objectName: "content"
        anchors.fill: parent
        source: window.phase === "loading" ? "LoadingApp.qml"
              : window.phase === "failed" ? "StartupErrorWindow.qml" : "KestrovaApp.qml"
        onLoaded: {
            if (window.phase === "loading")
                item.text = Qt.binding(() => startup.statusText)
            else if (window.phase === "failed") {
                item.title = Qt.binding(() => startup.errorTitle)
                item.message = Qt.binding(() => startup.errorMessage)
                item.retry.connect(() => startup.main())
            } else {
                item.app = startup.app
            }
        }
    }
}
