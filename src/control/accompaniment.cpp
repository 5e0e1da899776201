#include "accompaniment.h"

#include "midi/midisystem.h"

#include <atomic>
#include <cstdio>
#include <exception>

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

namespace {

// The body of an accompaniment thread. Everything it owns (the factory, the
// arguments, the engine) lives in the inner scope and is gone before the
// thread counts itself out, so that once running() reads 0 no accompaniment
// code is left to run.
void accompany(EngineFactory &&factoryIn, Fuzzy::EngineArgs &&argsIn)
{
    {
        EngineFactory factory = std::move(factoryIn);
        Fuzzy::EngineArgs args = std::move(argsIn);
        try {
            std::unique_ptr<Fuzzy::Engine> engine = factory ? factory(std::move(args)) : nullptr;
            if (!engine)
                report("no accompaniment engine is available");
            else
                engine->run();
        } catch (const std::exception &e) {
            report(e.what());
        } catch (...) {
            report("the engine failed with an unknown error");
        }
    }
    --g_running;
}

} // namespace

std::thread::id start(EngineFactory factory, Fuzzy::EngineArgs args)
{
    ++g_running;
    try {
        std::thread thread([factory = std::move(factory), args = std::move(args)]() mutable {
            accompany(std::move(factory), std::move(args));
        });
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
