// The MIDI layer linked in: the port lists and the engine straight from the
// engine library. The tests, tools and the engine module use this one.

#include "midi/midisystem.h"
#include "midi/midibackend.h"
#include "midi/portengine.h"

namespace MidiSystem {

Midi::PortLists listPorts()
{
    return Midi::enumeratePorts();
}

std::unique_ptr<Fuzzy::Engine> makeEngine(Fuzzy::EngineArgs args)
{
    return std::make_unique<Fuzzy::Velloran>(std::move(args));
}

} // namespace MidiSystem
