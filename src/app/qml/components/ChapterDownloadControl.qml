import QtQuick
import QtQuick.Controls
import QtQuick.Shapes

// A chapter's download, drawn from the state its model gives: the download control while
// the chapter is neither queued nor downloaded, else an icon of its state (a ring around
// it shows the progress while it runs). `name` is the control's accessible name and
// tooltip, or what the icon says.
Item {
    id: root
    property string downloadState: "none"
    property real progress: 0
    property string name
    property string iconName: "file_download"
    property color color: Theme.textOnSurface
    property color focusRingColor: Theme.focusRing
    readonly property bool canDownload: downloadState === "none"
    property alias focusPolicy: button.focusPolicy
    signal activated()
    implicitWidth: 40
    implicitHeight: 40

    KIconButton {
        id: button
        objectName: "downloadControl"
        anchors.fill: parent
        visible: root.canDownload
        iconName: root.iconName
        label: root.name
        iconColor: root.color
        focusRingColor: root.focusRingColor
        // Hidden once pressed (the icon takes its place), it keeps no tooltip open.
        ToolTip.visible: hovered && visible && label !== ""
        onClicked: root.activated()
    }

    Item {
        id: indicator
        objectName: "downloadIndicator"
        anchors.fill: parent
        visible: !root.canDownload
        Accessible.role: Accessible.StaticText
        Accessible.name: root.name
        readonly property color tint: root.downloadState === "done" ? Theme.success
                                    : root.downloadState === "failed" ? Theme.errorText
                                    : root.downloadState === "running" ? Theme.primary
                                    : root.color

        Shape {
            anchors.centerIn: parent
            width: 32
            height: 32
            visible: root.downloadState === "running"
            ShapePath {
                strokeColor: Qt.rgba(indicator.tint.r, indicator.tint.g, indicator.tint.b, 0.25)
                strokeWidth: 2.5
                fillColor: "transparent"
                PathAngleArc { centerX: 16; centerY: 16; radiusX: 14; radiusY: 14; startAngle: 0; sweepAngle: 360 }
            }
            ShapePath {
                strokeColor: indicator.tint
                strokeWidth: 2.5
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: 16; centerY: 16; radiusX: 14; radiusY: 14
                    startAngle: -90
                    sweepAngle: 360 * Math.max(0, Math.min(1, root.progress))
                }
            }
        }
        Icon {
            anchors.centerIn: parent
            name: root.iconName
            size: root.downloadState === "running" ? 18 : 22
            color: indicator.tint
        }
        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered && visible
        ToolTip.delay: 600
        ToolTip.text: root.name
    }
}
