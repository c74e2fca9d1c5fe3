import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The compact control surface: the state of the connection and what to do
// next. Its rules live in panelState (ConnectionPanelModel); this file only
// lays them out. Shown in the tray popup and on the connection page.
Item {
    id: panel
    objectName: "connectionPanel"
    implicitWidth: 390
    implicitHeight: column.implicitHeight + 44
    width: 390

    Component.onCompleted: panelState.refreshOnAppear()

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: panel.width - 44
        spacing: 18

        // Header
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Image {
                source: "qrc:/sundervale/icons/AppIcon.svg"
                sourceSize: Qt.size(60, 60)
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
                Accessible.ignored: true
            }
            PlainText {
                text: l10n.tr("Sundervale")
                font.pixelSize: Theme.headline
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            BorderlessButton {
                objectName: "settingsButton"
                symbol: "gearshape"
                toolTip: l10n.tr("Settings")
                Accessible.name: l10n.tr("Settings")
                onClicked: panelState.openSettings()
            }
        }

        // What this launch could not use, whatever the state of the connection.
        PlainText {
            objectName: "launchNotice"
            visible: panelState.notice !== ""
            text: panelState.notice
            color: Theme.orange
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        // Status block
        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            SymbolLabel {
                objectName: "statusTitle"
                text: panelState.statusTitle
                symbol: panelState.statusSymbol
                symbolColor: Theme.named(panelState.statusColor)
                font.pixelSize: Theme.title3
                font.bold: true
                Layout.fillWidth: true
            }
            PlainText {
                objectName: "statusCaption"
                text: panelState.caption
                color: Theme.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        ProminentButton {
            objectName: "nextStepButton"
            visible: panelState.nextStepTitle !== ""
            text: panelState.nextStepTitle
            onClicked: panelState.activateNextStep()
        }

        LinkButton {
            objectName: "controlHint"
            visible: panelState.showControlHint
            text: l10n.tr("Display connected · Set up pointer and keyboard")
            Layout.fillWidth: true
            onClicked: panelState.openSetupGuide()
        }

        UpdateReminderView {
            Layout.fillWidth: true
        }

        Divider {}

        DisplayModePicker {
            Layout.fillWidth: true
        }

        // Reconnection rows
        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            SymbolLabel {
                objectName: "reconnectionRow"
                text: panelState.reconnectionTitle
                symbol: panelState.reconnectionSymbol
                font.pixelSize: Theme.callout
                Layout.fillWidth: true
            }
            LinkButton {
                objectName: "loginRow"
                text: panelState.loginTitle
                symbol: panelState.loginSymbol
                onClicked: panelState.openSetupGuide()
            }
        }

        PlainText {
            objectName: "readiness"
            visible: panelState.showReadiness
            text: l10n.tr("Ready for automatic connection after computer login.")
            color: Theme.secondary
            font.pixelSize: Theme.callout
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        WiFiPairingFields {
            objectName: "pairingFields"
            visible: panelState.showPairingFields
            Layout.fillWidth: true
        }

        // Failure block: the status text, selectable for copying, then a retry.
        TextEdit {
            objectName: "failureText"
            visible: panelState.showFailure
            text: controller.status
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.secondary
            font.pixelSize: Theme.callout
            Layout.fillWidth: true
        }
        PageActionButton {
            objectName: "reconnectButton"
            visible: panelState.showFailure
            text: l10n.tr("Reconnect")
            onClicked: panelState.reconnect()
        }

        LinkButton {
            objectName: "wifiLink"
            text: l10n.tr("Connect over Wi-Fi")
            onClicked: panelState.openHelp()
        }

        Divider {}

        RowLayout {
            Layout.fillWidth: true
            BorderlessButton {
                objectName: "pauseButton"
                visible: panelState.showPause
                text: l10n.tr("Pause connections")
                onClicked: panelState.pauseConnections()
            }
            Item { Layout.fillWidth: true }
            BorderlessButton {
                objectName: "helpButton"
                text: l10n.tr("Help")
                onClicked: panelState.openHelp()
            }
            BorderlessButton {
                objectName: "quitButton"
                text: l10n.tr("Quit")
                onClicked: panelState.quit()
            }
        }
    }
}
