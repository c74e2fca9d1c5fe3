import QtQuick
import QtQuick.Controls

// One page button of the top bar: accent text on a faint accent plate when selected.
AbstractButton {
    id: button
    property bool selected: false
    hoverEnabled: true
    // Reached with Tab, but a click leaves the focus where it was, as with
    // the tabs they stand for: keys typed elsewhere never land on them.
    focusPolicy: Qt.TabFocus
    leftPadding: 8
    rightPadding: 8
    topPadding: 6
    bottomPadding: 6
    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selected: selected
    contentItem: PlainText {
        text: button.text
        color: button.selected ? Theme.accent : Theme.secondary
        font.pixelSize: Theme.body
    }
    background: Rectangle {
        radius: 8
        color: button.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.09) : "transparent"
        FocusRing { control: button; controlRadius: 8 }
    }
}
