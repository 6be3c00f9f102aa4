import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrova 1.0
import "../components"

// "/register": the form card, or the success card with the recovery identifier.
// Keyboard: Tab and Shift+Tab follow the reading order; on the success card the
// identifier itself is reachable (to select and copy it by hand) before its copy button.
Page {
    id: screen
    objectName: "registerScreen"
    property var appRoot
    property var page
    background: Rectangle { color: Theme.background }

    RegisterScreenState {
        id: state
        objectName: "registerState"
        registry: screen.appRoot ? screen.appRoot.services : null
        onNavigationRequested: (location, push) => screen.appRoot.navigate(location, push)
        onMessageRequested: (text, kind, ms) => screen.appRoot.showMessage(text, kind, ms)
    }

    Flickable {
        id: flick
        anchors.fill: parent
        // Kept clear of the message bar: "Inscription réussie !" must not cover "Se connecter".
        anchors.bottomMargin: Notices.reservedBottom
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(600, parent.width - 48)
            x: (parent.width - width) / 2
            y: Math.max(24, (flick.height - implicitHeight) / 2)
            spacing: 16

            AppLogo {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 20
                Layout.bottomMargin: 20
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Kestrova"
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.style("headlineLarge").pixelSize
                font.bold: true
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Créez votre compte"
                color: Theme.textOnBackground
                opacity: 0.7
                font.family: Theme.fontFamily
                font.pixelSize: Theme.style("bodyLarge").pixelSize
            }
            ErrorBox {
                objectName: "registerErrorBox"
                Layout.fillWidth: true
                message: state.errorMessage
            }

            KCard {
                objectName: "registerFormCard"
                visible: !state.isSuccess
                Layout.fillWidth: true
                elevation: 2
                inner: 24
                ColumnLayout {
                    width: parent.width
                    spacing: 16
                    Text {
                        text: "Créer un compte"
                        color: Theme.textOnSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.style("titleLarge").pixelSize
                        font.bold: true
                    }
                    KTextField {
                        objectName: "usernameField"
                        Layout.fillWidth: true
                        label: "Nom d'utilisateur"
                        icon: "person"
                        text: state.username
                        onEdited: (t) => state.username = t
                    }
                    KTextField {
                        objectName: "emailField"
                        Layout.fillWidth: true
                        label: "Email"
                        icon: "email"
                        inputHints: Qt.ImhEmailCharactersOnly
                        text: state.email
                        onEdited: (t) => state.email = t
                    }
                    KTextField {
                        objectName: "passwordField"
                        Layout.fillWidth: true
                        label: "Mot de passe"
                        icon: "lock"
                        password: true
                        obscured: state.obscurePassword
                        text: state.password
                        onEdited: (t) => state.password = t
                        onEyeClicked: state.toggleObscurePassword()
                    }
                    KTextField {
                        objectName: "confirmField"
                        Layout.fillWidth: true
                        label: "Confirmer le mot de passe"
                        icon: "lock"
                        password: true
                        obscured: state.obscureConfirmPassword
                        text: state.confirmPassword
                        onEdited: (t) => state.confirmPassword = t
                        onEyeClicked: state.toggleObscureConfirmPassword()
                    }
                    KButton {
                        objectName: "createAccountButton"
                        Layout.fillWidth: true
                        text: "Créer mon compte"
                        busy: state.isLoading
                        onClicked: state._register()
                    }
                    Row {
                        Layout.alignment: Qt.AlignHCenter
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Déjà un compte ?"
                            color: Theme.textOnSurface
                            font.family: Theme.fontFamily
                        }
                        KTextButton {
                            objectName: "formLoginButton"
                            text: "Se connecter"
                            onClicked: state.goToLogin()
                        }
                    }
                }
            }

            KCard {
                objectName: "registerSuccessCard"
                visible: state.isSuccess
                Layout.fillWidth: true
                elevation: 2
                inner: 24
                ColumnLayout {
                    width: parent.width
                    spacing: 16
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        width: 80
                        height: 80
                        radius: 40
                        color: Theme.successFill
                        Icon { anchors.centerIn: parent; name: "check"; size: 40; color: "white" }
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Inscription réussie !"
                        color: Theme.textOnSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.style("titleLarge").pixelSize
                        font.bold: true
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: "Votre compte a été créé avec succès. Pour accéder à votre bibliothèque, vous pouvez maintenant vous connecter."
                        color: Theme.textOnSurface
                        font.family: Theme.fontFamily
                        font.pixelSize: 16
                    }
                    Rectangle {
                        objectName: "uniqueIdBox"
                        visible: state.hasUniqueId
                        Layout.fillWidth: true
                        implicitHeight: idColumn.implicitHeight + 32
                        radius: 12
                        color: Qt.rgba(Theme.primaryContainer.r, Theme.primaryContainer.g, Theme.primaryContainer.b,
                                       Theme.noticeBoxOpacity)
                        border.width: 2
                        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.5)
                        ColumnLayout {
                            id: idColumn
                            x: 16
                            y: 16
                            width: parent.width - 32
                            spacing: 12
                            Text {
                                Layout.fillWidth: true
                                wrapMode: Text.WordWrap
                                text: "Votre identifiant unique de récupération :"
                                color: Theme.textOnSurface
                                font.family: Theme.fontFamily
                                font.bold: true
                            }
                            Rectangle {
                                Layout.fillWidth: true
                                // The identifier is the only way back into the account:
                                // always shown whole (wrapped on narrow windows) and selectable.
                                implicitHeight: Math.max(48, uniqueIdText.implicitHeight + 24)
                                radius: 8
                                color: Theme.noticeInset
                                TextEdit {
                                    id: uniqueIdText
                                    objectName: "uniqueIdText"
                                    anchors.verticalCenter: parent.verticalCenter
                                    x: 12
                                    width: parent.width - copy.width - 24
                                    readOnly: true
                                    selectByMouse: true
                                    activeFocusOnTab: true
                                    Accessible.role: Accessible.EditableText
                                    Accessible.name: "Votre identifiant unique de récupération"
                                    Accessible.readOnly: true
                                    FocusRing {
                                        shown: uniqueIdText.activeFocus
                                        targetRadius: 4
                                    }
                                    persistentSelection: true
                                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                                    text: state.uniqueId
                                    color: Theme.primaryText
                                    selectionColor: Theme.primaryFill
                                    selectedTextColor: Theme.textOnPrimary
                                    font.family: "monospace"
                                    font.pixelSize: 16
                                    font.weight: Font.DemiBold
                                    font.letterSpacing: 1
                                }
                                KIconButton {
                                    id: copy
                                    objectName: "copyUniqueIdButton"
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    iconName: "content_copy"
                                    iconSize: 20
                                    iconColor: Theme.primaryText
                                    label: "Copier dans le presse-papiers"
                                    onClicked: state._copyUniqueIdToClipboard()
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                wrapMode: Text.WordWrap
                                text: "IMPORTANT : Conservez précieusement cet identifiant. C'est le seul moyen de récupérer votre compte en cas d'oubli de mot de passe."
                                objectName: "uniqueIdWarning"
                                color: Theme.errorText
                                font.family: Theme.fontFamily
                                font.pixelSize: 12
                                font.weight: Font.Medium
                            }
                        }
                    }
                    KButton {
                        objectName: "successLoginButton"
                        Layout.fillWidth: true
                        text: "Se connecter"
                        onClicked: state.goToLogin()
                    }
                }
            }
        }
    }
    KeepFocusVisible { flickable: flick }
}
