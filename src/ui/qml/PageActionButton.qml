import QtQuick
import QtQuick.Controls

// A secondary button of a setup page: the default style at the large size.
Button {
    implicitHeight: 34
    leftPadding: 16
    rightPadding: 16
    font.pixelSize: Theme.body
}
