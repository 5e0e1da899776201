import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Templates 2.15 as T
import QtQuick.Window 2.15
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

    delegate: ItemDelegate {
        required property int index
        required property var modelData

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

    // The style's list, opening over the control with the current entry under
    // the pointer, like a desktop drop-down; it keeps inside the window by
    // itself. Declared whole here (and without ids) so that it is made only
    // when the list is first wanted, not with every drop-down.
    popup: T.Popup {
        y: root.shownIndex > 0 ? -root.shownIndex * Theme.menuRowHeight - topPadding : 0
        width: Math.max(root.width, root.popupMinimumWidth)
        height: Math.min(contentItem.implicitHeight, root.Window.height - topMargin - bottomMargin)
        transformOrigin: Item.Top
        topMargin: 8
        bottomMargin: 8

        Material.theme: root.Material.theme
        Material.accent: root.Material.accent
        Material.primary: root.Material.primary

        // It opens at the entry the owner holds.
        onAboutToShow: root.syncIndex()

        enter: Transition {
            NumberAnimation { property: "scale"; from: 0.9; easing.type: Easing.OutQuint; duration: 220 }
            NumberAnimation { property: "opacity"; from: 0.0; easing.type: Easing.OutCubic; duration: 150 }
        }
        exit: Transition {
            NumberAnimation { property: "scale"; to: 0.9; easing.type: Easing.OutQuint; duration: 220 }
            NumberAnimation { property: "opacity"; to: 0.0; easing.type: Easing.OutCubic; duration: 150 }
        }

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: root.delegateModel
            currentIndex: root.highlightedIndex
            highlightMoveDuration: 0

            T.ScrollIndicator.vertical: ScrollIndicator { }
        }

        // Drawn without the Material elevation layer, which the software scene
        // graph backend cannot show.
        background: Rectangle {
            color: Theme.card
            radius: Theme.radius
            border.width: 1
            border.color: Theme.fieldBorder
        }
    }
}
