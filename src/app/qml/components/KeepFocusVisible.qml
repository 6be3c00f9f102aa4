import QtQuick

// Scrolls `flickable` so that the item holding the keyboard focus, when it lies in the
// flickable's content, is in view with a margin: Tab never lands on a control scrolled
// out of sight.
Item {
    id: keeper
    property Flickable flickable
    property real margin: 16
    visible: false

    Connections {
        target: keeper.flickable ? keeper.flickable.Window.window : null
        function onActiveFocusItemChanged() { keeper.reveal() }
    }

    function reveal() {
        if (!flickable)
            return
        const w = flickable.Window.window
        const item = w ? w.activeFocusItem : null
        if (!item)
            return
        let inside = false
        for (let i = item; i; i = i.parent) {
            if (i === flickable.contentItem) {
                inside = true
                break
            }
        }
        if (!inside)
            return
        const r = item.mapToItem(flickable.contentItem, 0, 0, item.width, item.height)
        let y = flickable.contentY
        if (r.y - margin < y)
            y = r.y - margin
        else if (r.y + r.height + margin > y + flickable.height)
            y = r.y + r.height + margin - flickable.height
        // The content's height may not include a layout change of this very frame yet.
        // A list's header sits above its origin: the content starts at originY.
        const top = flickable.originY
        const contentBottom = Math.max(top + flickable.contentHeight, r.y + r.height + margin)
        flickable.contentY = Math.max(top, Math.min(y, contentBottom - flickable.height))
    }
}
