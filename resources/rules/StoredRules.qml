import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Velloran 1.0
import "../widgets"

// The rules in the store, each in words as the editor's rows read, with the
// stored text under it in monospace, shown from the rule model's stored-rule
// list. Choosing one sets the model's
// rulesListSelection; Load and Delete act on the chosen one. A store that
// cannot be read says so here until a read succeeds.
Card {
    id: root

    property var ruleModel

    readonly property var storedRules: ruleModel ? ruleModel.storedRules : null
    readonly property int count: list.count
    // The row the view chose, or -1 (the list model decides which).
    readonly property int chosen: storedRules ? storedRules.chosenRow : -1
    readonly property bool hasChoice: chosen >= 0
    readonly property int editing: ruleModel ? Positions.resolve(ruleModel.editingRule, count) : -1
    readonly property string readProblem: storedRules ? storedRules.readProblem : ""

    // One stored rule's line, and the height that shows `rows` of them (the
    // list's well asks for no height of its own).
    readonly property int rowHeight: 44
    function heightFor(rows) {
        return implicitHeight + rows * rowHeight + 2 * list.anchors.margins
    }

    // Texts are shown elided; laying out all of a very long one (a store can
    // hold a line of megabytes) would stall the window, so no label gets
    // more than a screen's width of it.
    readonly property int shownLength: 1000
    function shown(text) {
        return text.length > shownLength ? text.slice(0, shownLength) + "\u2026" : text
    }

    signal loaded()

    function choose(position) {
        ruleModel.rulesListSelection = position
    }

    function load() {
        if (!hasChoice)
            return
        ruleModel.load_rule()
        loaded()
    }

    function remove() {
        if (!hasChoice)
            return
        ruleModel.delete_rule()
        // The position now names the next rule; nothing is chosen any more.
        ruleModel.rulesListSelection = -1
    }

    title: qsTr("Stored rules")
    subtitle: readProblem.length > 0 ? readProblem
            : count === 0 ? qsTr("None yet")
            : count === 1 ? qsTr("1 rule in custom_rules.txt")
            : qsTr("%1 rules in custom_rules.txt").arg(count)
    bodySpacing: 8

    actions: [
        ActionButton {
            objectName: "loadRuleButton"
            text: qsTr("Load")
            glyph: "\u2193"
            enabled: root.hasChoice
            ToolTip.text: qsTr("Edit the chosen rule below")
            onClicked: root.load()
        },
        ActionButton {
            objectName: "deleteRuleButton"
            text: qsTr("Delete")
            danger: true
            enabled: root.hasChoice
            ToolTip.text: qsTr("Remove the chosen rule from the store")
            onClicked: confirm.open()
        }
    ]

    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        color: Theme.well
        radius: Theme.radius

        ListView {
            id: list
            objectName: "storedRulesList"
            anchors.fill: parent
            anchors.margins: 4
            clip: true
            model: root.storedRules
            // The chosen rule is lit by its delegate; a current item would make
            // the list scroll by itself.
            currentIndex: -1
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            delegate: ItemDelegate {
                id: line
                required property int index
                required property string ruleText
                required property string ruleWords
                required property bool readable
                required property string problem

                readonly property bool empty: ruleText.length === 0

                objectName: "storedRule_" + index
                width: list.width
                implicitHeight: root.rowHeight
                topPadding: 0
                bottomPadding: 0
                leftPadding: 10
                rightPadding: 10
                highlighted: index === root.chosen
                onClicked: root.choose(index)
                onDoubleClicked: {
                    root.choose(index)
                    root.load()
                }
                ToolTip.visible: hovered && (wordsLabel.truncated || textLabel.truncated || !readable)
                ToolTip.delay: 600
                ToolTip.text: line.readable ? root.shown(line.ruleWords) + "\n" + root.shown(line.ruleText)
                                            : qsTr("The engine cannot read this rule: %1").arg(root.shown(line.problem))

                background: Rectangle {
                    radius: 4
                    color: line.highlighted ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.18)
                         : line.hovered ? Theme.fieldHover : "transparent"
                }
                contentItem: Row {
                    spacing: 10
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: line.availableWidth - (badge.visible ? badge.width + parent.spacing : 0)
                        spacing: 2
                        // The rule in words; a text the engine cannot read is
                        // marked instead.
                        Label {
                            id: wordsLabel
                            objectName: "ruleWords"
                            width: parent.width
                            text: line.empty ? qsTr("(empty line)")
                                : line.readable ? root.shown(line.ruleWords)
                                : "\u26A0  " + qsTr("Not readable by the engine")
                            elide: Text.ElideRight
                            font.pixelSize: 14
                            color: !line.readable ? Theme.warning : line.highlighted ? Theme.text : Theme.secondaryText
                        }
                        // What the store holds.
                        Label {
                            id: textLabel
                            objectName: "ruleText"
                            visible: !line.empty
                            width: parent.width
                            text: root.shown(line.ruleText)
                            elide: Text.ElideRight
                            font.family: Theme.monoFamily
                            font.pixelSize: 11
                            color: Theme.hintText
                        }
                    }
                    Rectangle {
                        id: badge
                        visible: line.index === root.editing
                        anchors.verticalCenter: parent.verticalCenter
                        width: badgeText.implicitWidth + 14
                        height: 20
                        radius: 10
                        color: Theme.accent
                        Label {
                            id: badgeText
                            anchors.centerIn: parent
                            text: qsTr("editing")
                            font.pixelSize: 11
                            font.bold: true
                            color: Theme.accentText
                        }
                    }
                }
            }
        }

        Label {
            anchors.centerIn: parent
            visible: list.count === 0 && root.readProblem.length === 0
            text: qsTr("No stored rules yet. Compose one below and save it.")
            color: Theme.hintText
        }

        // The store could not be read: why, and a way to look again.
        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, implicitWidth)
            visible: list.count === 0 && root.readProblem.length > 0
            spacing: 10
            Label {
                objectName: "storedRulesProblem"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "\u26A0  " + root.readProblem
                elide: Text.ElideMiddle
                font.pixelSize: 14
                color: Theme.warning
            }
            ActionButton {
                objectName: "rereadRulesButton"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Try again")
                onClicked: root.ruleModel.read_rules()
            }
        }
    }

    Dialog {
        id: confirm
        objectName: "deleteConfirm"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(560, parent ? parent.width - 48 : 560)
        modal: true
        title: qsTr("Delete this stored rule?")
        padding: 20
        topPadding: 4

        header: Label {
            text: confirm.title
            padding: 20
            bottomPadding: 8
            font.pixelSize: 17
            font.bold: true
            color: Theme.text
        }

        Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.55)
        }

        background: Rectangle {
            color: Theme.card
            radius: 10
            border.width: 1
            border.color: Theme.cardBorder
        }

        contentItem: ColumnLayout {
            spacing: 16
            Label {
                Layout.fillWidth: true
                text: root.storedRules && root.chosen >= 0 ? root.shown(root.storedRules.textAt(root.chosen)) : ""
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 8
                elide: Text.ElideRight
                font.family: Theme.monoFamily
                font.pixelSize: 12
                color: Theme.text
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item { Layout.fillWidth: true }
                ActionButton {
                    objectName: "keepRuleButton"
                    text: qsTr("Keep it")
                    onClicked: confirm.close()
                }
                ActionButton {
                    objectName: "confirmDeleteButton"
                    text: qsTr("Delete")
                    danger: true
                    onClicked: {
                        confirm.close()
                        root.remove()
                    }
                }
            }
        }
    }
}
