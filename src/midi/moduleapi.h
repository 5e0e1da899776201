#pragma once

// What the engine module (libvelloran-engine.so) offers the application that
// loads it: the MIDI layer linked in, behind one C entry point.

#include "midi/midisystem.h"

namespace MidiSystem {

struct ModuleTable {
    int version;
    Midi::PortLists (*listPorts)();
    std::unique_ptr<Fuzzy::Engine> (*makeEngine)(Fuzzy::EngineArgs args);
};

constexpr int ModuleVersion = 1;
constexpr const char *ModuleFile = "libvelloran-engine.so";
constexpr const char *ModuleEntry = "velloran_engine_module";

} // namespace MidiSystem

extern "C" {
using VelloranEngineModuleEntry = const MidiSystem::ModuleTable *(*)();
}
