import QtQuick
import QtQuick.Controls

// A modal dialog that counts as an unnamed route on the root navigator, so the
// route-change observer sees it open and close. `router` is the application's router.
Dialog {
    id: dialog
    property var router: null
    property int overlayId: 0
    modal: true
    anchors.centerIn: parent
    onOpened: if (router) overlayId = router.openOverlay()
    onClosed: {
        if (router && overlayId > 0)
            router.closeOverlay(overlayId)
        overlayId = 0
    }
}
