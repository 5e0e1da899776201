import QtQuick 2.15
import QtQuick.Controls 2.15
import "../widgets"

// The stored rules above the rule being edited: what the custom rules panel
// shows once the editor is open. The two share the height; the divider
// between them moves it from one to the other, from one stored rule to the
// least the editor needs.
SplitView {
    id: root

    property var ruleModel
    // Stored rules shown before the divider is moved: the half line says
    // that there are more, and the editor keeps four lines of rows.
    property real storedRows: 3.5

    orientation: Qt.Vertical
    // Stacked on a narrow window, the panel takes this height.
    implicitHeight: stored.SplitView.preferredHeight + handleHeight + editor.implicitHeight
    readonly property int handleHeight: 16

    handle: Item {
        objectName: "rulesDivider"
        implicitHeight: root.handleHeight
        Rectangle {
            anchors.centerIn: parent
            width: 48
            height: 4
            radius: 2
            color: parent.SplitHandle.pressed ? Theme.accent
                 : parent.SplitHandle.hovered ? Theme.secondaryText : Theme.cardBorder
        }
    }

    StoredRules {
        id: stored
        objectName: "storedRules"
        ruleModel: root.ruleModel
        SplitView.preferredHeight: heightFor(root.storedRows)
        SplitView.minimumHeight: heightFor(1)
        // The editor's least height can grow under a divider moved down (a
        // warning, a preview on two lines): the list gives it back.
        SplitView.maximumHeight: Math.max(heightFor(1), root.height - root.handleHeight - editor.minimumHeight)
        onLoaded: editor.noteEdit()
    }
    RuleEditor {
        id: editor
        objectName: "ruleEditor"
        ruleModel: root.ruleModel
        SplitView.fillHeight: true
        SplitView.minimumHeight: minimumHeight
    }
}
