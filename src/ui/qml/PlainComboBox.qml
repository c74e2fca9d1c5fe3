import QtQuick
import QtQuick.Controls

// A pop-up picker whose item titles (device and service names among them)
// are always shown as plain text, never as markup, on one line, shortened
// with an ellipsis where they do not fit.
ComboBox {
    id: box
    implicitWidth: 240
    font.pixelSize: Theme.body
    FocusRing { control: box; controlRadius: 2 }
    contentItem: PlainText {
        // The style's own padding already keeps the text off the indicator.
        leftPadding: 8
        rightPadding: 6
        text: box.displayText
        font: box.font
        verticalAlignment: Text.AlignVCenter
        maximumLineCount: 1
        elide: Text.ElideRight
    }
    delegate: ItemDelegate {
        required property var modelData
        required property int index
        width: box.width
        highlighted: box.highlightedIndex === index
        contentItem: PlainText {
            text: box.textRole !== "" ? modelData[box.textRole] : modelData
            font: box.font
            maximumLineCount: 1
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }
}
