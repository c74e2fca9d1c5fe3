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
    // The form row carries the label; the switch shows none. No padding, so
    // the switch's edge lines up with the other controls of the form.
    contentItem: Item {}
    spacing: 0
    padding: 0
    implicitWidth: implicitIndicatorWidth + leftPadding + rightPadding
    implicitHeight: implicitIndicatorHeight + topPadding + bottomPadding
    onToggled: {
        const wanted = checked
        checked = Qt.binding(function () { return control.value })
        control.requested(wanted)
    }
    FocusRing {
        anchors.fill: control.indicator
        controlRadius: 2
    }
}
