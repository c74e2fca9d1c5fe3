import QtQuick
import QtQuick.Controls

// An action of the settings form: a button in the small control size.
Button {
    font.pixelSize: Theme.callout
    implicitHeight: 26
    leftPadding: 10
    rightPadding: 10
    topPadding: 3
    bottomPadding: 3
}
