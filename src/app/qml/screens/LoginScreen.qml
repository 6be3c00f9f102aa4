import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrova 1.0
import "../components"

// "/login": lays out LoginScreenState and forwards the events to it. Keyboard: Tab and
// Shift+Tab follow the reading order (e-mail, password, its eye, "Se souvenir de moi",
// "Mot de passe oublié ?", "Se connecter", "S'inscrire"); Enter in a field signs in.
Page {
    id: screen
    objectName: "loginScreen"
    property var appRoot
    property var page
    background: Rectangle { color: Theme.background }

    LoginScreenState {
        id: state
        objectName: "loginState"
        registry: screen.appRoot ? screen.appRoot.services : null
        onNavigationRequested: (location, push) => screen.appRoot.navigate(location, push)
    }

    Flickable {
        id: flick
        anchors.fill: parent
        // Kept clear of the message bar, so a notice never covers a control.
        anchors.bottomMargin: Notices.reservedBottom
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 32)
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(380, parent.width - 40)
            x: (parent.width - width) / 2
            y: Math.max(16, (flick.height - implicitHeight) / 2)
            spacing: 16

            AppLogo {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 20
                Layout.bottomMargin: 20
            }
            Column {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Kestrova"
                    color: Theme.primaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.style("headlineLarge").pixelSize
                    font.bold: true
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Connectez-vous pour continuer"
                    color: Theme.textOnBackground
                    opacity: 0.7
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.style("bodyLarge").pixelSize
                }
            }
            KTextField {
                id: identifierField
                objectName: "identifierField"
                Layout.fillWidth: true
                label: "Email"
                icon: "email"
                inputHints: Qt.ImhEmailCharactersOnly
                text: state.identifier
                errorText: state.identifierError
                onEdited: (t) => state.identifier = t
                onAccepted: state._login()
            }
            KTextField {
                objectName: "passwordField"
                Layout.fillWidth: true
                label: "Mot de passe"
                icon: "lock"
                password: true
                obscured: state.obscurePassword
                eyeOpenWhenHidden: true
                text: state.password
                errorText: state.passwordError
                onEdited: (t) => state.password = t
                onEyeClicked: state.toggleObscurePassword()
                onAccepted: state._login()
            }
            Flow {
                Layout.fillWidth: true
                spacing: 4
                Item {
                    // Fills the line up to "Mot de passe oublié ?", which then sits at its end.
                    width: Math.max(remember.implicitWidth, parent.width - forgot.width - 4)
                    height: remember.implicitHeight
                    KCheckBox {
                        id: remember
                        objectName: "rememberMe"
                        text: "Se souvenir de moi"
                        pixelSize: 13
                        checked: state.rememberMe
                        onToggled: state.rememberMe = checked
                    }
                }
                KTextButton {
                    id: forgot
                    objectName: "forgotPasswordButton"
                    text: "Mot de passe oublié ?"
                    pixelSize: 13
                    onClicked: state.forgotPassword()
                }
            }
            ErrorBox {
                objectName: "loginErrorBox"
                Layout.fillWidth: true
                message: state.errorMessage
            }
            KButton {
                objectName: "loginButton"
                Layout.fillWidth: true
                text: "Se connecter"
                busy: state.isLoading
                onClicked: state._login()
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Vous n'avez pas de compte ?"
                color: Theme.textOnBackground
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
            KButton {
                objectName: "registerButton"
                Layout.alignment: Qt.AlignHCenter
                text: "S'inscrire"
                fill: Theme.secondaryContainer
                ink: Theme.textOnSecondaryContainer
                font.pixelSize: 14
                font.bold: true
                onClicked: state.goToRegister()
            }
        }
    }
    KeepFocusVisible { flickable: flick }
}
