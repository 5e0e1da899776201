import QtQuick 2.15
import QtQuick.Layouts 1.15

// The stored rules above the rule being edited: what the custom rules panel
// shows once the editor is open.
ColumnLayout {
    id: root

    property var ruleModel

    spacing: 16

    StoredRules {
        id: stored
        objectName: "storedRules"
        ruleModel: root.ruleModel
        Layout.fillWidth: true
        Layout.preferredHeight: 214
        onLoaded: editor.noteEdit()
    }
    RuleEditor {
        id: editor
        objectName: "ruleEditor"
        ruleModel: root.ruleModel
        Layout.fillWidth: true
        Layout.fillHeight: true
    }
}
