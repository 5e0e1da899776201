import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "accompaniment"
import "rules"
import "widgets"

// The Velloran window: the accompaniment set-up on the left, the custom rules
// on the right (one above the other on a narrow window), and a status line in
// the header for operations that failed.
ApplicationWindow {
    id: root

    readonly property bool narrow: width < 960

    width: 1280
    height: 800
    minimumWidth: 420
    minimumHeight: 480
    visible: true
    title: qsTr("Velloran")
    color: Theme.window

    Material.theme: Material.Dark
    Material.accent: Theme.accent
    Material.primary: Theme.header
    Material.background: Theme.card
    Material.foreground: Theme.text

    // A plain bar in the header colour: the style's tool bar would only add
    // an elevation effect, which this flat bar does not use.
    header: Rectangle {
        implicitHeight: 52
        color: Theme.header

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 16
            spacing: 12

            Text {
                text: qsTr("Velloran")
                font.pixelSize: 22
                font.bold: true
                font.letterSpacing: 1
                color: Theme.accent
            }
            Text {
                visible: !root.narrow
                text: qsTr("fuzzy drum accompaniment")
                font.pixelSize: 12
                color: Theme.secondaryText
                Layout.alignment: Qt.AlignBaseline
            }
            Item { Layout.fillWidth: true }
            StatusBanner {
                objectName: "statusBanner"
                Layout.maximumWidth: root.width * 0.62
            }
        }
    }

    // The window's own background is not part of its content item; this one is,
    // so pictures of the content show the window as it looks.
    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    // Only a stacked (narrow) window scrolls; its scroll bar is made (and its
    // type loaded) the first time the window is narrow.
    onNarrowChanged: showScrollBar()
    Component.onCompleted: showScrollBar()

    function showScrollBar() {
        if (narrow && !page.ScrollBar.vertical)
            page.ScrollBar.vertical = Qt.createComponent("widgets/PageScrollBar.qml").createObject(page, {
                shown: Qt.binding(function() { return root.narrow })
            })
    }

    Flickable {
        id: page
        anchors.fill: parent
        contentWidth: width
        contentHeight: root.narrow ? panes.height + 32 : height
        interactive: root.narrow
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        GridLayout {
            id: panes
            x: 16
            y: 16
            width: page.width - 32
            // Stacked, the layout takes the height its panels ask for, and the
            // page scrolls.
            height: root.narrow ? implicitHeight : page.height - 32
            columns: root.narrow ? 1 : 2
            columnSpacing: 16
            rowSpacing: 16

            AccompanimentPanel {
                objectName: "accompanimentPanel"
                Layout.preferredWidth: root.narrow ? -1 : 340
                Layout.fillWidth: root.narrow
                Layout.fillHeight: !root.narrow
                Layout.alignment: Qt.AlignTop
            }
            RulesPanel {
                objectName: "rulesPanel"
                Layout.fillWidth: true
                Layout.fillHeight: !root.narrow
                Layout.preferredHeight: root.narrow ? implicitHeight : -1
            }
        }
    }
}
