import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kestrova 1.0

// The shortcuts help: every keyboard shortcut of the screen it is opened for, as the key
// tables give them (nothing is written here). It takes the focus on its list, the arrows
// go through the lines (each read out as "action : keys"), Escape or "Fermer" closes it
// and the focus goes back where it was.
KDialog {
    id: sheet
    objectName: "shortcutHelpSheet"
    title: "Raccourcis clavier"
    width: Math.min(560, parent ? parent.width - 24 : 560)
    height: Math.min(640, parent ? parent.height - 24 : 640)
    parent: Overlay.overlay
    padding: 16
    initialFocusItem: list
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Material.background: Theme.surface
    Material.foreground: Theme.textOnSurface
    font.family: Theme.fontFamily
    background: Rectangle {
        radius: 16
        color: Theme.surface
        border.width: Theme.dark ? 1 : 0
        border.color: Qt.rgba(1, 1, 1, 0.08)
    }
    Overlay.modal: Rectangle { color: "#99000000" }
    header: Text {
        leftPadding: 20
        topPadding: 18
        text: sheet.title
        color: Theme.textOnSurface
        font.family: Theme.fontFamily
        font.pixelSize: Theme.style("titleLarge").pixelSize
        font.bold: true
        Accessible.ignored: true
    }

    // Opens the help of `pageName` ("home", "history", "reader"...); the reader's mode
    // picks its keys.
    function showFor(pageName, vertical, rightToLeft) {
        const rows = []
        for (const section of ShortcutTable.help(pageName, !!vertical, !!rightToLeft))
            for (const line of section.lines)
                rows.push({ section: section.title, keys: line.keys.join("  ·  "),
                            spoken: line.description + " : " + line.keys.join(" ou "),
                            description: line.description })
        lines.clear()
        for (const r of rows)
            lines.append(r)
        list.currentIndex = 0
        open()
    }

    ListModel { id: lines }

    contentItem: ListView {
        id: list
        objectName: "shortcutHelpList"
        clip: true
        model: lines
        focus: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        boundsBehavior: Flickable.StopAtBounds
        highlightMoveDuration: 0
        Accessible.role: Accessible.List
        Accessible.name: sheet.title
        ScrollBar.vertical: ScrollBar { }
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Home) list.currentIndex = 0
            else if (event.key === Qt.Key_End) list.currentIndex = list.count - 1
            else return
            event.accepted = true
        }
        section.property: "section"
        section.delegate: Text {
            required property string section
            width: ListView.view.width
            topPadding: 12
            bottomPadding: 6
            text: section
            color: Theme.textOnSurface
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("titleSmall").pixelSize
            font.bold: true
            Accessible.role: Accessible.Heading
            Accessible.name: section
        }
        delegate: Rectangle {
            id: row
            required property int index
            required property string keys
            required property string description
            required property string spoken
            width: ListView.view.width
            height: Math.max(keysText.implicitHeight, descriptionText.implicitHeight) + 12
            color: ListView.isCurrentItem && list.activeFocus ? Theme.surfaceVariant : "transparent"
            radius: 4
            Accessible.role: Accessible.ListItem
            Accessible.name: spoken
            Accessible.selected: ListView.isCurrentItem
            FocusRing {
                shown: row.ListView.isCurrentItem && list.activeFocus
                targetRadius: 4
                gap: -1
            }
            Text {
                id: descriptionText
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.right: keysText.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: row.description
                wrapMode: Text.WordWrap
                color: Theme.textOnSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
                Accessible.ignored: true
            }
            Text {
                id: keysText
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, row.width * 0.45)
                horizontalAlignment: Text.AlignRight
                text: row.keys
                wrapMode: Text.WordWrap
                color: Theme.textOnSurface
                font.family: Theme.fontFamily
                font.pixelSize: 14
                font.bold: true
                Accessible.ignored: true
            }
        }
    }

    footer: DialogButtonBox {
        KTextButton {
            objectName: "shortcutHelpClose"
            text: "Fermer"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        onRejected: sheet.close()
    }
}
