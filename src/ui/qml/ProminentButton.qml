import QtQuick
import QtQuick.Controls

// The main action of a page or step: filled with the accent colour, large.
Button {
    id: button
    implicitHeight: 34
    leftPadding: 18
    rightPadding: 18
    font.pixelSize: Theme.body
    font.weight: Font.DemiBold
    contentItem: PlainText {
        text: button.text
        font: button.font
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 7
        color: button.down ? Qt.darker(Theme.accent, 1.2) : (button.hovered ? Qt.lighter(Theme.accent, 1.08) : Theme.accent)
        opacity: button.enabled ? 1 : 0.5
        FocusRing { control: button; controlRadius: 7 }
    }
}
