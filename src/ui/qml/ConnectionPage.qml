import QtQuick
import QtQuick.Controls

// The connection page: the connection panel, centred, scrolling when the window is short.
ScrollPage {
    id: page
    objectName: "connectionPage"

    Item {
        width: page.availableWidth
        implicitHeight: panel.implicitHeight + 64
        ConnectionPanel {
            id: panel
            y: 32
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
