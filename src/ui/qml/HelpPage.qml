import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The help page.
ScrollView {
    id: page
    objectName: "helpPage"
    clip: true
    contentWidth: availableWidth
    ColumnLayout {
        width: Math.min(page.availableWidth, 680)
        x: (page.availableWidth - width) / 2
        spacing: 22
        Item { implicitHeight: 8 }
        SetupHeading {
            title: l10n.tr("Get connected")
            detail: l10n.tr("Choose the connection you want to use. Your screen and input stay on the local link.")
            symbol: "questionmark.circle"
            Layout.fillWidth: true
            Layout.leftMargin: 30
            Layout.rightMargin: 30
        }
    }
}
