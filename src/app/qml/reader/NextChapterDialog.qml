import QtQuick
import QtQuick.Controls
import "../components"

// "Fin du chapitre": offered at the end of a chapter when a next one exists. A tap
// outside does not close it; Escape does, as "Non".
ReaderDialog {
    id: dialog
    objectName: "nextChapterDialog"
    property string text
    signal confirmed()
    heading: "Fin du chapitre"
    closePolicy: Popup.CloseOnEscape

    DialogText { objectName: "nextChapterText"; text: dialog.text }
    DialogText { text: "Voulez-vous passer au chapitre suivant ?" }

    actions: [
        KTextButton {
            objectName: "nextChapterNo"
            text: "Non"
            onClicked: dialog.close()
        },
        KButton {
            objectName: "nextChapterYes"
            text: "Oui"
            onClicked: {
                dialog.close()
                dialog.confirmed()
            }
        }
    ]
}
