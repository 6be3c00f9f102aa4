import QtQuick
import "../components"

// One item of a reader's page view: a band of a page image, the loading placeholder,
// the error box or the "Page k/n" label, as the display model describes it.
Item {
    id: pageItem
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
        objectName: "pageBand_" + pageItem.page
        anchors.fill: parent
        visible: pageItem.kind === "band"
        source: pageItem.kind === "band" ? pageItem.source : ""
        asynchronous: true
        cache: false
        smooth: false
        mipmap: false
        fillMode: Image.Stretch
        onStatusChanged: {
            if (status === Image.Error && pageItem.display)
                pageItem.display.bandFailed(pageItem.page, "Image illisible")
        }
    }
    Loader {
        anchors.fill: parent
        active: pageItem.kind !== "band"
        sourceComponent: pageItem.kind === "loading" ? (pageItem.paged ? pagedLoading : verticalLoading)
                       : pageItem.kind === "error" ? errorBox : label
    }
    Component {
        id: verticalLoading
        Rectangle {
            color: "black"
            ProgressRing {
                anchors.centerIn: parent
                width: 50
                height: 50
                value: pageItem.expected > 0 ? pageItem.received / pageItem.expected : -1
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
            text: pageItem.text
            page: pageItem.page
            onRetry: if (pageItem.display) pageItem.display.retryPage(pageItem.page)
        }
    }
    Component {
        id: label
        Item {
            Text {
                anchors.centerIn: parent
                text: pageItem.text
                color: Qt.rgba(1, 1, 1, 0.7)
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
        }
    }
}
