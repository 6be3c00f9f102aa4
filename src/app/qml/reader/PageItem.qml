import QtQuick
import "../components"

// One item of a reader's page view: a band of a page image, the loading placeholder,
// the error box or the "Page k/n" label, as the display model describes it.
Item {
    id: item
    required property string kind
    required property int page
    required property real itemX
    required property real itemY
    required property real itemWidth
    required property real itemHeight
    required property string source
    required property real received
    required property real expected
    required property string text
    property var display
    property bool paged: false
    x: itemX
    y: itemY
    width: itemWidth
    height: itemHeight

    Image {
        id: band
        objectName: "pageBand_" + item.page
        anchors.fill: parent
        visible: item.kind === "band"
        source: item.kind === "band" ? item.source : ""
        asynchronous: true
        cache: false
        smooth: false
        mipmap: false
        fillMode: Image.Stretch
        onStatusChanged: {
            if (status === Image.Error && item.display)
                item.display.bandFailed(item.page, "Image illisible")
        }
    }
    Loader {
        anchors.fill: parent
        active: item.kind !== "band"
        sourceComponent: item.kind === "loading" ? (item.paged ? pagedLoading : verticalLoading)
                       : item.kind === "error" ? errorBox : label
    }
    Component {
        id: verticalLoading
        Rectangle {
            color: "black"
            ProgressRing {
                anchors.centerIn: parent
                width: 50
                height: 50
                value: item.expected > 0 ? item.received / item.expected : -1
            }
        }
    }
    Component {
        id: pagedLoading
        Rectangle {
            color: "#303030"
            BouncingDots { anchors.centerIn: parent }
        }
    }
    Component {
        id: errorBox
        PageErrorBox {
            text: item.text
            page: item.page
            onRetry: if (item.display) item.display.retryPage(item.page)
        }
    }
    Component {
        id: label
        Item {
            Text {
                anchors.centerIn: parent
                text: item.text
                color: Qt.rgba(1, 1, 1, 0.7)
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
        }
    }
}
