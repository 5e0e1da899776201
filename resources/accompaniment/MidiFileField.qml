import QtQuick 2.15
import QtQuick.Templates 2.15 as T
import QtQuick.Layouts 1.15
import "../widgets"

// The MIDI file for playback: shows the chosen file's name and hands its
// "file:///" URL to the control surface. Uses the platform's file dialog, and
// a browser of its own where the platform has none; both are made when first
// asked for.
T.AbstractButton {
    id: root

    // The URL last handed to the control surface ("file:///" and the path as
    // it stands), or "".
    property string fileUrl: ""
    readonly property string fileName: fileUrl.substring(fileUrl.lastIndexOf("/") + 1)

    function accept(url) {
        // A URL's text keeps "#", "?" and "%" escaped; the control surface
        // takes "file:///" followed by the path itself.
        var text = String(url)
        try {
            text = decodeURIComponent(text)
        } catch (e) {
        }
        fileUrl = text
        api.set_MidiFile(fileUrl)
    }

    // Whether the platform showed its dialog; once it could not, the
    // window's own browser is used straight away.
    property bool nativeDialog: true

    // While no file is chosen, the chooser opens on the demo songs that lie
    // beside the view; once one is, where the chooser itself would.
    readonly property url demoFolder: Qt.resolvedUrl("../demo")

    function choose() {
        if (nativeDialog) {
            dialog.active = true
            if (fileUrl.length === 0)
                dialog.item.folder = demoFolder
            dialog.item.open()
            if (dialog.item.visible)
                return
            nativeDialog = false
        }
        browser.active = true
        if (fileUrl.length === 0)
            browser.item.startFolder = demoFolder
        browser.item.open()
    }

    implicitHeight: Theme.controlHeight
    implicitWidth: 240
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    onClicked: choose()

    // Attached through the template type, so that the style's tip is loaded
    // only when a tip first shows.
    T.ToolTip.visible: hovered && fileUrl.length > 0
    T.ToolTip.delay: 600
    T.ToolTip.text: fileUrl

    background: Rectangle {
        radius: Theme.radius
        color: root.hovered ? Theme.fieldHover : Theme.field
        border.width: 1
        border.color: root.activeFocus || root.down ? Theme.accent : Theme.fieldBorder
    }

    contentItem: RowLayout {
        spacing: 8
        Text {
            Layout.leftMargin: 12
            text: "\u266A"
            font.pixelSize: 16
            color: root.fileUrl.length > 0 ? Theme.accent : Theme.hintText
        }
        Text {
            Layout.fillWidth: true
            text: root.fileUrl.length > 0 ? root.fileName : qsTr("Choose a MIDI file")
            elide: Text.ElideMiddle
            font.pixelSize: 14
            color: root.fileUrl.length > 0 ? Theme.text : Theme.secondaryText
        }
        Text {
            Layout.rightMargin: 12
            text: qsTr("Browse").toUpperCase()
            font.pixelSize: 12
            color: Theme.accent
        }
    }

    Loader {
        id: dialog
        active: false
        source: "MidiFileDialog.qml"
    }
    Connections {
        target: dialog.item
        function onAccepted() { root.accept(dialog.item.file) }
    }

    Loader {
        id: browser
        active: false
        source: "FileBrowser.qml"
    }
    Connections {
        target: browser.item
        function onChosen(fileUrl) { root.accept(fileUrl) }
        function onClosed() { browser.active = false }
    }
}
