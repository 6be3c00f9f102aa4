import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../components"

// The home shell: an app bar and a navigation rail (a bottom bar on windows 992 pixels
// wide or narrower) around the shell's current page.
Page {
    id: shell
    objectName: "homeScreen"
    property var appRoot
    property var page
    readonly property var router: appRoot ? appRoot.router : null
    readonly property string current: router ? router.shellPage.name : "home"
    readonly property bool wide: width > 992
    readonly property var destinations: [
        { location: "/home", icon: "home", names: ["home", "mangaDetails"] },
        { location: "/bookmarks", icon: "bookmark", names: ["bookmarks"] },
        { location: "/history", icon: "history", names: ["history"] },
        { location: "/settings", icon: "settings", names: ["settings"] }
    ]
    background: Rectangle { color: Theme.background }

    header: ToolBar {
        height: 56
        Material.background: Theme.appBarBackground
        Material.elevation: 0
        Row {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Image {
                source: "qrc:/lib/assets/logo.png"
                width: 32
                height: 32
                fillMode: Image.PreserveAspectFit
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Kestrova"
                color: Theme.appBarForeground
                font.family: Theme.fontFamily
                font.pixelSize: Theme.style("titleLarge").pixelSize
                font.bold: true
            }
        }
    }

    component NavButton: ToolButton {
        property var destination
        readonly property bool selected: destination.names.indexOf(shell.current) >= 0
        contentItem: Icon {
            name: destination.icon
            color: selected ? Theme.primary : Theme.textOnSurface
        }
        onClicked: shell.router.go(destination.location)
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        Rectangle {
            visible: shell.wide
            Layout.fillHeight: true
            Layout.preferredWidth: 72
            color: Theme.surface
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                y: 16
                spacing: 12
                Repeater {
                    model: shell.destinations
                    NavButton { destination: modelData }
                }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The shell's pages built so far; the others show their route name.
            Loader {
                id: pageLoader
                objectName: "shellPageLoader"
                anchors.fill: parent
                readonly property var pages: ({
                    "bookmarks": "BookmarksScreen.qml",
                    "history": "HistoryScreen.qml",
                    "settings": "SettingsScreen.qml",
                    "mangaDetails": "MangaDetailsScreen.qml"
                })
                source: pages[shell.current] || ""
                onLoaded: item.appRoot = shell.appRoot
            }
            Text {
                objectName: "shellPageName"
                visible: pageLoader.source == ""
                anchors.centerIn: parent
                text: shell.current
                color: Theme.textOnBackground
                opacity: 0.5
                font.family: Theme.fontFamily
                font.pixelSize: 18
            }
        }
    }

    footer: ToolBar {
        visible: !shell.wide
        height: visible ? 56 : 0
        Material.background: Theme.surface
        RowLayout {
            anchors.fill: parent
            Repeater {
                model: shell.destinations
                NavButton {
                    Layout.fillWidth: true
                    destination: modelData
                }
            }
        }
    }
}
