import QtQuick 2.15
import Qt.labs.platform 1.1 as Platform

// The platform's dialog for opening a MIDI file, starting in the music folder.
Platform.FileDialog {
    title: qsTr("Choose a MIDI file")
    fileMode: Platform.FileDialog.OpenFile
    nameFilters: [qsTr("MIDI files (*.mid)")]
    folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.MusicLocation)
}
