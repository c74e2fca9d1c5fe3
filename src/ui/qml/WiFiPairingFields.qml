import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The six-digit code a Wi-Fi device shows at its first connection. The field
// keeps only ASCII digits, at most six; "Pair device" wants exactly six.
ColumnLayout {
    id: fields
    spacing: 10

    // Appearing because a device asks for its code: the code goes here next.
    onVisibleChanged: if (visible) field.forceActiveFocus()
    Component.onCompleted: if (visible) field.forceActiveFocus()

    function submit() {
        if (controller.canSubmitPairingCode) controller.submitPairingCode()
    }

    PlainText {
        text: l10n.tr("Enter the six-digit code shown in Sundervale on the iPhone or iPad.")
        color: Theme.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        TextField {
            id: field
            objectName: "pairingCodeField"
            placeholderText: l10n.tr("6-digit code (first connection only)")
            font.pixelSize: Theme.body
            Layout.fillWidth: true
            Layout.fillHeight: true
            Component.onCompleted: text = controller.pairingCode
            // Only an edit by the user writes the code, filtered; the field then
            // shows what the controller holds.
            onTextEdited: {
                controller.editPairingCode(text)
                if (text !== controller.pairingCode) text = controller.pairingCode
            }
            onAccepted: fields.submit()
            Connections {
                target: controller
                function onPairingCodeChanged() {
                    if (field.text !== controller.pairingCode) field.text = controller.pairingCode
                }
            }
        }
        SmallButton {
            objectName: "pairButton"
            text: l10n.tr("Pair device")
            enabled: controller.canSubmitPairingCode
            onClicked: fields.submit()
        }
    }

    PlainText {
        objectName: "pairingMessage"
        visible: controller.pairingMessage !== ""
        text: controller.pairingMessage
        color: Theme.orange
        font.pixelSize: Theme.callout
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
