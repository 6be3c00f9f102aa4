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
            MouseArea { anchors.fill: parent; onClicked: row.picked(row.value) }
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
        ToolTip.visible: hovered
        ToolTip.delay: 400
        ToolTip.text: row.helpTip
    }
}
