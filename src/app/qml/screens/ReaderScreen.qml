import QtQuick
import QtQuick.Controls
import "../components"

// "/reader/:id/:chapter": the full-window reader (leaving it always returns to "/home").
Page {
    id: reader
    objectName: "readerScreen"
    property var appRoot
    property var page
    readonly property string slug: page && page.params ? (page.params.id || "") : ""
    readonly property int chapter: page && page.params ? (page.params.chapter || 1) : 1
    background: Rectangle { color: "black" }

    ToolButton {
        anchors.left: parent.left
        anchors.top: parent.top
        contentItem: Icon { name: "arrow_back"; color: "white" }
        onClicked: reader.appRoot.router.go("/home")
    }
    Text {
        anchors.centerIn: parent
        text: reader.slug + " - " + reader.chapter
        color: "white"
        font.family: Theme.fontFamily
    }
}
