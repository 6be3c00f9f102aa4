import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrova 1.0
import "../components"
import "../library"

// "/settings": lays out SettingsScreenState and forwards the events to it.
Page {
    id: screen
    objectName: "settingsScreen"
    property var appRoot
    property var shellState: null // set by the home shell
    background: Rectangle { color: Theme.background }

    readonly property color accent: "#4A6FFF"
    // The "ease in, ease out" curve of the indicator dots.
    readonly property var easeInOut: [0.42, 0.0, 0.58, 1.0, 1.0, 1.0]

    SettingsScreenState {
        id: pageState
        objectName: "settingsState"
        registry: screen.appRoot ? screen.appRoot.services : null
        themeLayer: screen.appRoot && screen.appRoot.app ? screen.appRoot.app.themeLayer : null
        router: screen.appRoot ? screen.appRoot.router : null
        onNavigationRequested: (location, push) => screen.appRoot.navigate(location, push)
        onMessageRequested: (text, kind, durationMs) => screen.appRoot.showMessage(text, kind, durationMs)
        onSaveCredentialsDialogRequested: credentialsDialog.open()
    }
    // The carousel shows the stored theme's card once the page is on screen.
    Component.onCompleted: Qt.callLater(pageState._onFirstFrame)

    // Tab never lands on a control scrolled out of sight.
    KeepFocusVisible { flickable: scroller }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: sections.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: sections
            width: Math.min(scroller.width - 32, 800)
            x: (scroller.width - width) / 2
            y: 16
            spacing: 16

            SectionCard {
                objectName: "profileSection"
                Layout.fillWidth: true
                title: "Profil utilisateur"
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 16
                    Rectangle {
                        width: 60
                        height: 60
                        radius: 30
                        color: screen.accent
                        Icon { anchors.centerIn: parent; name: "person"; size: 34; color: "white" }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "profileName"
                            Layout.fillWidth: true
                            text: pageState.userName
                            elide: Text.ElideRight
                            color: Theme.textOnSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.style("titleMedium").pixelSize
                            font.weight: Theme.style("titleMedium").weight
                        }
                        Text {
                            objectName: "profileEmail"
                            Layout.fillWidth: true
                            text: pageState.userEmail
                            elide: Text.ElideRight
                            color: Theme.textOnSurface
                            opacity: 0.7
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.style("bodyMedium").pixelSize
                        }
                    }
                }
                Button {
                    id: logoutButton
                    objectName: "logoutButton"
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: "Se déconnecter"
                    Keys.onReturnPressed: (event) => { logoutButton.clicked(); event.accepted = true }
                    Keys.onEnterPressed: (event) => { logoutButton.clicked(); event.accepted = true }
                    Layout.fillWidth: true
                    flat: true
                    font.family: Theme.fontFamily
                    font.capitalization: Font.MixedCase
                    font.pixelSize: Theme.style("labelLarge").pixelSize
                    font.weight: Theme.style("labelLarge").weight
                    contentItem: Row {
                        spacing: 8
                        Item { width: Math.max(0, (logoutButton.availableWidth - logoutIcon.width - logoutLabel.implicitWidth - 8) / 2); height: 1 }
                        Icon { id: logoutIcon; name: "logout"; size: 18; color: Theme.primary; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            id: logoutLabel
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Se déconnecter"
                            font: logoutButton.font
                            color: Theme.primary
                        }
                    }
                    background: Rectangle {
                        implicitHeight: 44
                        radius: Theme.buttonRadius
                        color: logoutButton.down ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12) : "transparent"
                        border.width: 1
                        border.color: Theme.primary
                    }
                    onClicked: pageState.logout()
                    FocusRing { shown: logoutButton.visualFocus }
                }
            }

            // Reading positions kept on the device until the service takes them.
            SectionCard {
                objectName: "pendingSyncSection"
                Layout.fillWidth: true
                visible: pageState.pendingSyncText !== ""
                title: "Synchronisation"
                Text {
                    objectName: "pendingSyncText"
                    Layout.fillWidth: true
                    text: pageState.pendingSyncText
                    wrapMode: Text.WordWrap
                    color: Theme.textOnSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.style("bodyLarge").pixelSize
                }
            }

            SectionCard {
                objectName: "securitySection"
                Layout.fillWidth: true
                title: "Sécurité et connexion"
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: "Auto-connexion"
                            color: Theme.textOnSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.style("bodyLarge").pixelSize
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Se connecter automatiquement au démarrage"
                            wrapMode: Text.WordWrap
                            color: Theme.textOnSurface
                            opacity: 0.7
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.style("bodyMedium").pixelSize
                        }
                    }
                    Switch {
                        id: autoLoginSwitch
                        objectName: "autoLoginSwitch"
                        checked: pageState.autoLogin
                        focusPolicy: Qt.StrongFocus
                        Accessible.name: "Auto-connexion"
                        Accessible.description: "Se connecter automatiquement au démarrage"
                        indicator: Rectangle {
                            implicitWidth: 44
                            implicitHeight: 24
                            x: autoLoginSwitch.leftPadding
                            y: (autoLoginSwitch.height - height) / 2
                            radius: 12
                            color: autoLoginSwitch.checked ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.5)
                                                           : Qt.rgba(0.6, 0.6, 0.6, 0.45)
                            Rectangle {
                                width: 20
                                height: 20
                                radius: 10
                                y: 2
                                x: autoLoginSwitch.checked ? parent.width - width - 2 : 2
                                color: autoLoginSwitch.checked ? Theme.primary : "#E0E0E0"
                                Behavior on x { NumberAnimation { duration: 120 } }
                            }
                        }
                        Keys.onReturnPressed: (event) => { autoLoginSwitch.toggle(); autoLoginSwitch.toggled(); event.accepted = true }
                        Keys.onEnterPressed: (event) => { autoLoginSwitch.toggle(); autoLoginSwitch.toggled(); event.accepted = true }
                        FocusRing { shown: autoLoginSwitch.visualFocus; targetRadius: 8; gap: 0 }
                        onToggled: {
                            const on = checked
                            checked = Qt.binding(() => pageState.autoLogin)
                            pageState.setAutoLoginSwitch(on)
                        }
                    }
                }
            }

            SectionCard {
                objectName: "interfaceSection"
                Layout.fillWidth: true
                title: "Interface"
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Icon { name: "dark_mode"; color: Theme.textOnSurface }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            Layout.fillWidth: true
                            text: "Thème de l'interface"
                            color: Theme.textOnSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.style("bodyLarge").pixelSize
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Glissez pour changer de thème"
                            color: Theme.textOnSurface
                            opacity: 0.7
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.style("bodyMedium").pixelSize
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Rectangle {
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                        radius: 22
                        color: Qt.rgba(Theme.cardColor.r, Theme.cardColor.g, Theme.cardColor.b, 0.7)
                        border.width: 1
                        border.color: Qt.rgba(Theme.textOnSurface.r, Theme.textOnSurface.g, Theme.textOnSurface.b, 0.15)
                        ToolButton {
                            id: previousButton
                            objectName: "previousThemeButton"
                            anchors.centerIn: parent
                            focusPolicy: Qt.StrongFocus
                            Accessible.name: "Thème précédent"
                            contentItem: Icon { name: "arrow_back"; color: Theme.textOnSurface }
                            ToolTip.visible: hovered
                            ToolTip.text: "Thème précédent"
                            onClicked: pageState.previousTheme()
                            Keys.onReturnPressed: (event) => { pageState.previousTheme(); event.accepted = true }
                            Keys.onEnterPressed: (event) => { pageState.previousTheme(); event.accepted = true }
                            FocusRing { shown: previousButton.visualFocus; targetRadius: width / 2; gap: 0 }
                        }
                    }
                    // A plain row of cards, so card i always starts at i × width, also
                    // right after the window is resized.
                    Flickable {
                        id: carousel
                        objectName: "themeCarousel"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 150
                        flickableDirection: Flickable.HorizontalFlick
                        boundsBehavior: Flickable.StopAtBounds
                        maximumFlickVelocity: 1500
                        clip: true
                        activeFocusOnTab: true
                        // The carousel speaks as a slider over the five themes: the arrows
                        // move it (see the key handlers below).
                        Accessible.role: Accessible.Slider
                        Accessible.name: "Thème de l'interface"
                        Accessible.description: pageState.themeCards[pageState.themeIndex]
                                                ? pageState.themeCards[pageState.themeIndex].title : ""
                        contentWidth: cards.width
                        contentHeight: height
                        Row {
                            id: cards
                            Repeater {
                                model: pageState.themeCards
                                Item {
                                    width: carousel.width
                                    height: carousel.height
                                    ThemeCard {
                                        objectName: "themeCard" + index
                                        anchors.fill: parent
                                        anchors.margins: 8
                                        title: modelData.title
                                        subtitle: modelData.subtitle
                                        base: modelData.base
                                        largeShape: modelData.largeShape
                                        smallShape: modelData.smallShape
                                    }
                                }
                            }
                        }
                        // The state holds the position; the list follows it except while the
                        // user drags or flicks it, reports those moves, and lets the state settle
                        // it on the nearest card afterwards.
                        property bool userMoving: false
                        Binding {
                            target: carousel
                            property: "contentX"
                            value: pageState.carouselPosition * carousel.width
                            when: !carousel.userMoving && carousel.width > 0
                            restoreMode: Binding.RestoreNone
                        }
                        onDraggingChanged: if (dragging) { userMoving = true; forceActiveFocus() }
                        onContentXChanged: if (userMoving && width > 0) pageState.carouselScrolled(contentX / width)
                        onMovementEnded: if (userMoving) { userMoving = false; pageState.settleCarousel() }
                        Keys.onLeftPressed: pageState.stepCarousel(-1)
                        Keys.onRightPressed: pageState.stepCarousel(1)
                        // The wheel turns one card per notch.
                        MouseArea {
                            parent: carousel // over the view, not scrolled with the cards
                            anchors.fill: parent
                            acceptedButtons: Qt.NoButton
                            property int accumulated: 0
                            onWheel: (wheel) => {
                                const delta = Math.abs(wheel.angleDelta.x) > Math.abs(wheel.angleDelta.y)
                                              ? wheel.angleDelta.x : wheel.angleDelta.y
                                accumulated += delta
                                while (Math.abs(accumulated) >= 120) {
                                    pageState.stepCarousel(accumulated > 0 ? -1 : 1)
                                    accumulated += accumulated > 0 ? -120 : 120
                                }
                                carousel.forceActiveFocus()
                                wheel.accepted = true
                            }
                        }
                        FocusRing {
                            parent: carousel
                            target: carousel
                            gap: -4
                            targetRadius: 22
                            shown: carousel.activeFocus
                        }
                    }
                    Rectangle {
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                        radius: 22
                        color: Qt.rgba(Theme.cardColor.r, Theme.cardColor.g, Theme.cardColor.b, 0.7)
                        border.width: 1
                        border.color: Qt.rgba(Theme.textOnSurface.r, Theme.textOnSurface.g, Theme.textOnSurface.b, 0.15)
                        ToolButton {
                            id: nextButton
                            objectName: "nextThemeButton"
                            anchors.centerIn: parent
                            focusPolicy: Qt.StrongFocus
                            Accessible.name: "Thème suivant"
                            contentItem: Icon { name: "arrow_forward"; color: Theme.textOnSurface }
                            ToolTip.visible: hovered
                            ToolTip.text: "Thème suivant"
                            onClicked: pageState.nextTheme()
                            Keys.onReturnPressed: (event) => { pageState.nextTheme(); event.accepted = true }
                            Keys.onEnterPressed: (event) => { pageState.nextTheme(); event.accepted = true }
                            FocusRing { shown: nextButton.visualFocus; targetRadius: width / 2; gap: 0 }
                        }
                    }
                }
                Row {
                    objectName: "themeDots"
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    Repeater {
                        model: 5
                        Item {
                            id: dot
                            objectName: "themeDot" + index
                            readonly property bool selected: index === pageState.themeIndex
                            width: selected ? 24 : 8
                            height: 8
                            Behavior on width { NumberAnimation { duration: 300; easing.type: Easing.Bezier; easing.bezierCurve: screen.easeInOut } }
                            Rectangle { // the glow
                                anchors.centerIn: parent
                                width: parent.width + 6
                                height: parent.height + 6
                                radius: height / 2
                                color: screen.accent
                                opacity: dot.selected ? 0.3 : 0
                                Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.Bezier; easing.bezierCurve: screen.easeInOut } }
                            }
                            Rectangle {
                                anchors.fill: parent
                                radius: 4
                                color: dot.selected ? screen.accent : Qt.rgba(0.62, 0.62, 0.62, 0.3)
                                Behavior on color { ColorAnimation { duration: 300; easing.type: Easing.Bezier; easing.bezierCurve: screen.easeInOut } }
                            }
                        }
                    }
                }
            }

            // Where downloaded chapters are kept: the folder, typed in or picked, and the
            // outcome of moving them there.
            SectionCard {
                id: downloadsSection
                objectName: "downloadsSection"
                Layout.fillWidth: true
                title: "Téléchargements"
                readonly property var row: pageState.downloadFolder
                Text {
                    Layout.fillWidth: true
                    text: "Dossier des téléchargements"
                    color: Theme.textOnSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.style("bodyLarge").pixelSize
                }
                Text {
                    objectName: "downloadFolderText"
                    Layout.fillWidth: true
                    text: downloadsSection.row.available ? downloadsSection.row.folder
                                                         : "Les téléchargements ne sont pas disponibles."
                    wrapMode: Text.WrapAnywhere
                    color: Theme.textOnSurface
                    opacity: 0.7
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.style("bodyMedium").pixelSize
                }
                KTextField {
                    id: downloadFolderField
                    objectName: "downloadFolderField"
                    Layout.fillWidth: true
                    visible: downloadsSection.row.available
                    label: "Nouveau dossier des téléchargements"
                    hint: "Chemin complet du dossier ; les chapitres téléchargés y sont déplacés."
                    icon: "folder"
                    onAccepted: changeFolderButton.clicked()
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: downloadsSection.row.available
                    spacing: 12
                    KButton {
                        id: changeFolderButton
                        objectName: "changeFolderButton"
                        Layout.fillWidth: true
                        text: "Changer"
                        Accessible.name: "Changer le dossier des téléchargements"
                        busy: downloadsSection.row.busy
                        onClicked: {
                            if (downloadsSection.row.changeFolder(downloadFolderField.text))
                                downloadFolderField.text = ""
                        }
                    }
                    KButton {
                        objectName: "browseFolderButton"
                        Layout.fillWidth: true
                        text: "Parcourir…"
                        Accessible.name: "Choisir le dossier des téléchargements"
                        onClicked: {
                            folderDialog.currentFolder = "file://" + downloadsSection.row.folder
                            folderDialog.open()
                        }
                    }
                }
                Text {
                    objectName: "downloadFolderStatus"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: downloadsSection.row.statusText
                    wrapMode: Text.WordWrap
                    color: downloadsSection.row.statusIsError ? Theme.errorText : Theme.textOnSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.style("bodyMedium").pixelSize
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                FolderDialog {
                    id: folderDialog
                    title: "Dossier des téléchargements"
                    onAccepted: downloadsSection.row.changeFolder(selectedFolder.toString())
                }
            }

            SectionCard {
                objectName: "aboutSection"
                Layout.fillWidth: true
                title: "À propos"
                Item {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 80
                    Layout.preferredHeight: 80
                    Image {
                        anchors.fill: parent
                        source: "qrc:/lib/assets/logo.png"
                        fillMode: Image.PreserveAspectCrop
                    }
                    RoundedCorners { color: Theme.cardColor; radius: 40 }
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Kestrova"
                    color: Theme.textOnSurface
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.style("titleLarge").pixelSize
                    font.bold: true
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: "Version"
                        color: Theme.textOnSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.style("bodyLarge").pixelSize
                    }
                    Text {
                        objectName: "versionText"
                        text: pageState.version
                        color: Theme.textOnSurface
                        opacity: 0.7
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.style("bodyLarge").pixelSize
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        text: "Développé par"
                        color: Theme.textOnSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.style("bodyLarge").pixelSize
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignRight
                        elide: Text.ElideLeft
                        text: pageState.developerCredit
                        color: Theme.textOnSurface
                        opacity: 0.7
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.style("bodyLarge").pixelSize
                    }
                }
            }
        }
    }

    LibraryDialog {
        id: credentialsDialog
        objectName: "saveCredentialsDialog"
        router: screen.appRoot ? screen.appRoot.router : null
        heading: "Sauvegarder les identifiants"
        onOpened: {
            passwordField.text = ""
            pageState.resetPasswordError()
            passwordField.field.forceActiveFocus()
        }
        // The typed password does not outlive the dialog, however it closes.
        onAboutToHide: {
            passwordField.text = ""
            pageState.saveCredentialsDialogClosed()
        }
        body: ColumnLayout {
            width: parent.width
            spacing: 16
            Text {
                Layout.fillWidth: true
                text: "Pour activer l'auto-connexion, veuillez entrer votre mot de passe"
                wrapMode: Text.WordWrap
                color: Theme.textOnSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
            }
            KTextField {
                id: passwordField
                objectName: "savePasswordField"
                Layout.fillWidth: true
                label: "Mot de passe"
                icon: "lock"
                password: true
                obscured: pageState.obscurePassword
                errorText: pageState.passwordError
                onEyeClicked: pageState.toggleObscurePassword()
                onAccepted: confirmButton.clicked()
            }
        }
        KTextButton {
            objectName: "saveCredentialsCancel"
            text: "Annuler"
            onClicked: {
                credentialsDialog.close()
                pageState.cancelSaveCredentials()
            }
        }
        KButton {
            id: confirmButton
            objectName: "saveCredentialsConfirm"
            text: "Confirmer"
            onClicked: {
                if (pageState.confirmSaveCredentials(passwordField.text))
                    credentialsDialog.close()
            }
        }
    }
}
