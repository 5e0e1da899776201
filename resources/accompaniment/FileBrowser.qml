import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import Qt.labs.folderlistmodel 2.15
import Qt.labs.platform 1.1 as Platform
import "../widgets"

// A small in-window browser for MIDI files, for platforms without a native
// file dialog. Lists folders and "*.mid" files; choosing a file emits its URL.
Popup {
    id: root
    objectName: "fileBrowser"

    property url startFolder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
    signal chosen(url fileUrl)

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 48 : 560)
    height: Math.min(480, parent ? parent.height - 48 : 480)
    modal: true
    focus: true
    padding: 16

    FolderListModel {
        id: folder
        folder: root.startFolder
        nameFilters: ["*.mid"]
        showDirsFirst: true
        showDotAndDotDot: false
        showHidden: false
        caseSensitive: true
    }

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.55)
    }

    background: Rectangle {
        color: Theme.card
        radius: 8
        border.width: 1
        border.color: Theme.cardBorder
    }

    contentItem: ColumnLayout {
        spacing: 10

        Label {
            text: qsTr("Choose a MIDI file")
            font.pixelSize: 17
            font.bold: true
            color: Theme.text
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ToolButton {
                objectName: "folderUpButton"
                text: "\u2191"
                font.pixelSize: 16
                enabled: String(folder.parentFolder).length > 0
                onClicked: folder.folder = folder.parentFolder
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Up one folder")
            }
            Label {
                Layout.fillWidth: true
                text: decodeURIComponent(String(folder.folder).replace(/^file:\/\//, ""))
                elide: Text.ElideLeft
                color: Theme.secondaryText
                font.family: Theme.monoFamily
                font.pixelSize: 12
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Theme.well
            radius: Theme.radius

            ListView {
                id: list
                objectName: "fileBrowserList"
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                model: folder
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                delegate: ItemDelegate {
                    required property string fileName
                    required property bool fileIsDir
                    required property url fileURL

                    objectName: "fileEntry_" + fileName
                    width: list.width
                    implicitHeight: Theme.menuRowHeight
                    text: (fileIsDir ? "\u25B8  " : "\u266A  ") + fileName
                    font.pixelSize: 14
                    onClicked: {
                        if (fileIsDir) {
                            folder.folder = fileURL
                        } else {
                            root.chosen(fileURL)
                            root.close()
                        }
                    }
                }
            }

            Label {
                anchors.centerIn: parent
                visible: list.count === 0
                text: qsTr("No folders or MIDI files here")
                color: Theme.hintText
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "fileBrowserCancel"
                text: qsTr("Cancel")
                onClicked: root.close()
            }
        }
    }
}
