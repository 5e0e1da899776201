import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

ApplicationWindow {
    id: root
    width: 1280
    height: 800
    visible: true
    title: qsTr("Velloran")
    Material.theme: Material.Dark
    Material.accent: Material.Teal

    Label {
        anchors.centerIn: parent
        text: qsTr("Velloran")
    }
}
