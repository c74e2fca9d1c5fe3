import QtQuick
import QtQuick.Controls
import QtQuick.Window

// A page that scrolls vertically when its content is taller than the view:
// the scroll bar shows exactly then, and a control that takes the focus (with
// Tab, say) below or above the visible part is scrolled into view.
ScrollView {
    id: page
    clip: true
    contentWidth: availableWidth
    ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    readonly property Item focusedItem: Window.activeFocusItem
    onFocusedItemChanged: reveal(focusedItem)

    function inside(item, ancestor) {
        for (let i = item; i; i = i.parent)
            if (i === ancestor) return true
        return false
    }
    // Scrolls as little as shows `item` with some air around it.
    function reveal(item) {
        const flick = page.contentItem
        if (!item || !flick || flick.contentY === undefined || !inside(item, flick.contentItem)) return
        const r = item.mapToItem(flick.contentItem, 0, 0, item.width, item.height)
        const air = 12
        const top = r.y - air
        const bottom = r.y + r.height + air
        const limit = Math.max(0, flick.contentHeight - flick.height)
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(limit, Math.max(0, Math.min(top, bottom - flick.height)))
    }
}
