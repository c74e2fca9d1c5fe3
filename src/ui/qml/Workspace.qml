import QtQuick
import QtQuick.Layouts

// The whole content of the main window: the top bar with one button per page,
// the update card on the settings and help pages, and the selected page. The
// page is the controller's; switching makes the page anew.
Rectangle {
    id: workspace
    objectName: "workspace"
    color: Theme.windowBackground

    readonly property var pages: [
        { "raw": "setup", "title": l10n.tr("Setup guide"), "file": "SetupPage.qml" },
        { "raw": "connection", "title": l10n.tr("Connection"), "file": "ConnectionPage.qml" },
        { "raw": "settings", "title": l10n.tr("Settings"), "file": "SettingsPage.qml" },
        { "raw": "help", "title": l10n.tr("Help"), "file": "HelpPage.qml" }
    ]

    function pageFile(raw) {
        for (var i = 0; i < pages.length; ++i)
            if (pages[i].raw === raw) return pages[i].file
        return pages[0].file
    }

    Component.onCompleted: updates.refreshAutomaticState()
    Connections {
        target: controller
        function onPageChanged() { updates.refreshAutomaticState() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "topBar"
            spacing: 10
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            Image {
                source: "qrc:/sundervale/icons/AppIcon.svg"
                sourceSize: Qt.size(56, 56)
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                Accessible.ignored: true
            }
            PlainText {
                text: l10n.tr("Sundervale")
                font.pixelSize: Theme.headline
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            Repeater {
                model: workspace.pages
                delegate: PageButton {
                    required property var modelData
                    objectName: "pageButton_" + modelData.raw
                    text: modelData.title
                    selected: controller.page === modelData.raw
                    onClicked: controller.page = modelData.raw
                }
            }
        }

        Divider {}

        UpdateReminderView {
            objectName: "workspaceReminder"
            visible: updates.hasReminder && (controller.page === "settings" || controller.page === "help")
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: visible ? 12 : 0
        }

        Loader {
            id: pageLoader
            objectName: "pageLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            source: workspace.pageFile(controller.page)
        }
    }
}
