import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../components"

// The page shown for a location that matches no route.
Page {
    id: screen
    objectName: "errorScreen"
    property var appRoot
    property var page
    readonly property string errorText: page ? (page.error || "") : ""
    background: Rectangle { color: Theme.background }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 520)
        spacing: 16
        Icon {
            Layout.alignment: Qt.AlignHCenter
            name: "error_outline"
            size: 80
            color: Theme.error
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Oops ! Une erreur est survenue"
            color: Theme.textOnBackground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("titleLarge").pixelSize
            font.bold: true
        }
        Rectangle {
            visible: screen.errorText !== ""
            Layout.fillWidth: true
            implicitHeight: errorLabel.implicitHeight + 24
            radius: 8
            color: Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.1)
            Text {
                id: errorLabel
                objectName: "routerErrorText"
                x: 12
                y: 12
                width: parent.width - 24
                text: screen.errorText
                color: Theme.error
                wrapMode: Text.WordWrap
                font.family: Theme.fontFamily
            }
        }
        KButton {
            objectName: "backHomeButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Retourner à l'accueil"
            iconName: "home"
            onClicked: screen.appRoot.router.go("/home")
        }
    }
}
