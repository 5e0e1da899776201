import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import "../widgets"

// Live play: the input port, and beside it the tempo the drums start at (a
// field with small steps, and Tap to set it from the musician's last four
// taps); under them whether the drums then follow the musician's tempo.
// Compact, so that the fullest set-up still fits the panel.
ColumnLayout {
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        Field {
            label: qsTr("Input port")
            Layout.fillWidth: true
            Layout.preferredWidth: 10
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
        Field {
            label: qsTr("Tempo")
            Layout.fillWidth: true
            Layout.preferredWidth: 10
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                SpinBox {
                    id: tempo
                    objectName: "tempoField"
                    Layout.fillWidth: true
                    implicitHeight: Theme.controlHeight
                    leftPadding: 22
                    rightPadding: 22
                    from: 40
                    to: 240
                    stepSize: 1
                    editable: true
                    value: api.tempo
                    onValueModified: api.tempo = value
                    down.indicator: Text {
                        x: 0
                        height: tempo.height
                        width: 22
                        text: "\u2212"
                        font.pixelSize: 16
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: tempo.value > tempo.from ? Theme.text : Theme.hintText
                    }
                    up.indicator: Text {
                        x: tempo.width - width
                        height: tempo.height
                        width: 22
                        text: "+"
                        font.pixelSize: 16
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: tempo.value < tempo.to ? Theme.text : Theme.hintText
                    }
                }
                ActionButton {
                    objectName: "tapButton"
                    implicitHeight: Theme.controlHeight
                    text: qsTr("Tap")
                    onClicked: api.tap_tempo()
                }
            }
        }
    }

    ToggleSwitch {
        objectName: "followTempoSwitch"
        Layout.fillWidth: true
        topPadding: 6
        bottomPadding: 0
        text: qsTr("Follow my tempo")
        checked: api.followTempo
        onToggled: api.followTempo = checked
    }
}
