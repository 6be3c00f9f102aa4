import QtQuick
import QtQuick.Controls
import "../components"

// "Chapitre terminé": shown with the orange bar when no next chapter exists.
ReaderDialog {
    id: dialog
    objectName: "lastChapterDialog"
    property string text
    signal backToManga()
    heading: "Chapitre terminé"
    iconName: "check_circle"
    iconColor: "#43A047"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    DialogText {
        objectName: "lastChapterText"
        text: dialog.text
        horizontalAlignment: Text.AlignHCenter
    }
    Rectangle {
        width: parent.width
        height: notice.implicitHeight + 24
        radius: 8
        color: Qt.rgba(0.984, 0.549, 0, 0.15)
        border.color: Qt.rgba(0.984, 0.549, 0, 0.5)
        Row {
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 10
            Icon { name: "info"; color: "#FB8C00"; size: 20 }
            Text {
                id: notice
                width: parent.width - 30
                text: "C'est le dernier chapitre disponible pour le moment."
                color: "#FFCC80"
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
        }
    }

    actions: [
        KTextButton {
            objectName: "stayHereButton"
            text: "Rester ici"
            onClicked: dialog.close()
        },
        KButton {
            objectName: "backToMangaButton"
            text: "Retour au manga"
            onClicked: {
                dialog.close()
                dialog.backToManga()
            }
        }
    ]
}
