import QtQuick
import QtQuick.Controls

// The connection page: the connection panel, centred, in a scroll view.
ScrollView {
    id: page
    objectName: "connectionPage"
    clip: true
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn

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
