// Starting an accompaniment: a local start through the control surface, up to
// the engine's run() being entered, against starting a bare standard thread.

#include "control/api.h"

#include <benchmark/benchmark.h>


#include <atomic>
#include <thread>

namespace {

// Signals that run() was entered and returns at once.
class EnteringEngine : public Fuzzy::Engine {
public:
    explicit EnteringEngine(std::atomic<bool> *entered)
        : m_entered(entered)
    {
    }
    void run() override { m_entered->store(true, std::memory_order_release); }

private:
    std::atomic<bool> *m_entered;
};

void waitFor(const std::atomic<bool> &flag)
{
    while (!flag.load(std::memory_order_acquire))
        std::this_thread::yield();
}

void BM_Start_Baseline_BareThread(benchmark::State &state)
{
    std::atomic<bool> flag{false};
    for (auto _ : state) {
        flag = false;
        std::thread([&flag] { flag.store(true, std::memory_order_release); }).detach();
        waitFor(flag);
    }
}

void BM_Start_LocalPlay(benchmark::State &state)
{
    static std::atomic<bool> entered{false};
    Api api;
    api.setPlayType({"live", "playback"});
    api.setLocation({"local", "remote"});
    api.setMidiIn({"in"});
    api.setMidiOut({"out"});
    api.setPlayInstrument({"yes", "no"});
    api.setPlayTypeSelection(0);
    api.setLocationSelection(0);
    api.setMidiInSelection(0);
    api.setMidiOutSelection(0);
    api.setPlayInstrumentSelection(1);
    api.setEngineFactory([](Fuzzy::EngineArgs) { return std::make_unique<EnteringEngine>(&entered); });
    for (auto _ : state) {
        entered = false;
        api.play();
        waitFor(entered);
    }
    // Let the last threads finish before the control surface goes away.
    while (Accompaniment::running() > 0)
        std::this_thread::yield();
}

BENCHMARK(BM_Start_Baseline_BareThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Start_LocalPlay)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
