#pragma once

// Choice of the MIDI system and enumeration of its ports. The choice is made
// once, when the port lists are filled at start-up, and kept for the life of
// the process: an engine must open the ports by the names it was given through
// the same API those names came from.

#include <RtMidi.h>

#include <memory>
#include <string>
#include <vector>

namespace Midi {

struct PortLists {
    std::vector<std::string> outputs;
    std::vector<std::string> inputs;
    // Empty when a MIDI system was found; otherwise one line saying why the
    // lists are empty.
    std::string problem;
};

// Tries every API RtMidi was built with, in RtMidi's own order, each inside its
// own try/catch (RtMidi's default constructor lets the ALSA error escape before
// JACK is tried). Takes the first API that has ports, else the first that
// initialises, and remembers it as the chosen API.
PortLists enumeratePorts();

// The API chosen by the last enumeratePorts(); RtMidi::UNSPECIFIED before.
RtMidi::Api chosenApi();

// Makes RtMidi objects on the chosen API with the error callback installed at
// once, so that warnings never reach RtMidi's own printing. Both throw
// RtMidiError when the API cannot be initialised.
std::unique_ptr<RtMidiOut> makeOutput(const std::string &clientName);
std::unique_ptr<RtMidiIn> makeInput(const std::string &clientName);

// Index of the port named `name` on `midi`, or -1.
int findPort(RtMidi &midi, const std::string &name);

// Keeps the ALSA and JACK libraries' own diagnostics off the error stream.
void silenceNativeChatter();

} // namespace Midi
