import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Qt.labs.platform 1.1 as Platform

// The MIDI file for playback: shows the chosen file's name and hands its
// "file:///" URL to the control surface. Uses the platform's file dialog, and
// a browser of its own where the platform has none.
AbstractButton {
    id: root

    // The URL last handed to the control surface, or "".
    property string fileUrl: ""
    readonly property string fileName: {
        var name = fileUrl.substring(fileUrl.lastIndexOf("/") + 1)
        try {
            return decodeURIComponent(name)
        } catch (e) {
            return name
        }
    }
    // The engine opens only files whose name ends in ".mid", as written.
    readonly property bool usable: fileUrl.length > 0 && fileUrl.endsWith(".mid")

    function accept(url) {
        fileUrl = String(url)
        api.set_MidiFile(fileUrl)
    }

    // Whether the platform showed its dialog; once it could not, the
    // window's own browser is used straight away.
    property bool nativeDialog: true

    function choose() {
        if (nativeDialog) {
            dialog.open()
            if (dialog.visible)
                return
            nativeDialog = false
        }
        browser.active = true
        browser.item.open()
    }

    implicitHeight: Theme.controlHeight
    implicitWidth: 240
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    onClicked: choose()

    ToolTip.visible: hovered && fileUrl.length > 0
    ToolTip.delay: 600
    ToolTip.text: fileUrl

    background: Rectangle {
        radius: Theme.radius
        color: root.hovered ? Theme.fieldHover : Theme.field
        border.width: 1
        border.color: root.activeFocus || root.down ? Theme.accent : Theme.fieldBorder
    }

    contentItem: RowLayout {
        spacing: 8
        Label {
            Layout.leftMargin: 12
            text: "\u266A"
            font.pixelSize: 16
            color: root.fileUrl.length > 0 ? Theme.accent : Theme.hintText
        }
        Label {
            Layout.fillWidth: true
            text: root.fileUrl.length > 0 ? root.fileName : qsTr("Choose a MIDI file")
            elide: Text.ElideMiddle
            font.pixelSize: 14
            font.italic: root.fileUrl.length === 0
            color: root.fileUrl.length > 0 ? Theme.text : Theme.secondaryText
        }
        Label {
            Layout.rightMargin: 12
            text: qsTr("Browse").toUpperCase()
            font.pixelSize: 12
            color: Theme.accent
        }
    }

    Platform.FileDialog {
        id: dialog
        title: qsTr("Choose a MIDI file")
        fileMode: Platform.FileDialog.OpenFile
        nameFilters: [qsTr("MIDI files (*.mid)")]
        folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.MusicLocation)
        onAccepted: root.accept(file)
    }

    Loader {
        id: browser
        active: false
        sourceComponent: FileBrowser {
            startFolder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
            onChosen: root.accept(fileUrl)
            onClosed: browser.active = false
        }
    }
}
