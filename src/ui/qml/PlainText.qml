import QtQuick

// Every text of the views: shown as plain text, never as markup, whatever it holds.
Text {
    textFormat: Text.PlainText
    color: Theme.primary
    font.pixelSize: Theme.body
}
