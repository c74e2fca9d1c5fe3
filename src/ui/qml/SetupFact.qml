import QtQuick
import QtQuick.Layouts

// An explanatory card: a coloured symbol, a title and an optional detail.
Item {
    id: fact
    property string title
    property string detail
    property string symbol
    property color color: Theme.blue
    implicitHeight: row.implicitHeight + 28
    implicitWidth: row.implicitWidth + 28

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.055)
    }
    RowLayout {
        id: row
        x: 14
        y: 14
        width: fact.width - 28
        spacing: 12
        Symbol { name: fact.symbol; color: fact.color; size: 20; Layout.preferredWidth: 24; Layout.alignment: Qt.AlignTop }
        ColumnLayout {
            spacing: 5
            Layout.fillWidth: true
            PlainText { text: fact.title; font.weight: Font.DemiBold; wrapMode: Text.Wrap; Layout.fillWidth: true }
            PlainText {
                visible: fact.detail !== ""
                text: fact.detail
                color: Theme.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
