import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The verify step: how to connect with the chosen method, the connection
// target, and whether the picture arrives; it follows the controller live.
ColumnLayout {
    id: page
    objectName: "setupConnectionCheck"
    readonly property bool streaming: controller.phase === "streaming"
    spacing: 22

    SetupHeading {
        title: l10n.tr("Connect and check the picture")
        detail: l10n.tr("Keep Sundervale open on your device. Confirm that you can see your Mac screen before continuing.")
        symbol: "cable.connector"
        Layout.fillWidth: true
    }
    SetupFact {
        objectName: "connectionMethodFact"
        title: setup.useWiFi ? l10n.tr("Connect over Wi-Fi") : l10n.tr("Connect with a USB cable")
        detail: setup.useWiFi
                ? l10n.tr("Use the same local network on both devices. Your device will show a pairing code.")
                : l10n.tr("Unlock your device, connect a data-capable cable and tap Trust This Computer if asked.")
        symbol: setup.useWiFi ? "wifi" : "cable.connector"
        color: Theme.blue
        Layout.fillWidth: true
    }
    DeviceConnectionPicker {
        objectName: "devicePicker"
        Layout.fillWidth: true
    }
    ColumnLayout {
        objectName: "wifiHint"
        visible: setup.useWiFi && setup.discoveredEmpty
        spacing: 8
        Layout.fillWidth: true
        PlainText {
            text: l10n.tr("No Wi-Fi device found yet. Check the same network, keep the device app open and check Local Network access on both devices.")
            color: Theme.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        PageActionButton {
            objectName: "openLocalNetworkSettings"
            text: l10n.tr("Open Local Network Settings")
            onClicked: setup.openPrivacySettings("Privacy_LocalNetwork")
        }
    }
    SymbolLabel {
        objectName: "pictureStatus"
        text: page.streaming ? l10n.tr("Sending your Mac picture") : l10n.tr("Waiting for a working connection")
        symbol: page.streaming ? "checkmark.circle.fill" : "circle.dashed"
        symbolColor: page.streaming ? Theme.green : Theme.secondary
        textColor: page.streaming ? Theme.green : Theme.secondary
        Layout.fillWidth: true
    }
    TextEdit {
        objectName: "connectionStatusText"
        text: controller.status
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.secondary
        font.pixelSize: Theme.callout
        Layout.fillWidth: true
    }
    ProminentButton {
        objectName: "resumeConnections"
        visible: setup.verifyRecovery === "resume"
        text: l10n.tr("Resume connections")
        onClicked: setup.resumeConnections()
    }
    PageActionButton {
        objectName: "reconnect"
        visible: setup.verifyRecovery === "reconnect"
        text: l10n.tr("Reconnect")
        onClicked: setup.reconnect()
    }
    PlainText {
        text: l10n.tr("If you enabled control, try moving the pointer and typing on your device too.")
        color: Theme.secondary
        font.pixelSize: Theme.callout
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
