import QtQuick 2.15
import QtQuick.Layouts 1.15

// The custom rules: an invitation until the editor is opened, then the stored
// rules above the rule being edited. Follows the control surface's rule model,
// which each "New rule" replaces.
Item {
    id: root

    readonly property var ruleModel: api.ruleModel !== undefined ? api.ruleModel : null

    // A fresh model holds no list yet: read the store before offering it.
    onRuleModelChanged: {
        if (ruleModel)
            ruleModel.read_rules()
    }

    // Stacked on a narrow window: room for the editor once it is open.
    implicitHeight: workspace.item ? workspace.item.implicitHeight : 320

    Card {
        id: invitation
        objectName: "rulesInvitation"
        anchors.fill: parent
        visible: !root.ruleModel

        Item { Layout.fillHeight: true }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Custom rules")
            font.pixelSize: 24
            font.bold: true
            color: Theme.text
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 460
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Tell the engine what to play in your own words: "
                       + "IF Mode IS Play AND Bar IS 8th THEN Pattern = Fill-1. "
                       + "Stored rules go to the engine when \u201cUse custom rules\u201d is on.")
            font.pixelSize: 14
            lineHeight: 1.25
            color: Theme.secondaryText
        }
        ActionButton {
            objectName: "openEditorButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            implicitHeight: 44
            implicitWidth: 220
            primary: true
            text: qsTr("Open the rule editor")
            onClicked: api.add_rule()
        }
        Item { Layout.fillHeight: true }
    }

    // Made the first time the editor opens, by URL, so that neither the
    // editor nor the stored list is loaded or built before it is wanted.
    Loader {
        id: workspace
        anchors.fill: parent
        active: !!root.ruleModel
        source: "RuleWorkspace.qml"
        onLoaded: item.ruleModel = Qt.binding(function() { return root.ruleModel })
    }
}
