pragma Singleton
import QtQuick

// Colours and text sizes of every view, in one place.
QtObject {
    readonly property color accent: "#1463d6"
    readonly property color green: "#1f9d45"
    readonly property color orange: "#d97706"
    readonly property color red: "#d6332a"
    readonly property color blue: "#1463d6"
    readonly property color primary: "#1d1d1f"
    readonly property color secondary: "#6e6e73"
    readonly property color divider: "#d2d2d7"
    readonly property color windowBackground: "#ececec"
    readonly property color popupBackground: "#f6f6f6"

    readonly property int body: 13
    readonly property int headline: 13
    readonly property int title3: 16
    readonly property int callout: 12
    readonly property int caption: 11

    // The colour names the rule tables use.
    function named(name) {
        switch (name) {
        case "green": return green
        case "orange": return orange
        case "red": return red
        case "blue": return blue
        case "secondary": return secondary
        default: return primary
        }
    }
}
