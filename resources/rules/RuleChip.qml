import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../widgets"

// A parenthesis or a stand-alone NOT in the rule: a compact chip with its own
// remove cross.
Rectangle {
    id: root

    property string text
    property alias removeButton: remove
    signal removeClicked()

    implicitHeight: 32
    implicitWidth: row.implicitWidth + 14
    radius: 16
    color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.13)
    border.width: 1
    border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.45)

    RowLayout {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: parent.left
        anchors.leftMargin: 12
        spacing: 2
        Label {
            text: root.text
            font.pixelSize: 14
            font.bold: true
            font.family: Theme.monoFamily
            color: Theme.accent
        }
        RemoveButton {
            id: remove
            implicitWidth: 24
            implicitHeight: 24
            onClicked: root.removeClicked()
        }
    }
}
