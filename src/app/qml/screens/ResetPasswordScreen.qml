import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrova 1.0
import "../components"

// "/reset-password": the four steps with their indicator. Keyboard: Tab and Shift+Tab
// follow the reading order (the app bar's back arrow first, then the current step's
// fields and buttons); Enter in the e-mail and code fields runs the step's action.
Page {
    id: screen
    objectName: "resetPasswordScreen"
    property var appRoot
    property var page
    background: Rectangle { color: Theme.background }

    ResetPasswordScreenState {
        id: state
        objectName: "resetState"
        registry: screen.appRoot ? screen.appRoot.services : null
        onNavigationRequested: (location, push) => screen.appRoot.navigate(location, push)
    }

    header: ToolBar {
        Material.background: Theme.primaryFill
        Material.elevation: 0
        height: 56
        KIconButton {
            objectName: "backButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            iconName: "arrow_back"
            iconColor: Theme.textOnPrimary
            focusRingColor: Theme.textOnPrimary // the accent would not show on the accent bar
            label: "Retour"
            onClicked: screen.appRoot.router.pop()
        }
        Text {
            anchors.centerIn: parent
            text: "Réinitialisation de mot de passe"
            color: Theme.textOnPrimary
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("titleLarge").pixelSize
        }
    }

    component StepTitle: Text {
        color: Theme.textOnSurface
        font.family: Theme.fontFamily
        font.pixelSize: Theme.style("titleLarge").pixelSize
        font.bold: true
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
    }
    component Body: Text {
        color: Theme.textOnSurface
        font.family: Theme.fontFamily
        font.pixelSize: 14
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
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
            width: Math.min(450, parent.width - 32)
            x: (parent.width - width) / 2
            y: 16
            spacing: 0

            Image {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredHeight: 60
                Layout.preferredWidth: 100
                Layout.bottomMargin: 8
                source: "qrc:/assets/images/logo.png"
                fillMode: Image.PreserveAspectFit
                Accessible.ignored: true
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 16
                text: "Réinitialisation de mot de passe"
                color: Theme.primaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.style("headlineSmall").pixelSize
                font.bold: true
                horizontalAlignment: Text.AlignHCenter
            }
            StepIndicator {
                objectName: "stepIndicator"
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                currentStep: state.currentStep
            }
            Rectangle {
                objectName: "resetErrorBox"
                visible: state.hasError
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                implicitHeight: errorRow.implicitHeight + 20
                color: Theme.red50
                border.width: 1
                border.color: Theme.red200
                radius: 8
                Accessible.role: Accessible.AlertMessage
                Accessible.name: state.errorMessage
                Row {
                    id: errorRow
                    x: 10
                    y: 10
                    width: parent.width - 20
                    spacing: 10
                    Icon { name: "error"; color: Theme.red; size: 20 }
                    Text {
                        objectName: "resetErrorText"
                        width: parent.width - 30
                        text: state.errorMessage
                        color: Theme.red800
                        wrapMode: Text.WordWrap
                        font.family: Theme.fontFamily
                        Accessible.ignored: true
                    }
                }
            }

            KCard {
                objectName: "stepCard1"
                visible: state.shownStep === 1
                Layout.fillWidth: true
                Layout.bottomMargin: 20
                inner: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 12
                    StepTitle { text: "Demande de réinitialisation" }
                    Body { text: "Entrez votre adresse email pour recevoir un code de réinitialisation." }
                    KTextField {
                        objectName: "resetEmailField"
                        Layout.fillWidth: true
                        label: "Adresse email"
                        hint: "Nous vous enverrons un code de réinitialisation"
                        icon: "email"
                        pixelSize: 14
                        inputHints: Qt.ImhEmailCharactersOnly
                        text: state.email
                        onEdited: (t) => state.email = t
                        onAccepted: state._requestResetByEmail()
                    }
                    KButton {
                        objectName: "sendCodeButton"
                        Layout.fillWidth: true
                        text: "Envoyer le code"
                        busy: state.isLoading
                        onClicked: state._requestResetByEmail()
                    }
                    KTextButton {
                        objectName: "backToLoginButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: "Retour à la connexion"
                        pixelSize: 13
                        onClicked: state._goToLogin()
                    }
                }
            }

            KCard {
                objectName: "stepCard2"
                visible: state.shownStep === 2
                Layout.fillWidth: true
                Layout.bottomMargin: 20
                inner: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 12
                    StepTitle { text: "Vérification du code" }
                    Body { text: "Entrez le code de réinitialisation que nous avons envoyé à " + state.verifiedEmail }
                    Row {
                        spacing: 6
                        Icon { name: "info"; size: 16; color: Theme.primaryText }
                        Text {
                            text: "Vérifiez aussi vos dossiers spam."
                            color: Theme.textOnSurface
                            font.family: Theme.fontFamily
                            font.pixelSize: 12
                        }
                    }
                    KTextField {
                        objectName: "codeField"
                        Layout.fillWidth: true
                        label: "Code de réinitialisation"
                        hint: "Entrez le code à 6 chiffres reçu par email"
                        icon: "pin"
                        inputHints: Qt.ImhDigitsOnly
                        text: state.code
                        onEdited: (t) => state.code = t
                        onAccepted: state._verifyResetCode()
                    }
                    KButton {
                        objectName: "verifyCodeButton"
                        Layout.fillWidth: true
                        text: "Vérifier le code"
                        busy: state.isLoading
                        onClicked: state._verifyResetCode()
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        KTextButton {
                            objectName: "changeEmailButton"
                            text: "Modifier l'email"
                            pixelSize: 12
                            onClicked: state._goToStep(1)
                        }
                        Item { Layout.fillWidth: true }
                        KTextButton {
                            objectName: "resendCodeButton"
                            text: "Renvoyer le code"
                            pixelSize: 12
                            enabled: !state.isLoading
                            onClicked: state._requestResetByEmail()
                        }
                    }
                }
            }

            KCard {
                objectName: "stepCard3"
                visible: state.shownStep === 3
                Layout.fillWidth: true
                Layout.bottomMargin: 20
                inner: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 12
                    StepTitle { text: "Nouveau mot de passe" }
                    Row {
                        spacing: 8
                        Icon { name: "person"; size: 18; color: Theme.textOnSurface }
                        Text {
                            text: "Nom d'utilisateur: " + state.username
                            color: Theme.textOnSurface
                            font.family: Theme.fontFamily
                        }
                    }
                    Row {
                        spacing: 8
                        Icon { name: "email"; size: 18; color: Theme.textOnSurface }
                        Text {
                            text: "Email: " + state.verifiedEmail
                            color: Theme.textOnSurface
                            font.family: Theme.fontFamily
                        }
                    }
                    KTextField {
                        objectName: "newPasswordField"
                        Layout.fillWidth: true
                        label: "Nouveau mot de passe"
                        icon: "lock"
                        pixelSize: 14
                        password: true
                        obscured: state.obscurePassword
                        eyeOpenWhenHidden: false
                        text: state.newPassword
                        onEdited: (t) => state.newPassword = t
                        onEyeClicked: state.toggleObscurePassword()
                    }
                    KTextField {
                        objectName: "confirmPasswordField"
                        Layout.fillWidth: true
                        label: "Confirmer le mot de passe"
                        icon: "lock"
                        pixelSize: 14
                        password: true
                        obscured: state.obscureConfirmPassword
                        eyeOpenWhenHidden: false
                        text: state.confirmPassword
                        onEdited: (t) => state.confirmPassword = t
                        onEyeClicked: state.toggleObscureConfirmPassword()
                    }
                    KButton {
                        objectName: "resetPasswordButton"
                        Layout.fillWidth: true
                        text: "Réinitialiser le mot de passe"
                        busy: state.isLoading
                        onClicked: state._resetPassword()
                    }
                }
            }

            KCard {
                objectName: "stepCard4"
                visible: state.shownStep === 4
                Layout.fillWidth: true
                Layout.bottomMargin: 20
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
                    StepTitle {
                        text: "Mot de passe réinitialisé !"
                        horizontalAlignment: Text.AlignHCenter
                    }
                    Body {
                        horizontalAlignment: Text.AlignHCenter
                        text: "Votre mot de passe a été réinitialisé avec succès. Vous pouvez maintenant vous connecter avec votre nouveau mot de passe."
                    }
                    KButton {
                        objectName: "goToLoginButton"
                        Layout.fillWidth: true
                        text: "Aller à la page de connexion"
                        onClicked: state._goToLogin()
                    }
                }
            }
        }
    }
    KeepFocusVisible { flickable: flick }
}
