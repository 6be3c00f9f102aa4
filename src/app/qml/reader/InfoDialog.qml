import QtQuick
import QtQuick.Controls
import "../components"

// An information dialog of the reader settings, closed by its only button "Compris".
ReaderDialog {
    id: dialog
    property string intro
    property var lines: []
    property string outro
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    DialogText { text: dialog.intro }
    Repeater {
        model: dialog.lines
        DialogText { required property string modelData; text: modelData; leftPadding: 8 }
    }
    DialogText { text: dialog.outro; topPadding: 8 }

    actions: [
        KButton {
            objectName: "infoDialogOk"
            text: "Compris"
            onClicked: dialog.close()
        }
    ]
}
