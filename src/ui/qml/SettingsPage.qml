import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings page. Its form fills it; until then it names the page.
ScrollView {
    id: page
    objectName: "settingsPage"
    clip: true
    contentWidth: availableWidth
    ColumnLayout {
        width: Math.min(page.availableWidth, 680)
        x: (page.availableWidth - width) / 2
        spacing: 22
        Item { implicitHeight: 8 }
        SetupHeading {
            title: l10n.tr("Settings")
            symbol: "gearshape"
            Layout.fillWidth: true
            Layout.leftMargin: 30
            Layout.rightMargin: 30
        }
    }
}
