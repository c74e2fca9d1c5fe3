import QtQuick
import QtQuick.Layouts

// A permission step: capturing the screen, or controlling the computer. X
// has no consent dialog and no privacy pane: the X session gives the screen
// once its display is reachable, and input once the server offers XTEST, so
// the page says what the user can do, and its one action checks again.
ColumnLayout {
    id: page
    objectName: isScreen ? "screenPermissionPage" : "controlPermissionPage"
    property bool isScreen: true
    readonly property bool granted: isScreen ? setup.screenRecording : setup.accessibility
    signal advance()
    spacing: 22

    SetupHeading {
        title: page.isScreen ? l10n.tr("Allow computer screen display") : l10n.tr("Control your computer from your device")
        detail: page.isScreen
                ? l10n.tr("Sundervale needs Screen Recording permission to show your computer screen on your iPhone or iPad.")
                : l10n.tr("Accessibility permission lets you move the pointer and type from your iPhone or iPad.")
        symbol: page.isScreen ? "display" : "cursorarrow.click.2"
        Layout.fillWidth: true
    }
    SetupFact {
        title: l10n.tr("What to do on this computer")
        detail: page.isScreen
                ? l10n.tr("Your X session gives this permission: Sundervale can show the screen once it runs inside your graphical X session. Start it from that session, then return here. Permission status updates automatically.")
                : l10n.tr("Your X server gives this permission: Sundervale can move the pointer and type once the server offers its XTEST extension (Xorg does by default). Then return here. Permission status updates automatically.")
        symbol: "list.number"
        color: Theme.blue
        Layout.fillWidth: true
    }
    PlainText {
        objectName: "permissionPath"
        text: page.isScreen ? l10n.tr("X session → display reachable (DISPLAY)") : l10n.tr("X server → XTEST extension")
        color: Theme.secondary
        font.pixelSize: Theme.callout
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    SymbolLabel {
        objectName: "permissionStatus"
        text: page.granted ? l10n.tr("Permission allowed") : l10n.tr("Waiting for permission")
        symbol: page.granted ? "checkmark.circle.fill" : "circle.dashed"
        symbolColor: page.granted ? Theme.green : Theme.secondary
        textColor: page.granted ? Theme.green : Theme.secondary
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 8
        ProminentButton {
            objectName: "permissionContinue"
            visible: page.granted
            text: l10n.tr("Continue")
            onClicked: page.advance()
        }
        ProminentButton {
            objectName: "permissionCheckAgain"
            visible: !page.granted
            text: l10n.tr("Check again")
            onClicked: setup.checkAgain()
        }
    }
    PlainText {
        objectName: "permissionNote"
        visible: page.isScreen
        text: l10n.tr("Your picture stays on the local connection. If you change the X session, quit and reopen Sundervale, then continue setup here.")
        color: Theme.secondary
        font.pixelSize: Theme.callout
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
