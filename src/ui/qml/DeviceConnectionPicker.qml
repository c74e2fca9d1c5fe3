import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Where to connect: USB, one attached device, or a Wi-Fi device found on the
// network. Only the user's choice selects a target; a refreshed list does not.
// The titles are device and service names anyone can choose: a plain picker.
ColumnLayout {
    spacing: 12

    RowLayout {
        spacing: 10
        PlainText { text: l10n.tr("Connection") }
        PlainComboBox {
            objectName: "targetPicker"
            model: controller.targetTitles
            currentIndex: controller.selectedTarget
            Layout.preferredWidth: 280
            Accessible.name: l10n.tr("Connection")
            onActivated: (index) => controller.selectTarget(index)
        }
    }

    WiFiPairingFields {
        visible: controller.pickerShowsPairingFields
        Layout.fillWidth: true
    }
}
