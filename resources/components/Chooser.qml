import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15

// A drop-down over a list of texts that shows the position its owner holds
// and reports a position only when the user picks an entry. Until something is
// chosen it says so (`placeholder`); an empty list says `emptyText`.
//
// The shown entry is computed from `choices` and `selection` alone, never from
// ComboBox.currentIndex: the ComboBox resets that index by itself whenever its
// list changes, and nothing here may write a position the user did not pick.
ComboBox {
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
    readonly property int shownIndex: Theme.resolve(selection, entryCount)
    readonly property bool choosing: entryCount > 0 && shownIndex < 0

    function textOf(value) {
        return readable ? Theme.label(value) : String(value)
    }
    // currentIndex only steers the keyboard and the popup's highlight; it
    // follows the owner's position.
    function syncIndex() {
        currentIndex = Theme.resolve(selection, choices ? choices.length : 0)
    }

    model: choices
    enabled: entryCount > 0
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

    // The popup opens at the entry the owner holds.
    Connections {
        target: root.popup
        function onAboutToShow() { root.syncIndex() }
    }

    background: Rectangle {
        radius: Theme.radius
        color: root.hovered && root.enabled ? Theme.fieldHover : Theme.field
        border.width: 1
        border.color: root.activeFocus || root.down ? Theme.accent : Theme.fieldBorder
        opacity: root.enabled ? 1 : 0.6
    }

    // A slim arrow, so that short entries ("AND", "NOT") fit narrow boxes.
    indicator: Label {
        x: root.width - width - 10
        y: (root.height - height) / 2
        text: "\u25BE"
        font.pixelSize: 14
        color: !root.enabled ? Theme.hintText : root.activeFocus || root.down ? Theme.accent : Theme.secondaryText
    }

    contentItem: Label {
        leftPadding: 12
        rightPadding: 4
        text: root.displayText
        font.pixelSize: root.font.pixelSize
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: !root.enabled ? Theme.hintText : root.choosing ? Theme.secondaryText : Theme.text
        font.italic: root.choosing || !root.enabled
    }

    delegate: ItemDelegate {
        width: ListView.view ? ListView.view.width : root.width
        implicitHeight: Theme.menuRowHeight
        topPadding: 0
        bottomPadding: 0
        text: root.textOf(modelData)
        font.pixelSize: 14
        font.bold: index === root.shownIndex
        highlighted: root.highlightedIndex === index
        hoverEnabled: root.hoverEnabled
        Material.foreground: index === root.shownIndex ? Theme.accent : Theme.text
    }

    // Opens over the control with the current entry under the pointer, like a
    // desktop drop-down; the popup keeps inside the window by itself.
    popup.y: root.shownIndex > 0 ? -root.shownIndex * Theme.menuRowHeight - root.popup.topPadding : 0
    popup.width: Math.max(root.width, root.popupMinimumWidth)
    popup.topMargin: 8
    popup.bottomMargin: 8
    // Drawn without the Material elevation layer, which the software scene
    // graph backend cannot show.
    popup.background: Rectangle {
        color: Theme.card
        radius: Theme.radius
        border.width: 1
        border.color: Theme.fieldBorder
    }
}
