import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The setup guide: the steps in a sidebar, the selected step's page, and a
// bottom bar with the navigation and the step's main button. The selected
// step is the only state here; everything else is the progress, the
// permissions and the connection. The guide opens at the first incomplete
// step, and a permission withdrawn meanwhile pulls it back.
Item {
    id: guide
    objectName: "setupPage"
    property int step: 0

    Component.onCompleted: guide.step = setup.refreshPermissions()
    Connections {
        target: setup
        function onPermissionChanged() { guide.step = setup.clampStep(guide.step) }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Sidebar
        Rectangle {
            objectName: "setupSidebar"
            color: Qt.rgba(Theme.blue.r, Theme.blue.g, Theme.blue.b, 0.055)
            Layout.preferredWidth: 200
            Layout.fillHeight: true
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 24
                spacing: 22
                PlainText {
                    text: l10n.tr("Get started")
                    font.pixelSize: Theme.headline
                    font.bold: true
                    Layout.bottomMargin: 4
                }
                Repeater {
                    model: 5
                    delegate: SetupStepButton {
                        required property int index
                        stepNumber: index
                        currentStep: guide.step
                        onChosen: guide.step = index
                    }
                }
                Item { Layout.fillHeight: true }
                PlainText {
                    text: l10n.tr("Set up once. Reconnect automatically.")
                    color: Theme.secondary
                    font.pixelSize: Theme.callout
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }

        // Detail column
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            ScrollPage {
                id: scroll
                objectName: "setupScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Item {
                    width: scroll.availableWidth
                    implicitHeight: stepLoader.implicitHeight + 60
                    Loader {
                        id: stepLoader
                        objectName: "setupStepPage"
                        x: 30
                        y: 30
                        width: parent.width - 60
                        // Each step has its own page, so a permission page
                        // shown anew starts with its request not yet made.
                        sourceComponent: [prepareStep, screenStep, controlStep, verifyStep, startupStep][guide.step]
                    }
                }
            }

            // Bottom bar
            RowLayout {
                objectName: "setupBottomBar"
                Layout.fillWidth: true
                Layout.leftMargin: 30
                Layout.rightMargin: 30
                Layout.topMargin: 16
                Layout.bottomMargin: 16
                Row {
                    spacing: 16
                    Layout.alignment: Qt.AlignVCenter
                    LinkButton {
                        objectName: "previousStep"
                        visible: guide.step !== 0
                        text: l10n.tr("Previous step")
                        symbol: "arrow.left"
                        onClicked: guide.step = setup.previousStep(guide.step)
                    }
                    LinkButton {
                        objectName: "connectionHelp"
                        text: l10n.tr("Connection help")
                        onClicked: setup.showHelp()
                    }
                }
                Item { Layout.fillWidth: true }
                // The step's main control; one loader, so the bar lays out
                // again whenever it changes.
                Loader {
                    objectName: "mainControl"
                    Layout.alignment: Qt.AlignVCenter
                    sourceComponent: guide.step === 0 ? startControl
                                   : guide.step === 3 ? confirmControl
                                   : guide.step === 4 ? startupControl : null
                }
            }
        }
    }

    Component {
        id: startControl
        ProminentButton {
            objectName: "startSetup"
            text: l10n.tr("Start setup")
            onClicked: guide.step = setup.startSetup()
        }
    }
    Component {
        id: confirmControl
        ProminentButton {
            objectName: "confirmPicture"
            enabled: setup.canConfirmPicture
            text: l10n.tr("I can see my computer screen")
            onClicked: {
                const next = setup.confirmPicture()
                if (next >= 0) guide.step = next
            }
        }
    }
    Component {
        id: startupControl
        SetupStartupActions {}
    }
    Component {
        id: prepareStep
        SetupPreparation {}
    }
    Component {
        id: screenStep
        SetupPermissionPage {
            isScreen: true
            onAdvance: guide.step = setup.firstIncompleteStep
        }
    }
    Component {
        id: controlStep
        ColumnLayout {
            spacing: 22
            SetupPermissionPage {
                isScreen: false
                Layout.fillWidth: true
                onAdvance: guide.step = setup.chooseDisplayOnly(false)
            }
            LinkButton {
                objectName: "useDisplayOnly"
                text: l10n.tr("Use display only for now")
                onClicked: guide.step = setup.chooseDisplayOnly(true)
            }
        }
    }
    Component {
        id: verifyStep
        SetupConnectionCheck {}
    }
    Component {
        id: startupStep
        SetupStartupPage {}
    }
}
