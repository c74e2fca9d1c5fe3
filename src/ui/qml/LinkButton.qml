import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Secondary navigation: accent-coloured text, optionally after a symbol.
AbstractButton {
    id: button
    property string symbol
    property int pixelSize: Theme.callout
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight + 2
    hoverEnabled: true
    Accessible.role: Accessible.Link
    Accessible.name: text
    contentItem: RowLayout {
        id: row
        spacing: 6
        Symbol {
            visible: button.symbol !== ""
            name: button.symbol
            color: Theme.accent
            size: Math.round(button.pixelSize * 1.15)
        }
        PlainText {
            text: button.text
            color: button.enabled ? Theme.accent : Theme.secondary
            font.pixelSize: button.pixelSize
            font.underline: button.hovered
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    background: Item {
        FocusRing { control: button; controlRadius: 3 }
    }
}
