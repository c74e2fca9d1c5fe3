import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One step of the setup guide's sidebar: a numbered badge (a checkmark once
// the step is complete) and the step's title. Steps after the first
// incomplete one cannot be opened.
AbstractButton {
    id: button
    property int stepNumber: 0
    property int currentStep: 0
    signal chosen()
    readonly property bool current: stepNumber === currentStep
    // Re-read whenever the progress, the permissions or the connection change.
    readonly property bool complete: setup.firstIncompleteStep >= 0 && setup.stepComplete(stepNumber)
    readonly property bool open: setup.firstIncompleteStep >= 0 && setup.stepOpen(stepNumber)

    objectName: "stepButton_" + stepNumber
    enabled: open
    hoverEnabled: true
    Layout.fillWidth: true
    Accessible.role: Accessible.Button
    Accessible.name: setup.stepAccessibilityLabel(stepNumber)
    Accessible.description: current ? l10n.tr("Current step") : ""
    onClicked: button.chosen()

    contentItem: RowLayout {
        spacing: 10
        Rectangle {
            objectName: "badge"
            implicitWidth: 28
            implicitHeight: 28
            radius: 14
            color: button.current ? Theme.blue : Qt.rgba(Theme.secondary.r, Theme.secondary.g, Theme.secondary.b, 0.1)
            Symbol {
                visible: button.complete
                anchors.centerIn: parent
                name: "checkmark"
                color: button.current ? "white" : Theme.secondary
                size: 12
            }
            PlainText {
                visible: !button.complete
                anchors.centerIn: parent
                text: Number(button.stepNumber + 1).toLocaleString(Qt.locale(), "f", 0)
                color: button.current ? "white" : Theme.secondary
                font.pixelSize: Theme.callout
                font.weight: Font.DemiBold
            }
        }
        PlainText {
            text: setup.stepTitle(button.stepNumber)
            color: button.current ? Theme.blue : Theme.primary
            font.weight: button.current ? Font.DemiBold : Font.Normal
            opacity: button.enabled ? 1 : 0.55
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            Layout.fillWidth: true
        }
    }
    background: Item {
        FocusRing { control: button; controlRadius: 6 }
    }
}
