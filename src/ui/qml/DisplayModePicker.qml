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
        SegmentedPicker {
            objectName: "displayModeSegments"
            segmentNamePrefix: "mode_"
            accessibleName: l10n.tr("Display mode")
            items: [{ "raw": "mirror", "title": l10n.tr("Mirror") },
                    { "raw": "extend", "title": l10n.tr("Extend") }]
            selected: controller.mode
            onPicked: raw => controller.mode = raw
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
