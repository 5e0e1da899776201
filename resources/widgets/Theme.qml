pragma Singleton
import QtQuick 2.15

// The window's colours, sizes and fonts, in one place. Dark surfaces for dim
// stages, one accent, and three signal colours for outcomes.
QtObject {
    id: root

    readonly property color window: "#14171b"
    readonly property color header: "#0f1114"
    readonly property color card: "#1c2025"
    readonly property color cardBorder: "#2a2f36"
    readonly property color field: "#252a31"
    readonly property color fieldHover: "#2c323a"
    readonly property color fieldBorder: "#363c45"
    readonly property color well: "#111418"

    readonly property color text: "#eef1f4"
    readonly property color secondaryText: "#aab3bd"
    readonly property color hintText: "#7c8692"

    readonly property color accent: "#4dd0e1"
    readonly property color accentText: "#0b1f23"
    readonly property color success: "#81c784"
    readonly property color warning: "#ffca28"
    readonly property color error: "#ff6b6b"

    readonly property int radius: 6
    readonly property int controlHeight: 40
    readonly property int menuRowHeight: 34

    // A monospace family every platform has.
    readonly property string monoFamily: Qt.platform.os === "windows" ? "Consolas"
                                       : Qt.platform.os === "osx" ? "Menlo" : "DejaVu Sans Mono"

    // "playback" -> "Playback", "Time_Since_Note" -> "Time Since Note".
    function label(text) {
        var s = String(text).replace(/_/g, " ")
        return s.length ? s.charAt(0).toUpperCase() + s.slice(1) : s
    }
}
