import QtQuick
import QtQuick.Controls

// A secondary button of a page or step: the default style at the large size.
Button {
    id: button
    implicitHeight: 34
    leftPadding: 16
    rightPadding: 16
    font.pixelSize: Theme.body
    FocusRing { control: button; controlRadius: 2 }
}
