import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A labelled form row: the label at the leading edge, the controls at the
// trailing edge; an optional hover help covers the whole row.
RowLayout {
    id: row
    property string label
    property string toolTip
    default property alias controls: trailing.data
    spacing: 12
    Layout.fillWidth: true

    HoverHandler { id: hover }
    PlainToolTip {
        visible: row.toolTip !== "" && hover.hovered
        text: row.toolTip
    }

    PlainText {
        text: row.label
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RowLayout {
        id: trailing
        spacing: 8
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
    }
}
