import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kestrova 1.0
import "../components"

// A cover box of a fixed size: the surface-variant placeholder at once, the picture
// scaled to cover when it arrives (through the image cache), a spinner while it loads,
// and an error view when it fails. Nothing here changes the box's size.
Item {
    id: view
    // A picture of the work, named by the card or page around it: hidden from assistive
    // technologies.
    Accessible.ignored: true
    property string source: ""
    property int iconSize: 32
    property int spinnerSize: 30
    property bool showNewBadge: false     // "NOUVEAU" under the icon of the empty/error view
    property string errorIcon: "hide_image"
    property int radius: 0
    property bool roundBottom: true
    property alias shade: image.shade     // a dark band drawn over the picture's bottom
    readonly property int status: image.status
    readonly property string errorString: image.errorString
    signal failed(string error)

    // The placeholder, in the picture's shape (square bottom corners drawn past the edge
    // and cut off).
    Item {
        anchors.fill: parent
        clip: !view.roundBottom
        visible: image.status !== CoverImage.Ready
        Rectangle {
            width: parent.width
            height: parent.height + (view.roundBottom ? 0 : view.radius)
            radius: view.radius
            color: Theme.surfaceVariant
        }
    }
    CoverImage {
        id: image
        objectName: "coverImage"
        anchors.fill: parent
        source: view.source
        radius: view.radius
        roundBottom: view.roundBottom
        onStatusChanged: if (status === CoverImage.Error) view.failed(errorString)
    }
    // The spinner, made only while a load is slow (a grid makes many covers at once).
    Loader {
        anchors.centerIn: parent
        active: image.slowLoading
        visible: active
        sourceComponent: BusyIndicator {
            width: view.spinnerSize
            height: view.spinnerSize
            padding: 0
            running: true
            Material.accent: Theme.primary
        }
    }
    // The empty or error view (made only when it shows).
    Loader {
        anchors.centerIn: parent
        active: view.source === "" || image.status === CoverImage.Error
        visible: active
        sourceComponent: errorView
    }
    Component {
        id: errorView
        Column {
            spacing: 4
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: view.source === "" ? "image" : view.errorIcon
                size: view.iconSize
                color: Theme.textOnSurface
                opacity: 0.5
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: view.showNewBadge
                text: "NOUVEAU"
                color: "#F44336"
                font.family: Theme.fontFamily
                font.pixelSize: 12
                font.bold: true
            }
        }
    }
}
