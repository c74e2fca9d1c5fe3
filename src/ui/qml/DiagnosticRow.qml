import QtQuick
import QtQuick.Layouts

// One network-diagnostic row: the severity's symbol, the title and the detail.
RowLayout {
    id: row
    property var row: ({})
    spacing: 8
    Layout.fillWidth: true

    Item {
        implicitWidth: 16
        implicitHeight: 16
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        Symbol {
            anchors.centerIn: parent
            name: row.row.symbol || ""
            color: Theme.named(row.row.color || "")
            size: 15
        }
    }
    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true
        PlainText { text: row.row.title || ""; wrapMode: Text.Wrap; Layout.fillWidth: true }
        Caption { text: row.row.detail || "" }
    }
}
