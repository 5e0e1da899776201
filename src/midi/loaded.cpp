// The MIDI layer of the application, loaded from the engine module the first
// time it is needed: when the ports are listed on a machine that may have a
// MIDI system, or when a local accompaniment starts. A machine without one
// never loads it. The module is looked for next to the executable and in the
// build folder (the executable's run path).

#include "control/midisystem.h"
#include "engine/midiprobe.h"
#include "midi/moduleapi.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace MidiSystem {
namespace {

// Trivially destructible, like every static a late accompaniment thread may
// touch; the module stays loaded until the process ends.
std::once_flag g_loading;
const ModuleTable *g_table = nullptr;
const char *g_failure = nullptr;

const ModuleTable &module()
{
    std::call_once(g_loading, [] {
        void *handle = dlopen(ModuleFile, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            g_failure = strdup(dlerror());
            return;
        }
        const auto entry = reinterpret_cast<VelloranEngineModuleEntry>(dlsym(handle, ModuleEntry));
        const ModuleTable *table = entry ? entry() : nullptr;
        if (!table || table->version != ModuleVersion) {
            g_failure = "it is not the module this program was built with";
            return;
        }
        g_table = table;
    });
    if (!g_table)
        throw std::runtime_error(std::string("the engine module ") + ModuleFile + " cannot be loaded: "
                                 + (g_failure ? g_failure : "unknown error"));
    return *g_table;
}

} // namespace

Ports listPorts()
{
    std::string whyNot;
    if (!Midi::systemMayBePresent(whyNot))
        return {{}, {}, "no MIDI system is available (" + whyNot + "); the port lists are empty"};
    try {
        return module().listPorts();
    } catch (const std::exception &e) {
        return {{}, {}, e.what()};
    }
}

std::unique_ptr<Fuzzy::Engine> makeEngine(Fuzzy::EngineArgs args)
{
    return module().makeEngine(std::move(args));
}

} // namespace MidiSystem
