import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import Velloran 1.0

// A drop-down over a list of texts that shows the position its owner holds
// and reports a position only when the user picks an entry. Until something is
// chosen it says so (`placeholder`); an empty list says `emptyText`.
//
// The shown entry is computed from `choices` and `selection` alone, never from
// ComboBox.currentIndex: the ComboBox resets that index by itself whenever its
// list changes, and nothing here may write a position the user did not pick.
//
// Built on the template with the style's sizes, since it draws every part
// itself (the style's own parts would only be loaded to be replaced).
T.ComboBox {
    id: root

    property var choices: []
    // The owner's position: undefined (nothing reported yet), -1, or a
    // position (negative ones count from the end).
    property var selection
    property string placeholder: qsTr("Choose")
    property string emptyText: qsTr("Nothing to choose")
    // Shows "Time_Since_Note" as "Time Since Note".
    property bool readable: false
    property int popupMinimumWidth: 0

    signal picked(int position)

    readonly property int entryCount: choices ? choices.length : 0
    readonly property int shownIndex: Positions.resolve(selection, entryCount)
    readonly property bool choosing: entryCount > 0 && shownIndex < 0

    function textOf(value) {
        return readable ? Theme.label(value) : String(value)
    }
    // currentIndex only steers the keyboard and the popup's highlight; it
    // follows the owner's position.
    function syncIndex() {
        currentIndex = Positions.resolve(selection, choices ? choices.length : 0)
    }

    model: choices
    enabled: entryCount > 0
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Theme.controlHeight
    topInset: 0
    bottomInset: 0
    leftPadding: 0
    rightPadding: 26
    font.pixelSize: 14
    displayText: entryCount === 0 ? emptyText : shownIndex < 0 ? placeholder : textOf(choices[shownIndex])

    onActivated: picked(index)
    onShownIndexChanged: syncIndex()
    onModelChanged: syncIndex()
    Component.onCompleted: syncIndex()

    background: Rectangle {
        radius: Theme.radius
        color: root.hovered && root.enabled ? Theme.fieldHover : Theme.field
        border.width: 1
        border.color: root.activeFocus || root.down ? Theme.accent : Theme.fieldBorder
        opacity: root.enabled ? 1 : 0.6
    }

    // A slim arrow, so that short entries ("AND", "NOT") fit narrow boxes.
    indicator: Text {
        x: root.width - width - 10
        y: (root.height - height) / 2
        text: "\u25BE"
        font.pixelSize: 14
        color: !root.enabled ? Theme.hintText : root.activeFocus || root.down ? Theme.accent : Theme.secondaryText
    }

    contentItem: Text {
        leftPadding: 12
        rightPadding: 4
        text: root.displayText
        font.pixelSize: root.font.pixelSize
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: !root.enabled ? Theme.hintText : root.choosing ? Theme.secondaryText : Theme.text
    }

    // The list (the style's, with its entries) is made the first time it is
    // wanted: on the first press, by pointer or Space, which comes before the
    // release that opens it. Until then no drop-down loads the style's entry
    // and list types.
    onPressedChanged: makeList()

    function makeList() {
        if (popup)
            return
        popup = Qt.createComponent("ChooserList.qml").createObject(root, { chooser: root })
        delegate = popup.entry
    }
}
