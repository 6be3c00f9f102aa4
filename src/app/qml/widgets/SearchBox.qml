import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kestrova 1.0
import "../components"

// The pill-shaped search field: tells its owner the text 500 ms after the last change,
// at once on Enter and on the clear button (shown while there is text). Escape empties it
// and hands the focus back (`escaped`). Given a shared state (`sharedState`), it shows that
// state's text and the state's owner is told instead of `search`: two fields, one text.
Item {
    id: box
    objectName: "searchBox"
    property string hintText: "Rechercher un scan"
    property SearchBoxState sharedState: null
    readonly property SearchBoxState searchState: sharedState ? sharedState : ownState
    readonly property alias field: input
    signal search(string text)
    signal escaped()
    implicitWidth: 300
    implicitHeight: 46

    function focusField() {
        input.forceActiveFocus(Qt.ShortcutFocusReason)
        input.selectAll()
    }

    SearchBoxState {
        id: ownState
        onSearch: (text) => { if (!box.sharedState) box.search(text) }
    }
    Connections {
        target: box.searchState
        function onTextChanged() { if (input.text !== box.searchState.text) input.text = box.searchState.text }
    }
    onSearchStateChanged: if (input.text !== searchState.text) input.text = searchState.text
    Component.onDestruction: ownState.dispose()

    // Faint shadow below.
    Rectangle {
        anchors.fill: pill
        anchors.topMargin: 2
        anchors.bottomMargin: -2
        radius: 23
        color: "black"
        opacity: 0.12
    }
    Rectangle {
        id: pill
        anchors.fill: parent
        radius: 23
        color: Theme.surfaceVariant
        border.width: input.activeFocus ? 1 : 0
        border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.6)

        Icon {
            id: searchIcon
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "search"
            size: 22
            color: Theme.primary
            opacity: 0.7
        }
        TextField {
            id: input
            objectName: "searchField"
            anchors.left: searchIcon.right
            anchors.right: clearButton.visible ? clearButton.left : parent.right
            anchors.rightMargin: clearButton.visible ? 0 : 16
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 8
            rightPadding: 4
            topPadding: 12
            bottomPadding: 12
            background: null
            placeholderText: box.hintText
            placeholderTextColor: Qt.rgba(Theme.textOnSurfaceVariant.r, Theme.textOnSurfaceVariant.g,
                                          Theme.textOnSurfaceVariant.b, 0.7)
            color: Theme.textOnSurface
            font.family: Theme.fontFamily
            font.pixelSize: 15
            selectByMouse: true
            inputMethodHints: Qt.ImhNoPredictiveText
            onTextChanged: box.searchState.text = text
            // A move of the cursor by the user (not the text arriving from the other field).
            onCursorPositionChanged: if (activeFocus) box.searchState._onSearchChanged()
            onAccepted: box.searchState.submit()
            Keys.onEscapePressed: (event) => {
                box.searchState.clear()
                box.escaped()
                event.accepted = true
            }
            ToolTip.visible: hovered && !activeFocus
            ToolTip.delay: 800
            ToolTip.text: "Rechercher (Ctrl+F ou /)"
            Accessible.role: Accessible.EditableText
            Accessible.name: box.hintText
            Accessible.description: "Ctrl+F ou /"
        }
        // The ring goes round the whole pill.
        FocusRing {
            target: pill
            shown: input.activeFocus
            targetRadius: 23
        }
        ToolButton {
            id: clearButton
            objectName: "searchClearButton"
            visible: box.searchState.showClear
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            contentItem: Icon {
                name: "clear"
                size: 20
                color: Theme.primary
                opacity: 0.7
            }
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: "Effacer la recherche"
            ToolTip.visible: hovered
            ToolTip.text: "Effacer (Échap)"
            onClicked: box.searchState.clear()
            Keys.onReturnPressed: (event) => { box.searchState.clear(); event.accepted = true }
            Keys.onEnterPressed: (event) => { box.searchState.clear(); event.accepted = true }
            FocusRing {
                shown: clearButton.visualFocus
                targetRadius: 20
                gap: -2
            }
        }
    }
}
