import QtQuick
import QtQuick.Controls

// A modal dialog that counts as an unnamed route on the root navigator, so the
// route-change observer sees it open and close. `router` is the application's router.
// Keyboard: it takes the focus when it opens (its first control, or `initialFocusItem`),
// Tab and Shift+Tab stay inside it, Escape closes it, and the control that had the focus
// before it opened gets it back when it closes (unless `returnFocus` is false).
Dialog {
    id: dialog
    property var router: null
    property int overlayId: 0
    property Item initialFocusItem: null
    property bool returnFocus: true
    property Item opener: null
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent

    // Assistive technologies see the dialog (its popup item, role "dialog") under its title.
    function nameForAssistiveTechnologies() {
        const popupItem = dialog.contentItem ? dialog.contentItem.parent : null
        if (popupItem)
            popupItem.Accessible.name = dialog.title
    }
    onTitleChanged: nameForAssistiveTechnologies()
    Component.onCompleted: nameForAssistiveTechnologies()

    onAboutToShow: {
        nameForAssistiveTechnologies()
        const w = dialog.parent ? dialog.parent.Window.window : null
        opener = w ? w.activeFocusItem : null
    }
    onOpened: {
        if (router) overlayId = router.openOverlay()
        let first = dialog.initialFocusItem
        if (!first) {
            // The first control of the dialog's own focus chain (header, content, footer).
            const start = dialog.contentItem ? dialog.contentItem.parent : null
            first = start ? start.nextItemInFocusChain(true) : null
        }
        if (first && dialog.contentItem && isInside(first))
            first.forceActiveFocus(Qt.TabFocusReason)
    }
    onClosed: {
        if (router && overlayId > 0)
            router.closeOverlay(overlayId)
        overlayId = 0
        if (returnFocus && opener && opener.visible && opener.enabled) {
            opener.forceActiveFocus(Qt.TabFocusReason)
            // The popup may have handed the focus back already (popup reason): the opener
            // shows its focus ring all the same.
            if (opener.focusReason !== undefined)
                opener.focusReason = Qt.TabFocusReason
        }
        opener = null
    }

    function isInside(item) {
        const popupItem = dialog.contentItem ? dialog.contentItem.parent : null
        for (let i = item; i; i = i.parent)
            if (i === popupItem)
                return true
        return false
    }
}
