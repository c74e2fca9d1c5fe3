import QtQuick

// The main window's content: the workspace, which exists only while the window
// is shown, so it comes on screen anew each time the window opens.
Item {
    id: content
    Loader {
        objectName: "workspaceLoader"
        anchors.fill: parent
        active: content.Window.window !== null && content.Window.window.visible
        source: "Workspace.qml"
    }
}
