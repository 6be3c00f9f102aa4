import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import "../components"

// "Mise à jour disponible": the running and the new version, "Plus tard" and
// "Télécharger" (which opens the download page). Not closed by a click outside.
KDialog {
    id: dialog
    objectName: "updateDialog"
    property string currentVersion: ""
    property string latestVersion: ""
    signal download()

    parent: Overlay.overlay
    width: Math.min(480, parent ? parent.width - 32 : 480)
    closePolicy: Popup.CloseOnEscape
    padding: 24
    background: Rectangle { radius: 16; color: Theme.surface }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.54) }

    header: RowLayout {
        spacing: 10
        Item { width: 14 }
        Icon { name: "system_update"; color: Theme.primary; Layout.topMargin: 20 }
        Text {
            Layout.topMargin: 20
            Layout.fillWidth: true
            text: "Mise à jour disponible"
            color: Theme.textOnSurface
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("titleLarge").pixelSize
            font.bold: true
        }
    }

    contentItem: ColumnLayout {
        spacing: 14
        Text {
            Layout.fillWidth: true
            text: "Une nouvelle version de Kestrova est disponible !"
            color: Theme.textOnSurface
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: 15
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: versions.implicitHeight + 24
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: Theme.divider
            Column {
                id: versions
                x: 12
                y: 12
                spacing: 8
                Row {
                    spacing: 8
                    Icon { name: "info"; size: 20; color: Theme.textOnSurface; opacity: 0.7 }
                    Text {
                        text: "Version actuelle: " + dialog.currentVersion
                        color: Theme.textOnSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                Row {
                    spacing: 8
                    Icon { name: "new_releases"; size: 20; color: Theme.primary }
                    Text {
                        text: "Nouvelle version: "
                        color: Theme.textOnSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "latestVersionText"
                        text: dialog.latestVersion
                        color: Theme.primary
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        font.bold: true
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: "Téléchargez la dernière version pour profiter des nouvelles fonctionnalités et améliorations."
            color: Theme.textOnSurface
            opacity: 0.8
            wrapMode: Text.WordWrap
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        KTextButton {
            objectName: "laterButton"
            text: "Plus tard"
            Layout.bottomMargin: 16
            onClicked: dialog.close()
        }
        KButton {
            objectName: "downloadButton"
            text: "Télécharger"
            iconName: "download"
            Layout.bottomMargin: 16
            Layout.rightMargin: 20
            onClicked: {
                dialog.close()
                dialog.download()
            }
        }
    }
}
