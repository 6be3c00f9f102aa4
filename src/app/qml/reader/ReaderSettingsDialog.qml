import QtQuick
import QtQuick.Controls
import "../components"

// "Paramètres de lecture": edits the pending values of the settings draft only;
// "Annuler" drops them, "Appliquer" hands them to the reader.
ReaderDialog {
    id: dialog
    objectName: "readerSettingsDialog"
    property var reader
    // Tab to a setting below the fold scrolls it into view.
    KeepFocusVisible { flickable: settingsScroll.contentItem }
    readonly property var draft: reader ? reader.settingsDraft : null
    signal applyRequested()
    heading: "Paramètres de lecture"
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    height: parent ? Math.min(implicitHeight, parent.height - 48) : implicitHeight

    ScrollView {
        id: settingsScroll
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
            Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }
            Text {
                topPadding: 8
                text: "Double page"
                color: "white"
                font.bold: true
                font.family: Theme.fontFamily
                font.pixelSize: 16
            }
            Text {
                width: parent.width
                text: "Mode horizontal: deux pages côte à côte sur un écran large"
                color: Qt.rgba(1, 1, 1, 0.6)
                font.italic: true
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            FitModeRow {
                title: "Automatique"
                subtitle: "Quand la fenêtre est nettement plus large que haute"
                value: "auto"
                selected: dialog.draft ? dialog.draft.doublePage : ""
                helpTip: "Plus d'informations sur la double page"
                onPicked: (v) => dialog.draft.doublePage = v
                onHelp: spreadInfo.open()
            }
            FitModeRow {
                title: "Toujours"
                value: "always"
                selected: dialog.draft ? dialog.draft.doublePage : ""
                onPicked: (v) => dialog.draft.doublePage = v
            }
            FitModeRow {
                title: "Jamais"
                value: "never"
                selected: dialog.draft ? dialog.draft.doublePage : ""
                onPicked: (v) => dialog.draft.doublePage = v
            }
            SettingRow {
                title: "Couverture seule"
                subtitle: "La première page reste seule pour que les doubles pages tombent juste"
                Switch {
                    objectName: "coverAloneSwitch"
                    checked: dialog.draft ? dialog.draft.coverAlone : true
                    onToggled: dialog.draft.coverAlone = checked
                }
            }
            Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.12) }
            SettingRow {
                title: "Largeur maximale"
                subtitle: "Mode vertical: la bande reste centrée (Ctrl + molette pour l'ajuster)"
                ComboBox {
                    id: maxWidthBox
                    objectName: "maxWidthBox"
                    width: 130
                    model: dialog.draft ? dialog.draft.maxWidthLabels : []
                    currentIndex: dialog.draft ? dialog.draft.maxWidthIndex : 0
                    onActivated: (index) => dialog.draft.maxWidthIndex = index
                    Accessible.name: "Largeur maximale"
                }
                ToolButton {
                    objectName: "maxWidthHelp"
                    implicitWidth: 36
                    implicitHeight: 36
                    anchors.verticalCenter: maxWidthBox.verticalCenter
                    contentItem: Icon { name: "help_outline"; size: 20; color: Qt.rgba(1, 1, 1, 0.7) }
                    onClicked: widthInfo.open()
                    ToolTip.visible: hovered
                    ToolTip.delay: 400
                    ToolTip.text: "Plus d'informations sur la largeur maximale"
                    Accessible.name: "Plus d'informations sur la largeur maximale"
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
    InfoDialog {
        id: spreadInfo
        objectName: "spreadInfoDialog"
        router: dialog.router
        parent: dialog.parent
        heading: "Mode double page"
        intro: "En mode horizontal, deux pages s'affichent côte à côte, comme un livre ouvert:"
        lines: ["• Automatique: quand la fenêtre est plus large que 1,2 fois sa hauteur",
                "• Sens de lecture respecté (page de droite d'abord en lecture japonaise)",
                "• Une page large (double page d'origine) reste seule",
                "• Touche O: décale les paires d'une page si elles tombent mal"]
        outro: "Idéal pour lire un manga sur un écran d'ordinateur en paysage."
    }
    InfoDialog {
        id: widthInfo
        objectName: "widthInfoDialog"
        router: dialog.router
        parent: dialog.parent
        heading: "Largeur maximale"
        intro: "En mode vertical, la bande ne dépasse pas la largeur choisie:"
        lines: ["• La bande reste centrée, le fond de chaque côté",
                "• Les images sont décodées pour la largeur affichée",
                "• Ctrl + molette ou Ctrl + / Ctrl − pour l'ajuster en lisant",
                "• « Aucune » occupe toute la largeur de la fenêtre"]
        outro: "Idéal pour les webtoons sur un grand écran."
    }
}
