import QtQuick
import QtQuick.Layouts

Rectangle {
    color: Theme.divider
    implicitHeight: 1
    Layout.fillWidth: true
}
