import QtQuick
import QtQuick.Layouts

// Four marks joined by three lines: "Demande", "Vérification", "Nouveau mot de passe",
// "Confirmation". Assistive technologies read it as one line ("Étape 2 sur 4 :
// Vérification") rather than as eight loose numbers and words.
RowLayout {
    id: root
    property int currentStep: 1
    readonly property var labels: ["Demande", "Vérification", "Nouveau mot de passe", "Confirmation"]
    readonly property int shownStep: currentStep >= 1 && currentStep <= 4 ? currentStep : 1
    spacing: 0
    Accessible.role: Accessible.StaticText
    Accessible.name: "Étape " + shownStep + " sur 4 : " + labels[shownStep - 1]

    Repeater {
        model: 7
        delegate: Item {
            readonly property bool isMark: index % 2 === 0
            readonly property int step: index / 2 + 1
            readonly property bool reached: root.currentStep >= step
            Layout.fillWidth: !isMark
            Layout.preferredWidth: isMark ? 64 : -1
            Layout.preferredHeight: 50
            Layout.alignment: Qt.AlignTop

            Rectangle { // line between marks i and i + 1
                visible: !parent.isMark
                anchors.left: parent.left
                anchors.right: parent.right
                y: 14
                height: 2
                color: root.currentStep > (index + 1) / 2 ? Theme.primaryFill : Theme.surfaceVariant
            }
            Column {
                visible: parent.isMark
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 30
                    height: 30
                    radius: 15
                    color: reached ? Theme.primaryFill : Theme.surfaceVariant
                    Icon {
                        anchors.centerIn: parent
                        visible: reached && step < root.currentStep
                        name: "check"
                        size: 16
                        color: Theme.textOnPrimary
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: !(reached && step < root.currentStep)
                        text: step
                        font.bold: true
                        font.family: Theme.fontFamily
                        color: reached ? Theme.textOnPrimary : Theme.textOnSurfaceVariant
                        Accessible.ignored: true
                    }
                }
                Text {
                    width: 72
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    text: root.labels[step - 1]
                    font.pixelSize: 10
                    font.family: Theme.fontFamily
                    font.bold: reached
                    color: reached ? Theme.primaryText : Theme.textOnSurfaceVariant
                    Accessible.ignored: true
                }
            }
        }
    }
}
