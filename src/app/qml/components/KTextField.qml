import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A filled text field without a border line (radius 8, padding 16 x 14), with a label,
// a leading icon, an optional trailing eye button, a hint line and an error line under it.
// For assistive technologies the field is named by its label (the hint and the error line
// are its description) and the eye button says what it does ("Afficher le mot de passe" /
// "Masquer le mot de passe"). Both show the focus ring while they have the keyboard focus.
Column {
    id: root
    property alias text: field.text
    property alias field: field
    property string label
    property string icon
    property string hint
    property string errorText
    property bool password: false
    property bool obscured: true
    property bool eyeOpenWhenHidden: true // which eye shows while the text is hidden
    property int pixelSize: 16
    property int inputHints: Qt.ImhNone
    property var validator: null
    // The eye button, for tests and for screens that chain focus explicitly.
    property alias eyeButton: eye
    signal eyeClicked()
    signal accepted()
    signal edited(string text)
    spacing: 4

    Rectangle {
        id: frame
        width: root.width
        height: 56
        radius: Theme.fieldRadius
        color: Theme.inputFill

        FocusRing {
            shown: field.activeFocus
            targetRadius: Theme.fieldRadius
        }
        Icon {
            id: leading
            visible: root.icon !== ""
            name: root.icon
            size: 22
            color: Theme.textOnSurfaceVariant
            opacity: 0.7
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: floating
            text: root.label
            font.family: Theme.fontFamily
            font.pixelSize: field.activeFocus || field.text.length > 0 ? 12 : root.pixelSize
            // Focus shows as the ring; the label keeps the readable text colour (80 % at
            // rest still reads at 4.5:1 on every theme's field fill).
            color: Theme.textOnSurfaceVariant
            opacity: field.activeFocus ? 1 : 0.8
            Accessible.ignored: true
            anchors.left: leading.visible ? leading.right : parent.left
            anchors.leftMargin: leading.visible ? 12 : Theme.fieldPaddingH
            y: field.activeFocus || field.text.length > 0 ? 5 : (parent.height - height) / 2
        }
        TextField {
            id: field
            anchors.left: leading.visible ? leading.right : parent.left
            anchors.leftMargin: leading.visible ? 12 - leftPadding : Theme.fieldPaddingH - leftPadding
            anchors.right: eye.visible ? eye.left : parent.right
            anchors.rightMargin: 4
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            topPadding: 22
            bottomPadding: 6
            verticalAlignment: TextInput.AlignBottom
            font.family: Theme.fontFamily
            font.pixelSize: root.pixelSize
            color: Theme.textOnSurface
            echoMode: root.password && root.obscured ? TextInput.Password : TextInput.Normal
            inputMethodHints: root.inputHints
            validator: root.validator
            background: Item {}
            leftPadding: 0
            onAccepted: root.accepted()
            onTextEdited: root.edited(text)
            Accessible.name: root.label
            Accessible.description: root.errorText !== "" ? root.errorText : root.hint
        }
        KIconButton {
            id: eye
            visible: root.password
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            iconName: (root.obscured === root.eyeOpenWhenHidden) ? "visibility" : "visibility_off"
            iconSize: 22
            iconColor: Theme.textOnSurfaceVariant
            label: root.obscured ? "Afficher le mot de passe" : "Masquer le mot de passe"
            onClicked: root.eyeClicked()
        }
    }
    Text {
        visible: root.errorText !== ""
        text: root.errorText
        color: Theme.errorText
        font.family: Theme.fontFamily
        font.pixelSize: 12
        leftPadding: Theme.fieldPaddingH
    }
    Text {
        visible: root.hint !== "" && root.errorText === ""
        text: root.hint
        color: Theme.textOnSurfaceVariant
        opacity: 0.8
        font.family: Theme.fontFamily
        font.pixelSize: 12
        leftPadding: Theme.fieldPaddingH
        width: root.width
        wrapMode: Text.WordWrap
    }
}
