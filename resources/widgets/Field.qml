import QtQuick 2.15
import QtQuick.Layouts 1.15

// A caption over one control. The control is given as the Field's child and
// fills the width; `hint` shows at the caption's right, for what still needs a
// choice.
ColumnLayout {
    id: root

    property string label
    property string hint

    spacing: 4

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Text {
            // Upper case in the text itself, so that its width is measured
            // right.
            text: root.label.toUpperCase()
            font.pixelSize: 12
            font.letterSpacing: 0.6
            color: Theme.secondaryText
        }
        Text {
            visible: root.hint.length > 0
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            text: root.hint
            font.pixelSize: 12
            color: Theme.hintText
        }
    }
}
