import QtQuick
import QtQuick.Controls

// Side-by-side segments, one selected. `items` holds { raw, title };
// choosing a segment only reports it (picked), the owner stores the value.
Row {
    id: picker
    property var items: []
    property string selected
    property string accessibleName
    // Each segment's object name is this followed by its raw value.
    property string segmentNamePrefix: "segment_"
    signal picked(string raw)
    spacing: 0
    Accessible.role: Accessible.PageTabList
    Accessible.name: accessibleName

    Repeater {
        model: picker.items
        delegate: AbstractButton {
            id: segment
            required property var modelData
            objectName: picker.segmentNamePrefix + modelData.raw
            readonly property bool current: picker.selected === modelData.raw
            text: modelData.title
            implicitWidth: Math.max(80, label.implicitWidth + 24)
            implicitHeight: 26
            hoverEnabled: true
            Accessible.role: Accessible.RadioButton
            Accessible.checked: current
            onClicked: if (!current) picker.picked(modelData.raw)
            contentItem: PlainText {
                id: label
                text: segment.text
                color: segment.current ? "white" : Theme.primary
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: 5
                color: segment.current ? Theme.accent : (segment.hovered ? "#e4e4e7" : "white")
                border.color: "#c7c7cc"
                FocusRing { control: segment; controlRadius: 5 }
            }
        }
    }
}
