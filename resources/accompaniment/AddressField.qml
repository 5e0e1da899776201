import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../widgets"

// The remote server's address, typed as "address" or "address:port"; every
// edit goes to the control surface's ipText.
Field {
    label: qsTr("Server address")

    TextField {
        id: address
        objectName: "addressField"
        Layout.fillWidth: true
        implicitHeight: Theme.controlHeight
        topPadding: 0
        bottomPadding: 0
        leftPadding: 12
        rightPadding: 12
        verticalAlignment: TextInput.AlignVCenter
        font.family: Theme.monoFamily
        font.pixelSize: 14
        color: Theme.text
        placeholderText: qsTr("address or address:port")
        placeholderTextColor: Theme.hintText
        selectByMouse: true
        text: api.ipText !== undefined ? api.ipText : ""
        onTextEdited: api.ipText = text
        background: Rectangle {
            radius: Theme.radius
            color: Theme.field
            border.width: 1
            border.color: address.activeFocus ? Theme.accent : Theme.fieldBorder
        }
    }
}
