// The entry point of the engine module: the MIDI layer, linked in, for the
// application that loads it on first need.

#include "midi/moduleapi.h"

extern "C" __attribute__((visibility("default"))) const MidiSystem::ModuleTable *velloran_engine_module()
{
    static const MidiSystem::ModuleTable table{MidiSystem::ModuleVersion, &MidiSystem::listPorts,
                                               &MidiSystem::makeEngine};
    return &table;
}
