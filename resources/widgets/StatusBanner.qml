import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import QtQuick.Layouts 1.15

// One status line for failed operations: names what failed and why, stays
// until a later operation succeeds, then fades away. Its content is made when
// the first failure shows.
Rectangle {
    id: root

    // The failing operation's name as the control surface gives it, and its
    // message.
    property string operation
    property string message
    readonly property bool showing: opacity > 0

    // How an operation reads to a musician.
    function describe(name) {
        var names = {
            "play": qsTr("Play"),
            "stop": qsTr("Stop"),
            "add_rule": qsTr("New rule"),
            "add_condition": qsTr("Add condition"),
            "add_open_parentheses": qsTr("Add \"(\""),
            "add_open_parentheses_before": qsTr("Add \"(\" before"),
            "add_close_parentheses": qsTr("Add \")\""),
            "add_not": qsTr("Add NOT"),
            "add_not_before": qsTr("Add NOT before"),
            "save_rule": qsTr("Save rule"),
            "load_rule": qsTr("Load rule"),
            "delete_rule": qsTr("Delete rule"),
            "read_rules": qsTr("Stored rules"),
            "removeRow": qsTr("Remove"),
            "reset": qsTr("Clear rule")
        }
        return names[name] !== undefined ? names[name] : Theme.label(name)
    }

    function fail(name, text) {
        fade.stop()
        operation = name
        message = text
        content.active = true
        opacity = 1
    }

    function settle() {
        if (opacity > 0 && !fade.running)
            fade.start()
    }

    opacity: 0
    visible: opacity > 0
    implicitHeight: 36
    implicitWidth: content.implicitWidth + 28
    radius: 18
    color: Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.16)
    border.width: 1
    border.color: Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.55)

    NumberAnimation {
        id: fade
        target: root
        property: "opacity"
        to: 0
        duration: 900
        easing.type: Easing.InQuad
    }

    Connections {
        target: api.operationLog
        function onFailed(operation, message) { root.fail(operation, message) }
        function onSucceeded(operation) { root.settle() }
    }

    Loader {
        id: content
        anchors.fill: parent
        active: false
        sourceComponent: Item {
            implicitWidth: row.implicitWidth

            RowLayout {
                id: row
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 8

                Text {
                    text: "\u26A0"
                    font.pixelSize: 14
                    color: Theme.error
                }
                Text {
                    objectName: "statusOperation"
                    text: root.describe(root.operation)
                    font.pixelSize: 14
                    font.bold: true
                    color: Theme.error
                }
                Text {
                    objectName: "statusMessage"
                    Layout.fillWidth: true
                    text: root.message
                    font.pixelSize: 14
                    color: Theme.text
                    elide: Text.ElideRight
                }
            }

            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.NoButton
                T.ToolTip.visible: containsMouse && root.showing
                T.ToolTip.delay: 500
                T.ToolTip.text: root.describe(root.operation) + ": " + root.message
            }
        }
    }
}
