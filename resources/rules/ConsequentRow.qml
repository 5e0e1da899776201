import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../widgets"

// The rule's consequent: THEN, the consequent and the term it takes.
RowLayout {
    id: root

    property var metrics
    property string namePrefix

    property var consequents
    property var consequent
    property var terms
    property var term

    signal consequentPicked(int position)
    signal termPicked(int position)
    signal removeClicked()

    spacing: metrics.gap

    Label {
        Layout.preferredWidth: root.metrics.keyword
        text: qsTr("THEN")
        font.pixelSize: 14
        font.bold: true
        font.letterSpacing: 1
        color: Theme.accent
    }
    Chooser {
        objectName: root.namePrefix + "_consequent"
        Layout.preferredWidth: root.metrics.consequent
        readable: true
        choices: root.consequents
        selection: root.consequent
        placeholder: qsTr("Choose…")
        onPicked: root.consequentPicked(position)
    }
    Label {
        Layout.preferredWidth: root.metrics.equals
        text: "="
        horizontalAlignment: Text.AlignHCenter
        font.pixelSize: 16
        font.bold: true
        color: Theme.secondaryText
    }
    Chooser {
        objectName: root.namePrefix + "_term"
        Layout.preferredWidth: root.metrics.consequentTerm
        choices: root.terms
        selection: root.term
        placeholder: qsTr("Choose…")
        emptyText: "\u2014"
        popupMinimumWidth: 200
        onPicked: root.termPicked(position)
    }
    RemoveButton {
        objectName: root.namePrefix + "_remove"
        Layout.preferredWidth: root.metrics.remove
        onClicked: root.removeClicked()
    }
}
