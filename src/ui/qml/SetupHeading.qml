import QtQuick
import QtQuick.Layouts

// A page heading: title and detail, with a large symbol on the right.
RowLayout {
    property string title
    property string detail
    property string symbol
    spacing: 20

    ColumnLayout {
        spacing: 12
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        PlainText { text: title; font.pixelSize: 27; font.bold: true; wrapMode: Text.Wrap; Layout.fillWidth: true }
        PlainText { text: detail; color: Theme.secondary; wrapMode: Text.Wrap; Layout.fillWidth: true }
    }
    Symbol {
        name: symbol
        color: Theme.blue
        size: 48
        Layout.preferredWidth: 56
        Layout.preferredHeight: 56
        Layout.alignment: Qt.AlignTop
    }
}
