import QtQuick
import QtQuick.Controls

// A hover help whose text is always shown as plain text, never as markup (the
// controls' own tool tip reads a text that looks like markup as markup).
ToolTip {
    id: tip
    delay: 600
    contentItem: PlainText {
        text: tip.text
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}
