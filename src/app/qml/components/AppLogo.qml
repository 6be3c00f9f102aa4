import QtQuick

// The logo of the account screens: "assets/images/logo.png", then "lib/assets/logo.png",
// then a book icon in the primary colour.
Item {
    id: root
    property int boxWidth: 200
    property int boxHeight: 120
    implicitWidth: boxWidth
    implicitHeight: boxHeight
    property int attempt: 0
    readonly property var sources: ["qrc:/assets/images/logo.png", "qrc:/lib/assets/logo.png"]

    Image {
        id: image
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        visible: root.attempt < 2 && status === Image.Ready
        source: root.attempt < 2 ? root.sources[root.attempt] : ""
        onStatusChanged: {
            if (status !== Image.Error)
                return
            const error = "Unable to load asset: " + source
            if (root.attempt === 0)
                appLog.line("Erreur chargement logo: " + error)
            else
                appLog.line("Erreur chargement logo secondaire: " + error)
            root.attempt += 1
        }
    }
    Icon {
        anchors.centerIn: parent
        visible: root.attempt >= 2
        name: "menu_book"
        size: 50
        color: Theme.primary
    }
}
