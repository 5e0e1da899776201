import QtQuick 2.15
import QtQuick.Templates 2.15 as T

// A compact button: outlined, filled with the accent when `primary`, red text
// when `danger`.
T.AbstractButton {
    id: root

    property bool primary: false
    property bool danger: false
    property string glyph
    property bool mono: false

    readonly property color ink: !enabled ? Theme.hintText
                                : primary ? Theme.accentText
                                : danger ? Theme.error : Theme.text

    implicitHeight: 34
    implicitWidth: Math.max(34, content.implicitWidth + 24)
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    // Attached through the template type, so that the style's tip is loaded
    // only when a tip first shows.
    T.ToolTip.delay: 600
    T.ToolTip.visible: hovered && T.ToolTip.text.length > 0

    background: Rectangle {
        radius: Theme.radius
        color: !root.enabled ? "transparent"
             : root.primary ? (root.down ? Qt.darker(Theme.accent, 1.25)
                               : root.hovered ? Qt.lighter(Theme.accent, 1.1) : Theme.accent)
             : (root.down ? Theme.fieldBorder : root.hovered ? Theme.fieldHover : Theme.field)
        border.width: root.primary && root.enabled ? 0 : 1
        border.color: root.visualFocus ? Theme.accent : Theme.fieldBorder
        opacity: root.enabled ? 1 : 0.6
    }

    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 6
            Text {
                visible: root.glyph.length > 0
                anchors.verticalCenter: parent.verticalCenter
                text: root.glyph
                font.pixelSize: 14
                font.bold: true
                color: root.primary ? root.ink : Theme.accent
                opacity: root.enabled ? 1 : 0.5
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                font.pixelSize: 14
                font.bold: root.primary || root.mono
                font.family: root.mono ? Theme.monoFamily : font.family
                color: root.ink
            }
        }
    }
}
