import QtQuick
import QtQuick.Layouts

// One group of the grouped form: an optional header over a rounded box whose
// rows are stacked with a little air between them.
ColumnLayout {
    id: group
    property string header
    default property alias rows: rowsColumn.data
    spacing: 6
    Layout.fillWidth: true

    PlainText {
        visible: group.header !== ""
        text: group.header
        color: Theme.secondary
        font.pixelSize: Theme.callout
        font.weight: Font.DemiBold
        Layout.leftMargin: 10
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: rowsColumn.implicitHeight + 24
        radius: 8
        color: "white"
        border.color: Theme.divider
        ColumnLayout {
            id: rowsColumn
            x: 14
            y: 12
            width: parent.width - 28
            spacing: 12
        }
    }
}
