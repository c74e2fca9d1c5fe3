import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The update reminder card: nothing at all unless a reminder is pending.
Item {
    id: card
    objectName: "updateReminder"
    visible: updates.hasReminder
    implicitHeight: visible ? box.implicitHeight + 24 : 0
    implicitWidth: box.implicitWidth + 24

    onVisibleChanged: if (visible) updates.markReminderShown()
    Component.onCompleted: if (visible) updates.markReminderShown()

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.07)
    }
    ColumnLayout {
        id: box
        x: 12
        y: 12
        width: card.width - 24
        spacing: 10
        SymbolLabel {
            text: updates.reminderTitle
            symbol: "arrow.down.circle"
            font.bold: true
            Layout.fillWidth: true
        }
        PlainText {
            text: l10n.tr("Download when convenient. Your current version will keep working.")
            color: Theme.secondary
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            SmallButton { objectName: "reminderDownload"; text: l10n.tr("Download…"); onClicked: updates.downloadUpdate() }
            SmallButton { text: l10n.tr("Release Notes"); onClicked: updates.openReleaseNotes() }
        }
        RowLayout {
            spacing: 12
            LinkButton { text: l10n.tr("Remind Me Tomorrow"); onClicked: updates.remindTomorrow() }
            LinkButton { text: l10n.tr("Skip This Version"); onClicked: updates.skipVersion() }
        }
    }
}
