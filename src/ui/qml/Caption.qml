import QtQuick
import QtQuick.Layouts

// An explanation under a control: caption size, secondary colour, wrapping.
PlainText {
    color: Theme.secondary
    font.pixelSize: Theme.caption
    wrapMode: Text.Wrap
    Layout.fillWidth: true
}
