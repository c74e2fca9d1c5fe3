import QtQuick
import QtQuick.Controls

// A pop-up picker whose item titles (device and service names among them)
// are always shown as plain text, never as markup.
ComboBox {
    id: box
    implicitWidth: 240
    font.pixelSize: Theme.body
    contentItem: PlainText {
        leftPadding: 8
        rightPadding: box.indicator ? box.indicator.width + 4 : 8
        text: box.displayText
        font: box.font
        verticalAlignment: Text.AlignVCenter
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
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }
}
