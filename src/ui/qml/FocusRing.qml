import QtQuick

// The ring around a control that has the keyboard focus (reached with Tab,
// not clicked): drawn just outside the control's own shape, so it shows on
// filled and frameless controls alike.
Rectangle {
    id: ring
    // The control whose focus this shows, and the radius of its shape.
    property Item control: parent
    property real controlRadius: 5
    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3
    radius: controlRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
    visible: ring.control !== null && ring.control.visualFocus === true
    Accessible.ignored: true
}
