import QtQuick 2.15
import QtQuick.Layouts 1.15

// Where and how the engine plays: location, play type, MIDI file, ports, the
// instrument option, style, the custom rules switch, and Play / Stop.
//
// Every choice is reported to `api` as a position, and only when the user
// makes it. Play is offered only when the choices can start something, so a
// local start never fails silently behind the musician's back.
Card {
    id: root

    readonly property var where: Theme.entry(api.location, api.locationSelection)
    readonly property var mode: Theme.entry(api.playType, api.playTypeSelection)
    readonly property var instrumentOption: Theme.entry(api.playInstrument, api.playInstrumentSelection)
    readonly property bool remote: where === "remote"
    readonly property bool live: mode === "live"
    readonly property bool playback: mode === "playback"
    readonly property bool hasAddress: api.ipText !== undefined && String(api.ipText).trim().length > 0

    // What still keeps Play from starting anything, or "" when it can start.
    readonly property string missing: {
        if (where === undefined)
            return qsTr("Choose where the engine runs")
        if (mode === undefined)
            return qsTr("Choose a play type")
        if (playback && !midiFile.usable)
            return midiFile.fileUrl.length > 0 ? qsTr("The MIDI file's name must end in .mid")
                                               : qsTr("Choose a MIDI file")
        if (remote) {
            if (!hasAddress)
                return qsTr("Enter the server's address")
            if (api.playInstrumentSelection === undefined)
                return qsTr("Choose whether to play an instrument")
            if (api.styleSelection === undefined)
                return qsTr("Choose a style")
            return ""
        }
        if (!portChosen(api.midiOut, api.midiOutSelection))
            return api.midiOut.length > 0 ? qsTr("Choose an output port") : qsTr("No MIDI output port found")
        if (live && !portChosen(api.midiIn, api.midiInSelection))
            return api.midiIn.length > 0 ? qsTr("Choose an input port") : qsTr("No MIDI input port found")
        if (instrumentOption === undefined)
            return qsTr("Choose whether to play an instrument")
        if (instrumentOption === "yes" && !portChosen(api.instrument, api.instrumentSelection))
            return qsTr("Choose an instrument port")
        return ""
    }

    // A local start needs a port position that is set, not -1, and names an
    // entry.
    function portChosen(ports, selection) {
        return selection !== undefined && selection !== -1
                && Theme.resolve(selection, ports ? ports.length : 0) >= 0
    }

    title: qsTr("Accompaniment")
    subtitle: remote ? qsTr("On a server on the network")
            : where === "local" ? qsTr("On this computer") : qsTr("Set up the drums")
    bodySpacing: 9

    // Where and how, side by side: two short choices.
    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        Field {
            label: qsTr("Engine")
            hint: root.where === undefined ? qsTr("not chosen") : ""
            Layout.fillWidth: true
            Layout.preferredWidth: 10
            SegmentedChoice {
                objectName: "locationChoice"
                Layout.fillWidth: true
                choices: api.location
                selection: api.locationSelection
                onPicked: api.setLocationSelection(position)
            }
        }
        Field {
            label: qsTr("Play type")
            hint: root.mode === undefined ? qsTr("not chosen") : ""
            Layout.fillWidth: true
            Layout.preferredWidth: 10
            SegmentedChoice {
                objectName: "playTypeChoice"
                Layout.fillWidth: true
                choices: api.playType
                selection: api.playTypeSelection
                onPicked: api.setPlayTypeSelection(position)
            }
        }
    }

    // The parts that only some choices show are made when they first show.
    OnDemand {
        shown: root.remote
        Layout.fillWidth: true
        source: "AddressField.qml"
    }

    OnDemand {
        id: midiFile
        // The chosen file, once the field exists.
        readonly property string fileUrl: item ? item.file.fileUrl : ""
        readonly property bool usable: item ? item.file.usable : false
        shown: root.playback
        Layout.fillWidth: true
        source: "MidiFileChoice.qml"
    }

    Field {
        label: qsTr("Drums output port")
        Layout.fillWidth: true
        Chooser {
            objectName: "midiOutChooser"
            Layout.fillWidth: true
            choices: api.midiOut
            selection: api.midiOutSelection
            placeholder: qsTr("Choose an output port")
            emptyText: qsTr("No MIDI ports found")
            onPicked: api.setMidiOutSelection(position)
        }
    }

    OnDemand {
        shown: root.live
        Layout.fillWidth: true
        sourceComponent: Field {
            label: qsTr("Input port")
            Chooser {
                objectName: "midiInChooser"
                Layout.fillWidth: true
                choices: api.midiIn
                selection: api.midiInSelection
                placeholder: qsTr("Choose an input port")
                emptyText: qsTr("No MIDI ports found")
                onPicked: api.setMidiInSelection(position)
            }
        }
    }

    Field {
        label: qsTr("Play an instrument too")
        hint: api.playInstrumentSelection === undefined ? qsTr("not chosen") : ""
        Layout.fillWidth: true
        SegmentedChoice {
            objectName: "playInstrumentChoice"
            Layout.fillWidth: true
            choices: api.playInstrument
            selection: api.playInstrumentSelection
            onPicked: api.setPlayInstrumentSelection(position)
        }
    }

    OnDemand {
        shown: root.instrumentOption === "yes"
        Layout.fillWidth: true
        sourceComponent: Field {
            label: qsTr("Instrument port")
            Chooser {
                objectName: "instrumentChooser"
                Layout.fillWidth: true
                choices: api.instrument
                selection: api.instrumentSelection
                placeholder: qsTr("Choose an instrument port")
                emptyText: qsTr("No MIDI ports found")
                onPicked: api.setInstrumentSelection(position)
            }
        }
    }

    Field {
        label: qsTr("Style")
        Layout.fillWidth: true
        Chooser {
            objectName: "styleChooser"
            Layout.fillWidth: true
            choices: api.style
            selection: api.styleSelection
            placeholder: qsTr("Choose a style")
            onPicked: api.setStyleSelection(position)
        }
    }

    ToggleSwitch {
        objectName: "customRulesSwitch"
        Layout.fillWidth: true
        text: qsTr("Use custom rules")
        checked: api.useCustomRules
        onToggled: api.useCustomRules = checked
    }

    Item {
        Layout.fillHeight: true
        Layout.minimumHeight: 0
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Rectangle {
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: root.missing.length === 0 ? Theme.success : Theme.hintText
        }
        Text {
            objectName: "readinessLabel"
            Layout.fillWidth: true
            text: root.missing.length === 0 ? qsTr("Ready to play") : root.missing
            font.pixelSize: 13
            elide: Text.ElideRight
            color: root.missing.length === 0 ? Theme.success : Theme.secondaryText
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        BigButton {
            objectName: "playButton"
            Layout.fillWidth: true
            primary: true
            glyph: "\u25B6"
            text: qsTr("Play")
            enabled: root.missing.length === 0
            onClicked: api.play()
        }
        BigButton {
            objectName: "stopButton"
            Layout.preferredWidth: 124
            glyph: "\u25A0"
            text: qsTr("Stop")
            // Stopping needs to know where the engine runs.
            enabled: api.locationSelection !== undefined
            onClicked: api.stop()
        }
    }
}
