import QtQuick
import QtQuick.Window

// One icon of our symbol set in a colour.
Image {
    id: symbol
    property string name
    property color color: Theme.primary
    property real size: 16

    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    sourceSize: Qt.size(Math.ceil(size * Screen.devicePixelRatio), Math.ceil(size * Screen.devicePixelRatio))
    source: name === "" ? "" : "image://symbol/" + name + "/" + color.toString().substring(1)
    Accessible.ignored: true
}
