import QtQuick
import QtQuick.Layouts

// The prepare step: what the guide is for, the companion app, and the
// connection method, whose tips follow the choice at once. The choice is the
// guide's, stored across restarts.
ColumnLayout {
    id: page
    objectName: "setupPreparation"
    spacing: 22

    SetupHeading {
        title: l10n.tr("Your iPhone or iPad. Your computer display.")
        detail: l10n.tr("Complete setup once, then reconnect with a cable after computer login.")
        symbol: "display"
        Layout.fillWidth: true
    }
    Image {
        objectName: "setupDisplayImage"
        source: "qrc:/sundervale/icons/SetupDisplay.svg"
        fillMode: Image.PreserveAspectFit
        sourceSize: Qt.size(486, 270)
        Layout.preferredHeight: 135
        Layout.preferredWidth: 243
        Accessible.role: Accessible.Graphic
        Accessible.name: l10n.tr("Computer desktop displayed on an iPad")
        layer.enabled: false
        // The backdrop with its rounded corners, behind the picture, which
        // leaves the corners free.
        Rectangle {
            objectName: "setupDisplayBackdrop"
            z: -1
            anchors.fill: parent
            radius: 12
            color: "#e8eef8"
        }
    }
    SetupFact {
        title: l10n.tr("Open Sundervale on your iPhone or iPad")
        detail: l10n.tr("Keep the device unlocked and the app open.")
        symbol: "ipad.and.iphone"
        color: Theme.blue
        Layout.fillWidth: true
    }
    RowLayout {
        LinkButton {
            objectName: "storeLink"
            text: l10n.tr("Get the iPhone and iPad app")
            onClicked: setup.openStoreLink()
        }
        Item { Layout.fillWidth: true }
    }
    RowLayout {
        spacing: 10
        PlainText { text: l10n.tr("Connection method") }
        SegmentedPicker {
            objectName: "connectionMethod"
            accessibleName: l10n.tr("Connection method")
            items: [{ "raw": "usb", "title": l10n.tr("USB (recommended)") },
                    { "raw": "wifi", "title": l10n.tr("Wi-Fi") }]
            selected: setup.useWiFi ? "wifi" : "usb"
            onPicked: raw => setup.useWiFi = (raw === "wifi")
        }
    }
    ColumnLayout {
        objectName: "connectionTips"
        spacing: 10
        Layout.fillWidth: true
        Repeater {
            model: setup.useWiFi
                   ? [l10n.tr("Use the same local network on both devices. Your device will show a pairing code.")]
                   : [l10n.tr("Use a data-capable USB cable."),
                      l10n.tr("Display and control only: Personal Hotspot can stay off."),
                      l10n.tr("Also share iPhone Internet: on your iPhone, open Settings → Personal Hotspot and turn on Allow Others to Join.")]
            delegate: PlainText {
                required property string modelData
                text: modelData
                color: Theme.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
