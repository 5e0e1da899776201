#pragma once

// Where the control surface reaches the MIDI layer: the port lists and the
// engine a local start runs. The MIDI layer (RtMidi, JACK, ALSA, the engine
// that plays on them, drumstick for MIDI files) is needed only to list ports
// and to play, so the application loads it from its engine module on first
// need (src/midi/loaded.cpp), and not at all on a machine without a MIDI
// system; the tests and tools have it linked in (src/midi/linked.cpp).
// Exactly one of the two is linked into a program.

#include "engine/engine.h"
#include "midi/portlists.h"

#include <memory>

namespace MidiSystem {

// The names of the ports present, from one enumeration (which also chooses
// the MIDI system the engines then use).
Midi::PortLists listPorts();

// The engine a local start runs, on the accompaniment thread. Throws when no
// engine can be had.
std::unique_ptr<Fuzzy::Engine> makeEngine(Fuzzy::EngineArgs args);

} // namespace MidiSystem
