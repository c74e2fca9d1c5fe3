import QtQuick
import QtQuick.Layouts

// A symbol followed by a text that wraps instead of truncating.
RowLayout {
    id: label
    property alias text: title.text
    property alias font: title.font
    property alias textColor: title.color
    property string symbol
    property color symbolColor: Theme.primary
    spacing: 6

    Symbol {
        name: label.symbol
        color: label.symbolColor
        size: Math.round(title.font.pixelSize * 1.15)
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
    }
    PlainText {
        id: title
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
