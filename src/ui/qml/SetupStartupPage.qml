import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The last step: start at login, so that a computer used without a display
// of its own reconnects after a restart; and what startup cannot do.
ColumnLayout {
    id: page
    objectName: "setupStartupPage"
    spacing: 22

    SetupHeading {
        title: l10n.tr("Make your next connection easier")
        detail: l10n.tr("Start Sundervale after computer login. Then plug in your device and open its app to connect automatically.")
        symbol: "power"
        Layout.fillWidth: true
    }
    SetupFact {
        objectName: "loginItemFact"
        title: l10n.tr("Start Sundervale at Login")
        detail: setup.loginDetail
        symbol: setup.loginEnabled ? "checkmark.circle.fill" : "power"
        color: setup.loginEnabled ? Theme.green : Theme.blue
        Layout.fillWidth: true
    }
    PlainText {
        objectName: "loginMessage"
        visible: setup.loginMessage !== ""
        text: setup.loginMessage
        color: Theme.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    SetupFact {
        objectName: "reconnectionFact"
        title: setup.reconnectionTitle
        detail: l10n.tr("Closing this window keeps Sundervale running. Pause connections stops automatic waiting.")
        symbol: "arrow.triangle.2.circlepath"
        color: Theme.blue
        Layout.fillWidth: true
    }
    PageActionButton {
        objectName: "startupResume"
        visible: !controller.shouldStayArmed
        text: l10n.tr("Resume connections")
        onClicked: setup.resumeConnections()
    }
    Divider {}
    SetupFact {
        title: l10n.tr("Before using your computer without a display")
        detail: l10n.tr("Automatic startup works after computer login. You must complete startup login or disk-encryption unlock first; Sundervale cannot do that for you.")
        symbol: "info.circle"
        color: Theme.secondary
        Layout.fillWidth: true
    }
    PlainText {
        text: l10n.tr("Keep your display attached for one restart. Sign in, then verify that your device reconnects without opening Sundervale on the computer.")
        color: Theme.secondary
        font.pixelSize: Theme.callout
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
