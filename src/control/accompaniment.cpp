#include "accompaniment.h"

#include "midi/midisystem.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace Accompaniment {
namespace {

// Trivially destructible, so a thread still running at exit never sees it
// destroyed.
std::atomic<int> g_running{0};

void report(const char *what)
{
    std::fprintf(stderr, "velloran: accompaniment: %s\n", what);
    std::fflush(stderr);
}

std::unique_ptr<Fuzzy::Engine> makeVelloran(Fuzzy::EngineArgs args)
{
    return MidiSystem::makeEngine(std::move(args));
}

} // namespace

EngineFactory defaultEngineFactory()
{
    return &makeVelloran;
}

std::thread::id start(EngineFactory factory, Fuzzy::EngineArgs args)
{
    ++g_running;
    try {
        // The thread owns the factory and the arguments, and has let go of
        // them and of the engine before it counts itself out.
        std::thread thread = Fuzzy::runEngineThread(
            [factory = std::move(factory), args = std::move(args)]() mutable -> std::unique_ptr<Fuzzy::Engine> {
                if (!factory)
                    return nullptr;
                return factory(std::move(args));
            },
            [](const std::string &why) { report(why.c_str()); }, [] { --g_running; });
        const std::thread::id id = thread.get_id();
        thread.detach();
        return id;
    } catch (...) {
        // No thread could be made: nothing runs.
        --g_running;
        throw;
    }
}

int running()
{
    return g_running.load();
}

bool waitForEnd(std::chrono::milliseconds longest)
{
    const auto deadline = std::chrono::steady_clock::now() + longest;
    while (g_running.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace Accompaniment
