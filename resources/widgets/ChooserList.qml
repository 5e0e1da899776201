import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Templates 2.15 as T
import QtQuick.Window 2.15

// The open list of a Chooser: the style's list, opening over the control with
// the current entry under the pointer, like a desktop drop-down; it keeps
// inside the window by itself. `entry` is the Chooser's delegate.
T.Popup {
    id: root

    property T.ComboBox chooser

    readonly property Component entry: ItemDelegate {
        required property int index
        required property var modelData

        width: ListView.view ? ListView.view.width : root.chooser.width
        implicitHeight: Theme.menuRowHeight
        topPadding: 0
        bottomPadding: 0
        text: root.chooser.textOf(modelData)
        font.pixelSize: 14
        font.bold: index === root.chooser.shownIndex
        highlighted: root.chooser.highlightedIndex === index
        hoverEnabled: root.chooser.hoverEnabled
        Material.foreground: index === root.chooser.shownIndex ? Theme.accent : Theme.text
    }

    y: chooser.shownIndex > 0 ? -chooser.shownIndex * Theme.menuRowHeight - topPadding : 0
    width: Math.max(chooser.width, chooser.popupMinimumWidth)
    height: Math.min(contentItem.implicitHeight, chooser.Window.height - topMargin - bottomMargin)
    transformOrigin: Item.Top
    topMargin: 8
    bottomMargin: 8

    Material.theme: chooser.Material.theme
    Material.accent: chooser.Material.accent
    Material.primary: chooser.Material.primary

    // It opens at the entry the owner holds.
    onAboutToShow: chooser.syncIndex()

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
        model: root.chooser.delegateModel
        currentIndex: root.chooser.highlightedIndex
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
