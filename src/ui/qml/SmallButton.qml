import QtQuick
import QtQuick.Controls

// A button in the small control size, for forms, cards and beside a field;
// its text at the size of the texts around it.
Button {
    id: button
    font.pixelSize: Theme.body
    implicitHeight: 28
    leftPadding: 12
    rightPadding: 12
    topPadding: 3
    bottomPadding: 3
    FocusRing { control: button; controlRadius: 2 }
}
