import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import QtQuick.Layouts 1.15
import Velloran 1.0

// A short list of choices as one row of buttons, none lit until the owner
// holds a position. Reports a position only when the user presses a button.
// Each button is named "<objectName>_<entry>" so it can be found.
Rectangle {
    id: root

    property var choices: []
    property var selection
    // Texts shown instead of the entries, by entry; entries without one are
    // shown with a capital first letter.
    property var labels: ({})

    signal picked(int position)

    readonly property int shownIndex: Positions.resolve(selection, choices ? choices.length : 0)

    implicitHeight: Theme.controlHeight
    implicitWidth: 160
    radius: Theme.radius
    color: Theme.field
    border.width: 1
    border.color: Theme.fieldBorder

    RowLayout {
        anchors.fill: parent
        anchors.margins: 3
        spacing: 3

        Repeater {
            model: root.choices

            delegate: T.AbstractButton {
                id: segment
                required property int index
                required property var modelData
                readonly property bool chosen: index === root.shownIndex

                implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                        implicitContentWidth + leftPadding + rightPadding)
                implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                         implicitContentHeight + topPadding + bottomPadding)

                objectName: root.objectName + "_" + modelData
                // Equal shares of the width, whatever the texts.
                Layout.fillWidth: true
                Layout.preferredWidth: 10
                Layout.fillHeight: true
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                text: root.labels[modelData] !== undefined ? root.labels[modelData] : Theme.label(modelData)
                onClicked: root.picked(index)

                background: Rectangle {
                    radius: Theme.radius - 2
                    color: segment.chosen ? Theme.accent
                         : segment.hovered ? Theme.fieldHover : "transparent"
                    border.width: segment.visualFocus ? 1 : 0
                    border.color: Theme.accent
                }
                contentItem: Text {
                    text: segment.text
                    font.pixelSize: 14
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: segment.chosen ? Theme.accentText : Theme.secondaryText
                }
            }
        }
    }
}
