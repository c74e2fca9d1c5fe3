import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Where to connect: USB, one attached device, or a Wi-Fi device found on the
// network. Only the user's choice selects a target; a refreshed list does not.
ColumnLayout {
    spacing: 12

    RowLayout {
        spacing: 10
        PlainText { text: l10n.tr("Connection") }
        ComboBox {
            id: choice
            objectName: "targetPicker"
            model: controller.targetTitles
            currentIndex: controller.selectedTarget
            Layout.preferredWidth: 280
            onActivated: (index) => controller.selectTarget(index)
        }
    }

    WiFiPairingFields {
        visible: controller.pickerShowsPairingFields
        Layout.fillWidth: true
    }
}
