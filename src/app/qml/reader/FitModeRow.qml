import QtQuick
import QtQuick.Controls
import "../components"

// A radio row of the fit modes, with an optional help button.
Item {
    id: row
    property string title
    property string subtitle
    property string value
    property string selected
    property string helpTip
    signal picked(string value)
    signal help()
    width: parent ? parent.width : 400
    implicitHeight: Math.max(44, texts.implicitHeight + 12)
    RadioButton {
        id: radio
        objectName: "fitMode_" + row.value
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        checked: row.selected === row.value
        onClicked: row.picked(row.value)
        Accessible.role: Accessible.RadioButton
        Accessible.name: row.title
        Accessible.description: row.subtitle
        FocusRing { shown: radio.visualFocus; targetRadius: width / 2; gap: -4 }
    }
    Column {
        id: texts
        anchors.left: radio.right
        anchors.right: helpButton.visible ? helpButton.left : parent.right
        anchors.verticalCenter: parent.verticalCenter
        Text {
            width: parent.width
            text: row.title
            color: "white"
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 15
            // The title picks the mode too (the radio is the keyboard's way).
            TapHandler { onTapped: row.picked(row.value) }
        }
        Text {
            visible: row.subtitle !== ""
            width: parent.width
            text: row.subtitle
            color: Qt.rgba(1, 1, 1, 0.6)
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 12
        }
    }
    ToolButton {
        id: helpButton
        objectName: "fitModeHelp_" + row.value
        visible: row.helpTip !== ""
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 36
        implicitHeight: 36
        contentItem: Icon { name: "help_outline"; size: 20; color: Qt.rgba(1, 1, 1, 0.7) }
        onClicked: row.help()
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: "Aide : " + row.title
        Accessible.description: row.helpTip
        Keys.onReturnPressed: (event) => { row.help(); event.accepted = true }
        Keys.onEnterPressed: (event) => { row.help(); event.accepted = true }
        FocusRing { shown: helpButton.visualFocus; targetRadius: width / 2; gap: -2 }
        ToolTip.visible: hovered
        ToolTip.delay: 400
        ToolTip.text: row.helpTip
    }
}
