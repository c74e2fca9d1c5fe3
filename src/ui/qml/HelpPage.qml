import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The help page: the two ways to connect, what to check when the picture or
// the control is missing, and the connection's status.
ScrollPage {
    id: page
    objectName: "helpPage"

    Item {
        width: page.availableWidth
        implicitHeight: stack.implicitHeight + 60
        ColumnLayout {
            id: stack
            width: Math.min(page.availableWidth, 680) - 60
            x: (page.availableWidth - width) / 2
            y: 30
            spacing: 22

            SetupHeading {
                title: l10n.tr("Get connected")
                detail: l10n.tr("Choose the connection you want to use. Your screen and input stay on the local link.")
                symbol: "questionmark.circle"
                Layout.fillWidth: true
            }
            SetupFact {
                title: l10n.tr("Connect with a USB cable")
                detail: l10n.tr("Unlock your device, connect a data-capable cable and tap Trust This Computer if asked.")
                symbol: "cable.connector"
                color: Theme.blue
                Layout.fillWidth: true
            }
            PlainText {
                text: l10n.tr("Open Sundervale on your device. If it is not detected, try another data cable or USB port.")
                color: Theme.secondary; wrapMode: Text.Wrap; Layout.fillWidth: true
            }
            PlainText {
                text: l10n.tr("Display and control only: Personal Hotspot can stay off.")
                color: Theme.secondary; wrapMode: Text.Wrap; Layout.fillWidth: true
            }
            PlainText {
                text: l10n.tr("Also share iPhone Internet: on your iPhone, open Settings → Personal Hotspot and turn on Allow Others to Join.")
                color: Theme.secondary; wrapMode: Text.Wrap; Layout.fillWidth: true
            }
            PageActionButton {
                objectName: "checkUsbSharing"
                text: l10n.tr("Check USB Internet sharing")
                onClicked: controller.page = "settings"
            }
            SetupFact {
                title: l10n.tr("Connect over Wi-Fi")
                detail: l10n.tr("Use the same local network on both devices. Your device will show a pairing code.")
                symbol: "wifi"
                color: Theme.blue
                Layout.fillWidth: true
            }
            DeviceConnectionPicker { Layout.fillWidth: true }
            PlainText {
                objectName: "noWiFiHint"
                visible: controller.discoveredNothing
                text: l10n.tr("No Wi-Fi device found yet. Check the same network, keep the device app open and check Local Network access on both devices.")
                color: Theme.secondary; wrapMode: Text.Wrap; Layout.fillWidth: true
            }
            // X has no local-network privacy pane to open: only the reconnect.
            PageActionButton { objectName: "helpReconnect"; text: l10n.tr("Reconnect"); onClicked: controller.reconnect() }
            Divider {}
            SetupFact {
                title: l10n.tr("Picture or control missing?")
                detail: l10n.tr("Screen Recording allows the picture. Accessibility allows pointer and keyboard input. Return to setup to check either permission.")
                symbol: "checklist"
                color: Theme.blue
                Layout.fillWidth: true
            }
            PageActionButton {
                objectName: "helpSetupGuide"
                text: l10n.tr("Setup guide")
                onClicked: controller.page = "setup"
            }
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true
                LinkButton {
                    id: details
                    objectName: "connectionDetails"
                    property bool expanded: false
                    text: (expanded ? "▾ " : "▸ ") + l10n.tr("Connection details")
                    onClicked: expanded = !expanded
                }
                TextEdit {
                    visible: details.expanded
                    text: controller.status
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: Theme.primary
                    font.pixelSize: Theme.body
                    Layout.fillWidth: true
                }
                PlainText {
                    visible: details.expanded
                    text: l10n.tr("Local diagnostic reports are available in Settings and are never uploaded automatically.")
                    color: Theme.secondary; wrapMode: Text.Wrap; Layout.fillWidth: true
                }
            }
        }
    }
}
