import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One permission row: its state's symbol and title; while it needs attention
// also its detail and, when it can be checked, "Check again". X has no
// privacy panes, so there is no settings button to offer.
RowLayout {
    id: row
    property var row: ({})
    spacing: 8
    Layout.fillWidth: true

    Symbol {
        objectName: "permissionSymbol_" + (row.row.kind || "")
        name: row.row.symbol || ""
        color: Theme.named(row.row.color || "")
        size: 15
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
    }
    ColumnLayout {
        spacing: 2
        Layout.fillWidth: true
        PlainText { text: row.row.title || ""; Layout.fillWidth: true }
        Caption {
            visible: row.row.needsAttention === true
            text: row.row.detail || ""
        }
    }
    SmallButton {
        id: grant
        objectName: "grant_" + (row.row.kind || "")
        visible: row.row.showsGrant === true
        text: l10n.tr("Check again")
        PlainToolTip {
            visible: grant.hovered
            text: row.row.grantToolTip || ""
        }
        Layout.alignment: Qt.AlignTop
        onClicked: settings.grantPermission(row.row.kind)
    }
}
