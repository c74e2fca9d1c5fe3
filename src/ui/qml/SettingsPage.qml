import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings page: one grouped form. Every value is its owner's; every
// control asks the owner. Made anew each time the page is shown, so the
// network diagnostics start collapsed. While the page exists, every change of
// the mode or the quality, whoever made it, restarts a live session once.
ScrollPage {
    id: page
    objectName: "settingsPage"
    property bool networkDiagnosticsExpanded: false

    Connections {
        target: controller
        function onModeChanged() { controller.restartIfActive() }
    }
    Connections {
        target: settings
        function onQualityChanged() { controller.restartIfActive() }
    }

    function indexOfRaw(items, raw) {
        for (let i = 0; i < items.length; ++i)
            if (items[i].raw === raw) return i
        return -1
    }

    ColumnLayout {
        width: Math.min(page.availableWidth - 40, 640)
        x: (page.availableWidth - width) / 2
        spacing: 18

        Item { implicitHeight: 6 }

        FormGroup {
            objectName: "formRows"

            // 1. Connection
            FormRow {
                label: l10n.tr("Connection")
                PlainComboBox {
                    objectName: "connectionPicker"
                    model: settings.connectionTitles
                    currentIndex: settings.connectionIndex
                    implicitWidth: 240
                    Accessible.name: l10n.tr("Connection")
                    onActivated: index => settings.selectConnection(index)
                }
            }

            // 2. Wi-Fi pairing block
            ColumnLayout {
                objectName: "pairingBlock"
                visible: settings.targetIsWiFi
                spacing: 6
                Layout.fillWidth: true
                RowLayout {
                    Layout.fillWidth: true
                    Symbol { name: "lock.shield"; color: Theme.blue; size: 16 }
                    TextField {
                        id: codeField
                        objectName: "settingsCodeField"
                        placeholderText: l10n.tr("6-digit code (first connection only)")
                        font.pixelSize: Theme.body
                        Accessible.name: placeholderText
                        Layout.fillWidth: true
                        Component.onCompleted: text = controller.pairingCode
                        onTextEdited: {
                            settings.editPairingCode(text)
                            if (text !== controller.pairingCode) text = controller.pairingCode
                        }
                        onAccepted: settings.codeSubmitted()
                        Connections {
                            target: controller
                            function onPairingCodeChanged() {
                                if (codeField.text !== controller.pairingCode) codeField.text = controller.pairingCode
                            }
                        }
                    }
                }
                Caption {
                    objectName: "pairingCaption"
                    text: settings.pairingCaption.text
                    color: Theme.named(settings.pairingCaption.color)
                }
            }

            // 3. Mode
            FormRow {
                label: l10n.tr("Mode")
                SegmentedPicker {
                    objectName: "modePicker"
                    accessibleName: l10n.tr("Mode")
                    items: [{ "raw": "mirror", "title": l10n.tr("Mirror") },
                            { "raw": "extend", "title": l10n.tr("Extend") }]
                    selected: controller.mode
                    onPicked: raw => controller.mode = raw
                }
            }

            // 4. Quality
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                FormRow {
                    label: l10n.tr("Quality")
                    PlainComboBox {
                        objectName: "qualityPicker"
                        model: settings.qualityItems
                        textRole: "title"
                        currentIndex: page.indexOfRaw(settings.qualityItems, settings.quality)
                        implicitWidth: 240
                        Accessible.name: l10n.tr("Quality")
                        onActivated: index => settings.quality = settings.qualityItems[index].raw
                    }
                }
                Caption { objectName: "qualityDetail"; text: settings.qualityDetail }
            }

            // 5. Presentation
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                FormRow {
                    label: l10n.tr("Show app in")
                    PlainComboBox {
                        objectName: "presentationPicker"
                        model: settings.presentationItems
                        textRole: "title"
                        currentIndex: page.indexOfRaw(settings.presentationItems, settings.presentation)
                        implicitWidth: 240
                        Accessible.name: l10n.tr("Show app in")
                        onActivated: index => settings.presentation = settings.presentationItems[index].raw
                    }
                }
                Caption {
                    objectName: "presentationCaption"
                    visible: settings.presentationCaption !== ""
                    text: settings.presentationCaption
                }
            }

            // 6. Login item
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                FormRow {
                    label: l10n.tr("Start Sundervale at Login")
                    BoundSwitch {
                        objectName: "loginSwitch"
                        Accessible.name: l10n.tr("Start Sundervale at Login")
                        value: setup.loginEnabled
                        enabled: !setup.loginBusy
                        onRequested: on => setup.setLoginEnabled(on)
                    }
                }
                Caption {
                    objectName: "loginCaption"
                    text: settings.loginCaption.text
                    color: Theme.named(settings.loginCaption.color)
                }
                SmallButton {
                    objectName: "openLoginItems"
                    visible: setup.loginRequiresApproval
                    text: l10n.tr("Open Login Items…")
                    onClicked: setup.openLoginItems()
                }
            }

            // 7. Display layout
            FormRow {
                label: l10n.tr("Display layout")
                toolTip: l10n.tr("Opens the desktop's display settings, where you can position the extended display relative to your computer screen.")
                SmallButton {
                    objectName: "arrangeDisplays"
                    text: l10n.tr("Arrange Displays…")
                    onClicked: settings.arrangeDisplays()
                }
            }

            // 8. Virtual display compatibility
            FormRow {
                label: l10n.tr("Virtual display compatibility")
                SymbolLabel {
                    objectName: "virtualDisplayStatus"
                    text: settings.virtualDisplayStatus.text
                    symbol: settings.virtualDisplayStatus.symbol
                    symbolColor: Theme.named(settings.virtualDisplayStatus.color)
                    textColor: Theme.named(settings.virtualDisplayStatus.color)
                }
            }
        }

        // 9. Internet sharing
        FormGroup {
            objectName: "internetSharingSection"
            header: l10n.tr("iPhone Internet sharing (optional)")
            PlainText {
                text: l10n.tr("USB display and control do not require Personal Hotspot. Only set this up if you want your computer to use your iPhone’s Internet connection.")
                color: Theme.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Repeater {
                model: settings.summaryRows
                delegate: DiagnosticRow { required property var modelData; row: modelData }
            }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                AbstractButton {
                    id: disclosure
                    objectName: "networkDiagnosticsToggle"
                    checkable: true
                    checked: page.networkDiagnosticsExpanded
                    onToggled: page.networkDiagnosticsExpanded = checked
                    Accessible.role: Accessible.Button
                    Accessible.name: l10n.tr("Network diagnostics")
                    contentItem: RowLayout {
                        spacing: 6
                        PlainText {
                            text: page.networkDiagnosticsExpanded ? "▾" : "▸"
                            color: Theme.secondary
                        }
                        PlainText { text: l10n.tr("Network diagnostics") }
                    }
                    background: Item {
                        FocusRing { control: disclosure; controlRadius: 3 }
                    }
                }
                ColumnLayout {
                    objectName: "networkDiagnosticsList"
                    visible: page.networkDiagnosticsExpanded
                    spacing: 12
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    Repeater {
                        model: settings.detailRows
                        delegate: DiagnosticRow { required property var modelData; row: modelData }
                    }
                }
            }
            RowLayout {
                spacing: 8
                SmallButton {
                    objectName: "refreshNetwork"
                    text: l10n.tr("Refresh")
                    onClicked: settings.refreshNetwork()
                }
                SmallButton {
                    objectName: "testInternet"
                    visible: settings.internetCheckButton.present === true
                    text: settings.internetCheckButton.title || ""
                    enabled: settings.internetCheckButton.enabled === true
                    onClicked: settings.runInternetCheck()
                }
                SmallButton {
                    objectName: "networkSettings"
                    text: l10n.tr("Network Settings…")
                    onClicked: settings.openNetworkSettings()
                }
            }
            Caption {
                text: l10n.tr("The Internet test runs only when you click it and sends one small HTTPS request to Apple. Sundervale never changes routes. Screen and control traffic continue over the encrypted local USB channel.")
            }
        }

        // 10. Permissions
        FormGroup {
            objectName: "permissionsSection"
            header: l10n.tr("Permissions")
            Repeater {
                model: settings.permissionRows
                delegate: PermissionRow { required property var modelData; row: modelData }
            }
        }

        // 11. Diagnostics
        FormGroup {
            objectName: "diagnosticsSection"
            header: l10n.tr("Diagnostics")
            FormRow {
                label: l10n.tr("Enable local diagnostic logging")
                BoundSwitch {
                    objectName: "loggingSwitch"
                    Accessible.name: l10n.tr("Enable local diagnostic logging")
                    value: settings.logEnabled
                    onRequested: on => settings.setLogEnabled(on)
                }
            }
            RowLayout {
                spacing: 8
                SmallButton {
                    objectName: "exportReport"
                    text: l10n.tr("Export Sanitized Report…")
                    enabled: settings.logHasData
                    onClicked: settings.exportReport()
                }
                SmallButton {
                    objectName: "clearLog"
                    text: l10n.tr("Clear")
                    enabled: settings.logHasData
                    onClicked: settings.clearLog()
                }
            }
            Caption {
                objectName: "logMessage"
                visible: settings.logMessage !== ""
                text: settings.logMessage
            }
            Caption {
                text: l10n.tr("Off by default. Logs are capped at 2 MB, stored locally with restricted permissions, sanitized before writing and again before export, and never uploaded. Turning logging off clears the local log.")
            }
        }

        // 12. Updates
        FormGroup {
            objectName: "updatesSection"
            header: l10n.tr("Updates")
            FormRow {
                label: l10n.tr("Automatically check for updates")
                BoundSwitch {
                    objectName: "updatesSwitch"
                    Accessible.name: l10n.tr("Automatically check for updates")
                    value: updates.automaticChecksEnabled
                    onRequested: on => updates.setAutomaticChecksEnabled(on)
                }
            }
            RowLayout {
                spacing: 8
                SmallButton {
                    objectName: "checkForUpdates"
                    text: updates.checkTitle
                    enabled: !updates.checking
                    onClicked: updates.checkNow()
                }
                SmallButton {
                    objectName: "settingsReleaseNotes"
                    visible: updates.hasAvailableUpdate
                    text: l10n.tr("Release Notes")
                    onClicked: updates.openReleaseNotes()
                }
                SmallButton {
                    objectName: "settingsDownload"
                    visible: updates.hasAvailableUpdate
                    text: l10n.tr("Download…")
                    onClicked: updates.downloadUpdate()
                }
            }
            Caption { objectName: "updateMessage"; text: updates.message }
            Caption {
                text: l10n.tr("Checks the official website once a day. Reminders appear here or in the connection panel when Sundervale is idle. Downloads open in your browser; nothing is installed automatically.")
            }
        }

        Item { implicitHeight: 18 }
    }
}
