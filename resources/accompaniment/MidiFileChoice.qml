import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../widgets"

// The MIDI file for playback under its caption.
Field {
    property alias file: field

    label: qsTr("MIDI file")

    MidiFileField {
        id: field
        objectName: "midiFileField"
        Layout.fillWidth: true
    }
}
