import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../widgets"

// One condition of the rule on one line: the connective (for every condition
// after the first), the antecedent, IS or NOT, and the term. Reports what the
// user picks; shows what the row holds.
RowLayout {
    id: root

    property var metrics
    // Prefix of the choosers' object names, e.g. "row2".
    property string namePrefix
    // The first condition has no connective.
    property bool joined: true

    property var connectives
    property var connective
    property var antecedents
    property var antecedent
    property var modifiers
    property var modifier
    property var terms
    property var term

    signal connectivePicked(int position)
    signal antecedentPicked(int position)
    signal modifierPicked(int position)
    signal termPicked(int position)
    signal removeClicked()

    spacing: metrics.gap

    Chooser {
        objectName: root.namePrefix + "_connective"
        visible: root.joined
        Layout.preferredWidth: root.metrics.connective
        choices: root.connectives
        selection: root.connective
        placeholder: qsTr("and/or")
        onPicked: root.connectivePicked(position)
    }
    Chooser {
        objectName: root.namePrefix + "_antecedent"
        Layout.preferredWidth: root.metrics.antecedent
        readable: true
        choices: root.antecedents
        selection: root.antecedent
        placeholder: qsTr("Choose…")
        popupMinimumWidth: 240
        onPicked: root.antecedentPicked(position)
    }
    Chooser {
        objectName: root.namePrefix + "_modifier"
        Layout.preferredWidth: root.metrics.modifier
        choices: root.modifiers
        selection: root.modifier
        placeholder: qsTr("is?")
        onPicked: root.modifierPicked(position)
    }
    Chooser {
        objectName: root.namePrefix + "_term"
        Layout.preferredWidth: root.metrics.term
        choices: root.terms
        selection: root.term
        placeholder: qsTr("Choose…")
        emptyText: "\u2014"
        popupMinimumWidth: 190
        onPicked: root.termPicked(position)
    }
    RemoveButton {
        objectName: root.namePrefix + "_remove"
        Layout.preferredWidth: root.metrics.remove
        onClicked: root.removeClicked()
    }
}
