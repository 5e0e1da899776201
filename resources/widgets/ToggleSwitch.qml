import QtQuick 2.15
import QtQuick.Templates 2.15 as T

// An on/off switch drawn without layer effects, so it shows the same on every
// scene graph backend (the software one cannot draw the Material handle).
// Built on the template with the style's sizes and padding, since it draws
// every part itself.
T.Switch {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)

    padding: 8
    leftPadding: 0
    spacing: 12
    font.pixelSize: 14

    indicator: Rectangle {
        x: root.leftPadding
        y: (root.height - height) / 2
        implicitWidth: 42
        implicitHeight: 24
        radius: height / 2
        color: root.checked ? Theme.accent : Theme.field
        border.width: 1
        border.color: root.checked ? Theme.accent : root.visualFocus ? Theme.accent : Theme.fieldBorder

        Rectangle {
            x: root.checked ? parent.width - width - 4 : 4
            y: 4
            width: parent.height - 8
            height: width
            radius: width / 2
            color: root.checked ? Theme.accentText : Theme.secondaryText
            Behavior on x {
                NumberAnimation { duration: 120 }
            }
        }
    }

    contentItem: Text {
        leftPadding: root.indicator.width + root.spacing
        text: root.text
        font: root.font
        verticalAlignment: Text.AlignVCenter
        color: root.enabled ? Theme.text : Theme.hintText
    }
}
