import QtQml 2.15

// The rule model's role numbers, for setData and data from the view.
QtObject {
    id: root

    readonly property int andOr: Qt.UserRole + 1001
    readonly property int ante: Qt.UserRole + 1002
    readonly property int modifier: Qt.UserRole + 1003
    readonly property int anteTerm: Qt.UserRole + 1004
    readonly property int andOrSel: Qt.UserRole + 1005
    readonly property int anteSel: Qt.UserRole + 1006
    readonly property int modifierSel: Qt.UserRole + 1007
    readonly property int termSel: Qt.UserRole + 1008
    readonly property int name: Qt.UserRole + 1009
    readonly property int cons: Qt.UserRole + 1010
    readonly property int consTerm: Qt.UserRole + 1011
    readonly property int consSel: Qt.UserRole + 1012
    readonly property int pendingAnteSel: Qt.UserRole + 1013
    readonly property int pendingTermSel: Qt.UserRole + 1014
    readonly property int pendingModifierSel: Qt.UserRole + 1015
    readonly property int pendingAndOrSel: Qt.UserRole + 1016
    readonly property int pendingConsSel: Qt.UserRole + 1017
}
