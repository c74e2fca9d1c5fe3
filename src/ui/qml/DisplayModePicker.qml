import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Mirror or extend. Any change of the mode while the picker is on screen,
// whoever made it, restarts a live session once so that it takes effect.
ColumnLayout {
    id: picker
    objectName: "displayModePicker"
    spacing: 8

    Connections {
        target: controller
        function onModeChanged() { controller.restartIfActive() }
    }

    RowLayout {
        spacing: 10
        PlainText { text: l10n.tr("Display mode") }
        Row {
            id: segments
            spacing: 0
            Repeater {
                model: [{ "raw": "mirror", "title": l10n.tr("Mirror") },
                        { "raw": "extend", "title": l10n.tr("Extend") }]
                delegate: AbstractButton {
                    id: segment
                    required property var modelData
                    required property int index
                    objectName: "mode_" + modelData.raw
                    readonly property bool selected: controller.mode === modelData.raw
                    text: modelData.title
                    checkable: false
                    implicitWidth: Math.max(72, label.implicitWidth + 24)
                    implicitHeight: 24
                    Accessible.role: Accessible.RadioButton
                    Accessible.checked: selected
                    onClicked: if (!selected) controller.mode = modelData.raw
                    contentItem: PlainText {
                        id: label
                        text: segment.text
                        color: segment.selected ? "white" : Theme.primary
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 5
                        color: segment.selected ? Theme.accent : (segment.hovered ? "#e4e4e7" : "white")
                        border.color: "#c7c7cc"
                    }
                }
            }
        }
    }

    PlainText {
        objectName: "modeCaption"
        text: controller.modeCaption
        color: Theme.secondary
        font.pixelSize: Theme.callout
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
