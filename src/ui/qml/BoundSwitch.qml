import QtQuick
import QtQuick.Controls

// A switch that always shows its owner's value: a flip only asks the owner
// (requested), and the switch follows once the owner publishes, so a refused
// change snaps back at once.
Switch {
    id: control
    property bool value: false
    signal requested(bool on)
    checked: value
    // The form row carries the label; the switch shows none.
    contentItem: Item {}
    spacing: 0
    implicitWidth: implicitIndicatorWidth + leftPadding + rightPadding
    implicitHeight: implicitIndicatorHeight + topPadding + bottomPadding
    onToggled: {
        const wanted = checked
        checked = Qt.binding(function () { return control.value })
        control.requested(wanted)
    }
}
