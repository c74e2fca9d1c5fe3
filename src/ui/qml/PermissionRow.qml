import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One permission row: its state's symbol and title; while it needs attention
// also its detail, "Grant…" (when it can be asked for) and "Open Settings".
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
        text: l10n.tr("Grant…")
        PlainToolTip {
            visible: grant.hovered
            text: row.row.grantToolTip || ""
        }
        Layout.alignment: Qt.AlignTop
        onClicked: settings.grantPermission(row.row.kind)
    }
    SmallButton {
        objectName: "openSettings_" + (row.row.kind || "")
        visible: row.row.needsAttention === true
        text: l10n.tr("Open Settings")
        Layout.alignment: Qt.AlignTop
        onClicked: setup.openPrivacySettings(row.row.anchor)
    }
}
