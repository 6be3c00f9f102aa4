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

    Loader {
        id: content
        objectName: "content"
        anchors.fill: parent
        sourceComponent: window.phase === "loading" ? loadingComponent
                       : window.phase === "failed" ? errorComponent : rootComponent
    }

    Component {
        id: loadingComponent
        LoadingApp { text: startup.statusText }
    }
    Component {
        id: errorComponent
        StartupErrorWindow {
            title: startup.errorTitle
            message: startup.errorMessage
            onRetry: startup.main()
        }
    }
    Component {
        id: rootComponent
        KestrovaApp { app: startup.app }
    }
}
