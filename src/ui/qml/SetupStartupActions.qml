import QtQuick
import QtQuick.Layouts

// The startup step's buttons in the guide's bottom bar: finish without the
// login item, or enable it and finish (at once, or as soon as it is enabled).
RowLayout {
    id: actions
    objectName: "setupStartupActions"
    Component.onCompleted: setup.startupActionsAppeared()
    Component.onDestruction: setup.startupActionsGone()

    PageActionButton {
        objectName: "setUpLater"
        text: l10n.tr("Set up later")
        onClicked: setup.finishSetup(false)
    }
    ProminentButton {
        objectName: "startupPrimary"
        text: setup.startupPrimaryTitle
        enabled: !setup.loginBusy
        onClicked: setup.startupPrimaryAction()
    }
}
