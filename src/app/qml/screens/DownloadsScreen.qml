import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrova 1.0
import "../components"
import "../library"

// "/downloads": lays out DownloadsScreenState (the queue grouped by work, the space used
// and left, the actions) and forwards the events to it.
Page {
    id: screen
    objectName: "downloadsScreen"
    property var appRoot
    property var shellState: null // set by the home shell
    readonly property bool wide: shellState ? shellState.isWide : screen.width > 992
    background: Rectangle { color: Theme.background }

    DownloadsScreenState {
        id: pageState
        objectName: "downloadsState"
        registry: screen.appRoot ? screen.appRoot.services : null
        onMessageRequested: (text, kind, durationMs) => screen.appRoot.showMessage(text, kind, durationMs)
    }
    Component.onCompleted: Qt.callLater(pageState.refreshSpace)

    // Buttons laid out left to right, as Tab visits them; `lineWidth` is their width on
    // one line, so that a block aligned right hugs the edge while it fits.
    component ActionFlow: Flow {
        spacing: 2
        readonly property real lineWidth: {
            let w = 0, n = 0
            for (let i = 0; i < children.length; ++i) {
                if (children[i].visible) {
                    w += children[i].implicitWidth
                    ++n
                }
            }
            return w + Math.max(0, n - 1) * spacing
        }
    }

    // A small action button of a chapter row or of the header.
    component ActionButton: Button {
        id: action
        property string iconName
        property color ink: Theme.primary
        flat: true
        focusPolicy: Qt.StrongFocus
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.capitalization: Font.MixedCase
        leftPadding: 10
        rightPadding: 10
        contentItem: Row {
            spacing: 6
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: action.iconName
                size: 18
                color: action.ink
                visible: action.iconName !== ""
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: action.text
                font: action.font
                color: action.ink
                visible: action.text !== ""
            }
        }
        background: Rectangle {
            radius: 8
            color: action.visualFocus ? Qt.rgba(action.ink.r, action.ink.g, action.ink.b, 0.22)
                   : action.hovered ? Qt.rgba(action.ink.r, action.ink.g, action.ink.b, 0.10) : "transparent"
        }
        Keys.onReturnPressed: (event) => { action.clicked(); event.accepted = true }
        Keys.onEnterPressed: (event) => { action.clicked(); event.accepted = true }
        FocusRing { shown: action.visualFocus; targetRadius: 8; gap: 1 }
        ToolTip.visible: hovered && text === "" && Accessible.name !== ""
        ToolTip.text: Accessible.name
    }

    // The empty view: how to download.
    Column {
        objectName: "downloadsEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 460)
        spacing: 12
        visible: pageState.view !== "list"
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "file_download"
            size: 80
            color: Theme.primary
            opacity: 0.5
        }
        Text {
            objectName: "downloadsEmptyTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: pageState.emptyTitle
            color: Theme.textOnBackground
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("titleLarge").pixelSize
            font.bold: true
        }
        Text {
            objectName: "downloadsEmptyText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: pageState.emptyText
            color: Theme.textOnBackground
            opacity: 0.7
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("bodyMedium").pixelSize
        }
        Text {
            objectName: "downloadsEmptySpace"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: pageState.freeText
            visible: text !== ""
            color: Theme.textOnBackground
            opacity: 0.5
            font.family: Theme.fontFamily
            font.pixelSize: Theme.style("bodySmall").pixelSize
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: screen.wide ? 24 : 12
        spacing: 8
        visible: pageState.view === "list"

        // Title, counts, space, and the actions on every chapter.
        GridLayout {
            objectName: "downloadsHeader"
            Layout.fillWidth: true
            columns: screen.wide ? 2 : 1
            rowSpacing: 4
            columnSpacing: 16
            Column {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: "Téléchargements"
                    color: Theme.textOnBackground
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.style("titleLarge").pixelSize
                    font.bold: true
                }
                Text {
                    objectName: "downloadsCount"
                    text: pageState.countText
                    color: Theme.textOnBackground
                    opacity: 0.7
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.style("bodyMedium").pixelSize
                }
                Text {
                    objectName: "downloadsSpace"
                    text: [pageState.usedText, pageState.freeText].filter(t => t !== "").join("  ·  ")
                    color: Theme.textOnBackground
                    opacity: 0.7
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.style("bodyMedium").pixelSize
                }
            }
            ActionFlow {
                id: allActions
                objectName: "downloadsAllActions"
                // A Flow needs its width: at most half the page when wide, all of it when narrow.
                Layout.fillWidth: !screen.wide
                Layout.preferredWidth: screen.wide ? Math.min(640, screen.width / 2, allActions.lineWidth) : -1
                Layout.alignment: screen.wide ? Qt.AlignRight | Qt.AlignVCenter : Qt.AlignLeft
                spacing: 4
                ActionButton {
                    objectName: "removeAllButton"
                    text: "Tout supprimer"
                    iconName: "delete_sweep"
                    ink: Theme.red
                    visible: pageState.canRemoveAll
                    Accessible.name: "Supprimer tous les téléchargements"
                    onClicked: removeAllDialog.open()
                }
                ActionButton {
                    objectName: "cancelAllButton"
                    text: "Tout annuler"
                    iconName: "cancel"
                    visible: pageState.canCancelAll
                    Accessible.name: "Annuler tous les téléchargements en attente ou en cours"
                    onClicked: pageState.cancelAll()
                }
                ActionButton {
                    objectName: "retryAllButton"
                    text: "Tout réessayer"
                    iconName: "refresh"
                    visible: pageState.canRetryAll
                    Accessible.name: "Réessayer tous les téléchargements en échec"
                    onClicked: pageState.retryAll()
                }
                ActionButton {
                    objectName: "resumeAllButton"
                    text: "Tout reprendre"
                    iconName: "play_arrow"
                    visible: pageState.canResumeAll
                    Accessible.name: "Reprendre tous les téléchargements en pause"
                    onClicked: pageState.resumeAll()
                }
                ActionButton {
                    objectName: "pauseAllButton"
                    text: "Tout mettre en pause"
                    iconName: "pause"
                    visible: pageState.canPauseAll
                    Accessible.name: "Mettre en pause tous les téléchargements"
                    onClicked: pageState.pauseAll()
                }
            }
        }

        // The chapters, every row built (a Repeater keeps its rows in the list's order
        // among its children, so Tab goes down the list as it reads), scrolled so that the
        // focused action stays in view.
        Flickable {
            id: list
            objectName: "downloadsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: rowsColumn.height
            boundsBehavior: Flickable.StopAtBounds
            readonly property alias count: rows.count
            ScrollBar.vertical: ScrollBar {}
            KeepFocusVisible { flickable: list }
            Column {
                id: rowsColumn
                width: list.width
                spacing: 4
                Repeater {
                    id: rows
                    model: pageState.model
                    delegate: Column {
                        id: row
                        required property int index
                        required property string slug
                        required property int chapter
                        required property string workTitle
                        required property string chapterLabel
                        required property string downloadState
                        required property string stateLabel
                        required property real progress
                        required property string pagesText
                        required property bool firstOfWork
                        required property bool canPause
                        required property bool canResume
                        required property bool canRetry
                        required property bool canCancel
                        required property bool canRemove
                        required property string workHeading
                        required property string detailText
                        required property string progressName
                        required property string retryName
                        required property string pauseName
                        required property string resumeName
                        required property string cancelName
                        required property string removeName
                        objectName: "downloadRow_" + slug + "_" + chapter
                        width: list.width - 12
                        spacing: 4

                        // The work's heading, over its first chapter.
                        Text {
                            objectName: "downloadWork_" + row.slug
                            visible: row.firstOfWork
                            topPadding: row.index === 0 ? 4 : 16
                            bottomPadding: 2
                            width: parent.width
                            elide: Text.ElideRight
                            text: row.workHeading
                            color: Theme.primary
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.style("titleMedium").pixelSize
                            font.bold: true
                            Accessible.role: Accessible.Heading
                            Accessible.name: row.workTitle
                        }

                        Rectangle {
                            width: parent.width
                            height: body.implicitHeight + 16
                            radius: 10
                            color: Theme.surface
                            border.width: row.downloadState === "failed" ? 1 : 0
                            border.color: Theme.red

                            GridLayout {
                                id: body
                                anchors.fill: parent
                                anchors.margins: 8
                                anchors.leftMargin: 14
                                columns: screen.wide ? 3 : 1
                                columnSpacing: 16
                                rowSpacing: 4

                                // Chapter and state.
                                Column {
                                    Layout.preferredWidth: screen.wide ? 260 : -1
                                    Layout.fillWidth: !screen.wide
                                    spacing: 2
                                    Text {
                                        width: parent.width
                                        elide: Text.ElideRight
                                        text: row.chapterLabel
                                        color: Theme.textOnSurface
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.style("bodyLarge").pixelSize
                                        font.weight: Font.DemiBold
                                    }
                                    Text {
                                        objectName: "downloadState_" + row.slug + "_" + row.chapter
                                        text: row.stateLabel
                                        color: row.downloadState === "failed" ? Theme.errorText
                                               : row.downloadState === "done" ? Theme.success
                                               : row.downloadState === "running" ? Theme.primary : Theme.textOnSurface
                                        opacity: row.downloadState === "waiting" || row.downloadState === "paused" ? 0.7 : 1
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.style("bodyMedium").pixelSize
                                    }
                                }

                                // What the state says: progress, size or reason.
                                Column {
                                    Layout.fillWidth: true
                                    spacing: 4
                                    ProgressBar {
                                        objectName: "downloadProgress_" + row.slug + "_" + row.chapter
                                        width: parent.width
                                        visible: row.downloadState === "running"
                                        indeterminate: row.pagesText === ""
                                        value: row.progress
                                        Accessible.name: row.progressName
                                    }
                                    Text {
                                        objectName: "downloadDetail_" + row.slug + "_" + row.chapter
                                        width: parent.width
                                        wrapMode: Text.WordWrap
                                        visible: text !== ""
                                        text: row.detailText
                                        color: row.downloadState === "failed" ? Theme.errorText : Theme.textOnSurface
                                        opacity: row.downloadState === "failed" ? 1 : 0.75
                                        font.family: Theme.fontFamily
                                        font.pixelSize: Theme.style("bodyMedium").pixelSize
                                    }
                                }

                                // The chapter's actions.
                                ActionFlow {
                                    id: rowActions
                                    Layout.alignment: screen.wide ? Qt.AlignRight | Qt.AlignVCenter : Qt.AlignLeft
                                    Layout.fillWidth: !screen.wide
                                    Layout.preferredWidth: screen.wide ? Math.min(240, rowActions.lineWidth) : -1
                                    ActionButton {
                                        objectName: "retryButton_" + row.slug + "_" + row.chapter
                                        visible: row.canRetry
                                        text: "Réessayer"
                                        iconName: "refresh"
                                        Accessible.name: row.retryName
                                        onClicked: pageState.retry(row.slug, row.chapter)
                                    }
                                    ActionButton {
                                        objectName: "pauseButton_" + row.slug + "_" + row.chapter
                                        visible: row.canPause
                                        iconName: "pause"
                                        text: screen.wide ? "" : "Pause"
                                        Accessible.name: row.pauseName
                                        onClicked: pageState.pause(row.slug, row.chapter)
                                    }
                                    ActionButton {
                                        objectName: "resumeButton_" + row.slug + "_" + row.chapter
                                        visible: row.canResume
                                        iconName: "play_arrow"
                                        text: screen.wide ? "" : "Reprendre"
                                        Accessible.name: row.resumeName
                                        onClicked: pageState.resume(row.slug, row.chapter)
                                    }
                                    ActionButton {
                                        objectName: "cancelButton_" + row.slug + "_" + row.chapter
                                        visible: row.canCancel
                                        iconName: "close"
                                        text: screen.wide ? "" : "Annuler"
                                        Accessible.name: row.cancelName
                                        onClicked: pageState.cancel(row.slug, row.chapter)
                                    }
                                    ActionButton {
                                        objectName: "removeButton_" + row.slug + "_" + row.chapter
                                        // An unfinished chapter is cancelled instead.
                                        visible: row.canRemove && !row.canCancel
                                        iconName: "delete"
                                        ink: Theme.red
                                        text: screen.wide ? "" : "Supprimer"
                                        Accessible.name: row.removeName
                                        onClicked: pageState.remove(row.slug, row.chapter)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    LibraryDialog {
        id: removeAllDialog
        objectName: "removeAllDialog"
        router: screen.appRoot ? screen.appRoot.router : null
        heading: "Confirmation"
        headingIcon: "warning"
        headingIconColor: "#FF9800"
        body: Text {
            width: parent.width
            text: "Supprimer tous les chapitres téléchargés et vider la file ? Les archives seront effacées du disque."
            wrapMode: Text.WordWrap
            color: Theme.textOnSurface
            font.family: Theme.fontFamily
            font.pixelSize: 14
        }
        KTextButton {
            objectName: "removeAllCancel"
            text: "Annuler"
            onClicked: removeAllDialog.close()
        }
        KButton {
            objectName: "removeAllConfirm"
            text: "Supprimer"
            fill: Theme.error
            ink: "white"
            onClicked: {
                removeAllDialog.close()
                pageState.removeAll()
            }
        }
    }
}
