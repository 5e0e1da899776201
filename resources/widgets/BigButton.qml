import QtQuick 2.15
import QtQuick.Templates 2.15 as T

// A large transport button: filled with the accent when `primary`, outlined
// otherwise; dimmed while disabled.
T.AbstractButton {
    id: root

    property bool primary: false
    property string glyph

    implicitHeight: 52
    implicitWidth: 120
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    background: Rectangle {
        radius: 8
        color: !root.enabled ? Theme.field
             : root.primary ? (root.down ? Qt.darker(Theme.accent, 1.25)
                               : root.hovered ? Qt.lighter(Theme.accent, 1.1) : Theme.accent)
             : (root.down ? Theme.fieldBorder : root.hovered ? Theme.fieldHover : "transparent")
        border.width: root.primary && root.enabled ? 0 : 1
        border.color: root.visualFocus ? Theme.accent : Theme.fieldBorder
        opacity: root.enabled ? 1 : 0.7
    }

    // The glyph and the text, centred together.
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 10
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.glyph
                font.pixelSize: 14
                color: label.color
            }
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                font.pixelSize: 17
                font.bold: true
                color: !root.enabled ? Theme.hintText : root.primary ? Theme.accentText : Theme.text
            }
        }
    }
}
