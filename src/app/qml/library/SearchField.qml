import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import "../components"

// An outlined search field (radius 8) with a search icon and, while it holds text, a clear
// button.
Rectangle {
    id: root
    property alias text: input.text
    property alias field: input
    property string placeholder
    signal edited(string text)
    signal cleared()
    implicitHeight: 52
    radius: 8
    color: "transparent"
    border.width: input.activeFocus ? 2 : 1
    border.color: input.activeFocus ? Theme.primary : Qt.rgba(Theme.textOnBackground.r, Theme.textOnBackground.g,
                                                             Theme.textOnBackground.b, 0.4)

    Icon {
        id: searchIcon
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        name: "search"
        Accessible.ignored: true
        size: 22
        color: Theme.textOnBackground
        opacity: 0.7
    }
    TextField {
        id: input
        objectName: "searchInput"
        anchors.left: searchIcon.right
        anchors.leftMargin: 8
        anchors.right: clear.visible ? clear.left : parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        leftPadding: 0
        background: Item {}
        placeholderText: root.placeholder
        placeholderTextColor: Qt.rgba(Theme.textOnBackground.r, Theme.textOnBackground.g, Theme.textOnBackground.b, 0.5)
        color: Theme.textOnBackground
        font.family: Theme.fontFamily
        font.pixelSize: 16
        selectByMouse: true
        Accessible.role: Accessible.EditableText
        Accessible.name: root.placeholder
        onTextEdited: root.edited(text)
    }
    FocusRing { target: root; shown: input.activeFocus; targetRadius: 8 }
    ToolButton {
        id: clear
        objectName: "searchClearButton"
        visible: input.text !== ""
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        focusPolicy: Qt.StrongFocus
        Accessible.name: "Effacer la recherche"
        contentItem: Icon { name: "clear"; size: 22; color: Theme.textOnBackground }
        onClicked: root.cleared()
        Keys.onReturnPressed: (event) => { root.cleared(); event.accepted = true }
        Keys.onEnterPressed: (event) => { root.cleared(); event.accepted = true }
        FocusRing { shown: clear.visualFocus; targetRadius: width / 2; gap: -2 }
    }
}
