// Stands in for main.qml when the start-up is measured: creates the real
// window from velloran_main.qml (a copy of main.qml) and quits on its first
// frame.
import QtQuick 2.15

QtObject {
    id: root
    property var window: null

    Component.onCompleted: {
        const component = Qt.createComponent("velloran_main.qml")
        root.window = component.createObject(null)
        root.window.frameSwapped.connect(() => Qt.exit(0))
    }
}
