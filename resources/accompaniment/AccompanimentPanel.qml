import QtQuick 2.15
import QtQuick.Layouts 1.15
import Velloran 1.0
import "../widgets"

// Where and how the engine plays: location, play type, MIDI file, ports, the
// live tempo, the instrument option, style, the custom rules switch, and
// Play / Stop.
//
// Every choice is reported to `api` as a position, and only when the user
// makes it. Play is offered only when the control surface says the choices can
// start something (api.startProblem), so a local start never fails silently
// behind the musician's back.
Card {
    id: root

    readonly property var where: Positions.entry(api.location, api.locationSelection)
    readonly property var mode: Positions.entry(api.playType, api.playTypeSelection)
    readonly property var instrumentOption: Positions.entry(api.playInstrument, api.playInstrumentSelection)
    readonly property bool remote: where === "remote"
    readonly property bool live: mode === "live"
    readonly property bool playback: mode === "playback"
    readonly property bool ready: api.startProblem.length === 0

    title: qsTr("Accompaniment")
    subtitle: remote ? qsTr("On a server on the network")
            : where === "local" ? qsTr("On this computer") : qsTr("Set up the drums")
    bodySpacing: 8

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

    // Live: the input port, the tempo and whether the drums follow it.
    OnDemand {
        shown: root.live
        Layout.fillWidth: true
        source: "TempoControl.qml"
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
            color: root.ready ? Theme.success : Theme.hintText
        }
        Text {
            objectName: "readinessLabel"
            Layout.fillWidth: true
            text: root.ready ? qsTr("Ready to play") : api.startProblem
            font.pixelSize: 12
            elide: Text.ElideRight
            color: root.ready ? Theme.success : Theme.secondaryText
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
            enabled: root.ready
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
