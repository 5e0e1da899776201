import QtQuick 2.15
import QtQuick.Controls 2.15

// One row of the rule model, shown by its kind (the NameRole): a condition
// line, the consequent line, or a chip for "(", ")" and NOT. Used as the
// delegate of a Repeater over the model, so `model` and `index` are the row's.
//
// Every pick is written back with setData and the row's selection role. When
// the row is first shown its pending selections (the "set" roles, which a load
// fills) are written into its current selections; a load's pending selections
// are cleared 500 ms after the last consequent write, so this happens at once,
// and only here: applying them again later would write the cleared zeros over
// the user's choices.
Item {
    id: root

    property var rowModel
    property var metrics
    property var roles

    readonly property string kind: model.NameRole !== undefined ? String(model.NameRole) : ""
    readonly property string namePrefix: "row" + index

    // The user changed this row (a pick or a removal).
    signal edited()

    implicitWidth: loader.item ? loader.item.implicitWidth : 0
    implicitHeight: metrics.lineHeight
    width: implicitWidth
    height: implicitHeight

    function write(value, role) {
        rowModel.setData(rowModel.index(index, 0), value, role)
    }

    function pick(value, role) {
        write(value, role)
        edited()
    }

    function remove() {
        edited()
        rowModel.removeRow(index)
    }

    function applyPending() {
        var writes = []
        function take(pending, role) {
            if (typeof pending === "number")
                writes.push([pending, role])
        }
        if (kind === "consequent") {
            // The consequent first: its write gives every row the antecedent
            // lists of that consequent.
            take(model.setConsRoleSel, roles.consSel)
            take(model.setTermRoleSel, roles.termSel)
        } else if (kind === "start_condition" || kind === "condition") {
            if (kind === "condition")
                take(model.setAndOrRoleSel, roles.andOrSel)
            take(model.setAnteRoleSel, roles.anteSel)
            take(model.setModifierRoleSel, roles.modifierSel)
            take(model.setTermRoleSel, roles.termSel)
        }
        for (var i = 0; i < writes.length; ++i)
            write(writes[i][0], writes[i][1])
    }

    Component.onCompleted: applyPending()

    Loader {
        id: loader
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: root.kind === "start_condition" || root.kind === "condition" ? conditionRow
                       : root.kind === "consequent" ? consequentRow : chip
    }

    Component {
        id: conditionRow
        ConditionRow {
            metrics: root.metrics
            namePrefix: root.namePrefix
            joined: root.kind === "condition"
            connectives: model.AndOrRole
            connective: model.AndOrRoleSel
            antecedents: model.AnteRole
            antecedent: model.AnteRoleSel
            modifiers: model.ModifierRole
            modifier: model.ModifierRoleSel
            terms: model.AnteTermRole
            term: model.TermRoleSel
            onConnectivePicked: root.pick(position, root.roles.andOrSel)
            onAntecedentPicked: root.pick(position, root.roles.anteSel)
            onModifierPicked: root.pick(position, root.roles.modifierSel)
            onTermPicked: root.pick(position, root.roles.termSel)
            onRemoveClicked: root.remove()
        }
    }

    Component {
        id: consequentRow
        ConsequentRow {
            metrics: root.metrics
            namePrefix: root.namePrefix
            consequents: model.ConsRole
            consequent: model.ConsRoleSel
            terms: model.ConsTermRole
            term: model.TermRoleSel
            onConsequentPicked: root.pick(position, root.roles.consSel)
            onTermPicked: root.pick(position, root.roles.termSel)
            onRemoveClicked: root.remove()
        }
    }

    Component {
        id: chip
        RuleChip {
            objectName: root.namePrefix + "_chip"
            removeButton.objectName: root.namePrefix + "_remove"
            text: root.kind === "open_parentheses" ? "("
                : root.kind === "close_parentheses" ? ")"
                : root.kind === "not" ? qsTr("NOT") : "?"
            onRemoveClicked: root.remove()
        }
    }
}
