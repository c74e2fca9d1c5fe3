import QtQuick
import QtQuick.Controls

// A button without a frame: a text or a symbol that highlights under the pointer.
AbstractButton {
    id: button
    property string symbol
    property color textColor: Theme.primary
    property int pixelSize: Theme.callout
    property string toolTip
    hoverEnabled: true
    padding: 4
    Accessible.role: Accessible.Button
    Accessible.name: text
    PlainToolTip {
        visible: button.toolTip !== "" && button.hovered
        text: button.toolTip
    }
    contentItem: Item {
        implicitWidth: button.symbol !== "" ? icon.width : label.implicitWidth
        implicitHeight: button.symbol !== "" ? icon.height : label.implicitHeight
        Symbol {
            id: icon
            visible: button.symbol !== ""
            name: button.symbol
            color: button.textColor
            size: 17
        }
        PlainText {
            id: label
            visible: button.symbol === ""
            text: button.text
            color: button.textColor
            font.pixelSize: button.pixelSize
        }
    }
    background: Rectangle {
        radius: 5
        color: button.down ? "#22000000" : (button.hovered ? "#11000000" : "transparent")
        FocusRing { control: button; controlRadius: 5 }
    }
}
