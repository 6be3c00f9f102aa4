import QtQuick
import "../components"

// A page of the shell that is not built yet: its route name.
Item {
    id: placeholder
    objectName: "shellPlaceholder"
    property var appRoot: null
    property var shellState: null
    readonly property string name: appRoot && appRoot.router ? appRoot.router.shellPage.name : ""
    Text {
        objectName: "shellPageName"
        anchors.centerIn: parent
        text: placeholder.name
        color: Theme.textOnBackground
        opacity: 0.5
        font.family: Theme.fontFamily
        font.pixelSize: 18
    }
}
