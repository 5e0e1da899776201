import QtQuick 2.15
import QtQuick.Controls 2.15

// The small cross that removes one part of the rule.
AbstractButton {
    id: root

    implicitWidth: 28
    implicitHeight: 28
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    ToolTip.visible: hovered
    ToolTip.delay: 500
    ToolTip.text: qsTr("Remove this part")

    background: Rectangle {
        radius: width / 2
        color: root.down ? Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.35)
             : root.hovered ? Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.18) : "transparent"
        border.width: root.visualFocus ? 1 : 0
        border.color: Theme.accent
    }
    contentItem: Label {
        text: "\u2715"
        font.pixelSize: 12
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: root.hovered ? Theme.error : Theme.hintText
    }
}
