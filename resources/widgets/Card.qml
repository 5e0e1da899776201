import QtQuick 2.15
import QtQuick.Layouts 1.15

// A titled surface. Children go into the body, a column under the title;
// `actions` sit at the title's right.
Rectangle {
    id: root

    property string title
    property string subtitle
    property int padding: 16
    default property alias content: body.data
    property alias actions: actionRow.data
    property alias bodySpacing: body.spacing

    color: Theme.card
    radius: 10
    border.width: 1
    border.color: Theme.cardBorder
    implicitWidth: Math.max(header.implicitWidth, body.implicitWidth) + 2 * padding
    implicitHeight: (header.visible ? header.implicitHeight + 14 : 0) + body.implicitHeight + 2 * padding

    RowLayout {
        id: header
        visible: root.title.length > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: root.padding
        spacing: 12

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                text: root.title
                font.pixelSize: 17
                font.bold: true
                color: Theme.text
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                visible: root.subtitle.length > 0
                text: root.subtitle
                font.pixelSize: 12
                color: Theme.secondaryText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        RowLayout {
            id: actionRow
            spacing: 8
        }
    }

    ColumnLayout {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.visible ? header.bottom : parent.top
        anchors.bottom: parent.bottom
        anchors.leftMargin: root.padding
        anchors.rightMargin: root.padding
        anchors.bottomMargin: root.padding
        anchors.topMargin: header.visible ? 14 : root.padding
        spacing: 12
    }
}
