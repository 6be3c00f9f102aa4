import QtQuick
import QtQuick.Controls
import "../components"

// A settings row: a title, an optional subtitle and a control at the end.
Item {
    id: row
    property string title
    property string subtitle
    default property alias control: end.data
    width: parent ? parent.width : 400
    implicitHeight: Math.max(48, texts.implicitHeight + 16)
    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: end.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            text: row.title
            color: "white"
            wrapMode: Text.Wrap
            font.family: Theme.fontFamily
            font.pixelSize: 15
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
    Row {
        id: end
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
    }

    // The row's control is named by the row's title for assistive technologies, and shows
    // the focus ring when reached by the keyboard.
    Component {
        id: ringComponent
        FocusRing { targetRadius: height / 2 }
    }
    property var ringed: []
    function nameControls() {
        for (let i = 0; i < end.children.length; ++i) {
            const c = end.children[i]
            c.Accessible.name = row.title
            if (row.subtitle !== "")
                c.Accessible.description = row.subtitle
            if (c.visualFocus !== undefined && ringed.indexOf(c) < 0) {
                ringComponent.createObject(c, { shown: Qt.binding(() => c.visualFocus) })
                ringed.push(c)
            }
        }
    }
    onTitleChanged: nameControls()
    Component.onCompleted: nameControls()
}
