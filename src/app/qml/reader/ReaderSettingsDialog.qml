import QtQuick
import QtQuick.Controls
import "../components"

// "Paramètres de lecture": edits the pending values of the settings draft only;
// "Annuler" drops them, "Appliquer" hands them to the reader.
ReaderDialog {
    id: dialog
    objectName: "readerSettingsDialog"
    property var reader
    readonly property var draft: reader ? reader.settingsDraft : null
    signal applyRequested()
    heading: "Paramètres de lecture"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    height: parent ? Math.min(implicitHeight, parent.height - 48) : implicitHeight

    ScrollView {
        width: parent.width
        height: Math.min(column.implicitHeight, dialog.parent ? dialog.parent.height - 220 : 480)
        contentWidth: availableWidth
        clip: true
        Column {
            id: column
            width: parent.width
            spacing: 4

            SettingRow {
                title: "Mode de lecture"
                subtitle: "Vertical (webtoon) ou horizontal (manga)"
                Switch {
                    objectName: "verticalSwitch"
                    checked: dialog.draft ? dialog.draft.verticalMode : true
                    onToggled: dialog.draft.verticalMode = checked
                }
            }
            Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }
            Text {
                topPadding: 8
                text: "Taille des images"
                color: "white"
                font.bold: true
                font.family: Theme.fontFamily
                font.pixelSize: 16
            }
            Text {
                objectName: "appliedModeName"
                text: dialog.draft ? dialog.draft.appliedModeName : ""
                color: Qt.rgba(1, 1, 1, 0.6)
                font.italic: true
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            FitModeRow {
                title: "Ajuster à la largeur"
                value: "fit-width"
                selected: dialog.draft ? dialog.draft.pageSize : ""
                onPicked: (v) => dialog.draft.pageSize = v
            }
            FitModeRow {
                title: "Ajuster à la hauteur"
                value: "fit-height"
                selected: dialog.draft ? dialog.draft.pageSize : ""
                onPicked: (v) => dialog.draft.pageSize = v
            }
            FitModeRow {
                title: "Taille PC"
                value: "full"
                selected: dialog.draft ? dialog.draft.pageSize : ""
                helpTip: "Plus d'informations sur la taille PC"
                onPicked: (v) => dialog.draft.pageSize = v
                onHelp: pcInfo.open()
            }
            FitModeRow {
                visible: dialog.draft ? dialog.draft.offersMobileFit : false
                height: visible ? implicitHeight : 0
                title: "Mode téléphone"
                subtitle: "Préserve le ratio original sans déformation"
                value: "mobile-fit"
                selected: dialog.draft ? dialog.draft.pageSize : ""
                helpTip: "Plus d'informations sur le mode téléphone"
                onPicked: (v) => dialog.draft.pageSize = v
                onHelp: phoneInfo.open()
            }
            Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }
            Text {
                topPadding: 8
                text: "Options d'affichage"
                color: "white"
                font.bold: true
                font.family: Theme.fontFamily
                font.pixelSize: 16
            }
            SettingRow {
                title: "Afficher les numéros de page"
                Switch {
                    objectName: "pageNumbersSwitch"
                    checked: dialog.draft ? dialog.draft.showPageNumbers : false
                    onToggled: dialog.draft.showPageNumbers = checked
                }
            }
            SettingRow {
                title: "Défilement fluide"
                subtitle: "Recommandé pour le mode taille réelle"
                Switch {
                    objectName: "smoothSwitch"
                    checked: dialog.draft ? dialog.draft.smoothScrolling : true
                    onToggled: dialog.draft.smoothScrolling = checked
                }
            }
        }
    }

    actions: [
        KTextButton {
            objectName: "settingsCancel"
            text: "Annuler"
            onClicked: dialog.close()
        },
        KButton {
            objectName: "settingsApply"
            text: "Appliquer"
            onClicked: {
                dialog.close()
                dialog.applyRequested()
            }
        }
    ]

    InfoDialog {
        id: pcInfo
        objectName: "pcInfoDialog"
        router: dialog.router
        parent: dialog.parent
        heading: "Mode Taille PC"
        intro: "Ce mode est optimisé pour la lecture sur ordinateur:"
        lines: ["• Affichage adapté à la résolution des écrans PC", "• Meilleure qualité d'image sans distorsion",
                "• Zoom confortable (0.8x à 2.5x)", "• Utilisation optimale de l'espace d'écran"]
        outro: "Idéal pour une lecture confortable sur moniteur ou ordinateur portable."
    }
    InfoDialog {
        id: phoneInfo
        objectName: "phoneInfoDialog"
        router: dialog.router
        parent: dialog.parent
        heading: "Mode téléphone"
        intro: "Ce mode est optimisé pour les appareils mobiles et garantit:"
        lines: ["• Préservation du ratio original de l'image", "• Affichage sans déformation ni étirement",
                "• Zoom limité (1.0x à 2.0x) pour une lecture confortable",
                "• Utilisation optimale de l'espace disponible"]
        outro: "Idéal pour la lecture normale sur smartphone."
    }
}
