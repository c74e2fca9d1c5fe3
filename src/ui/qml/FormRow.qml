import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A labelled form row: the label at the leading edge, the controls at the
// trailing edge, both centred on the row; an optional hover help covers the
// whole row. The label keeps to one line (the window is wide enough for every
// label) and the row is placed by bindings: a wrapping label in a row layout
// kept the height of a narrower first pass and pushed the controls below it.
Item {
    id: row
    property string label
    property string toolTip
    default property alias controls: trailing.data
    readonly property int spacing: 12
    implicitWidth: title.implicitWidth + spacing + trailing.implicitWidth
    implicitHeight: Math.max(title.implicitHeight, trailing.implicitHeight)
    Layout.fillWidth: true

    HoverHandler { id: hover }
    PlainToolTip {
        visible: row.toolTip !== "" && hover.hovered
        text: row.toolTip
    }

    PlainText {
        id: title
        objectName: "formRowLabel"
        text: row.label
        elide: Text.ElideRight
        width: Math.max(0, row.width - trailing.width - row.spacing)
        anchors.verticalCenter: parent.verticalCenter
    }
    RowLayout {
        id: trailing
        spacing: 8
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
    }
}
