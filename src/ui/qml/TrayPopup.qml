import QtQuick
import QtQuick.Window

// The tray popup's content: the connection panel on the popup's background.
// The panel exists only while the popup is shown, so it refreshes each time
// it opens and its pickers react only while someone can see them.
Rectangle {
    id: popup
    objectName: "trayPopup"
    color: Theme.popupBackground
    border.color: Theme.divider
    implicitWidth: 390
    implicitHeight: loader.item ? loader.item.implicitHeight : 0

    Loader {
        id: loader
        active: popup.Window.visibility !== Window.Hidden
        sourceComponent: ConnectionPanel {}
    }
}
