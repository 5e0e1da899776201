// The stop flag and the engine under ThreadSanitizer, on the JACK server of
// the test fixture: repeated start and stop, two engines sharing one flag,
// playback that ends by itself, and a stop during the rule check. Plain C++
// (the build has no Qt); returns non-zero on any failure, and
// ThreadSanitizer's own exit status reports a race.

#include "engine/engine.h"
#include "engine/styles.h"
#include "midi/midibackend.h"
#include "jacktest.h"
#include "plaincheck.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Fuzzy;
using PlainCheck::check;
using JackTest::EngineThread;
using JackTest::liveArgs;
using JackTest::Sink;

namespace {

// Once the engines playing to `drums` are gone: nothing may still sound and
// nothing may arrive afterwards. Either fails the run, unless the server
// reported a late cycle (an xrun) meanwhile: a message lost in one is the
// server's loss. This slow build provokes them; the QtTest build checks the
// notes strictly.
void checkSettled(const Sink &drums, unsigned long xrunsBefore, const std::string &what)
{
    const std::string problems = JackTest::settled({&drums});
    if (problems.empty())
        return;
    const std::string found = problems + "Received:" + JackTest::describe(drums.messages());
    const unsigned long xruns = Midi::jackXruns() - xrunsBefore;
    if (xruns > 0)
        std::printf("%s: after %lu xrun(s), not judged: %s\n", what.c_str(), xruns, found.c_str());
    else
        check(false, what + ": " + found);
}

// Sets the stop flag and joins the engines. The join's time-out, longer than
// elsewhere for this slow build, only guards against an engine that never
// returns; how long run() took is printed.
void stopAndCheck(StopFlags &flags, const std::vector<EngineThread *> &engines, const std::string &what)
{
    const std::string problems = JackTest::stopAndJoin(flags, engines, what, std::chrono::seconds(60));
    check(problems.empty(), problems);
}

} // namespace

int main()
{
    Midi::enumeratePorts();
    check(Midi::chosenApi() == RtMidi::UNIX_JACK, "the JACK server of the fixture is not the MIDI system");

    Sink drums("stress-drums", "in");
    JackTest::Player player("stress-player", "notes");
    const std::string playerName = player.name();

    // One flag for the whole run, cleared before every start as the control
    // surface does.
    const auto flags = makeStopFlags();

    // Start and stop, after runs of different lengths (0: the flag comes
    // while the engine is still opening its ports).
    const int lengths[] = {0, 5, 40, 120, 300, 1, 80};
    for (int cycle = 0; cycle < int(sizeof lengths / sizeof *lengths); ++cycle) {
        drums.clear();
        const unsigned long xruns = Midi::jackXruns();
        flags->at("stop") = false;
        EngineThread engine(liveArgs(playerName, drums.name(), flags));
        std::this_thread::sleep_for(std::chrono::milliseconds(lengths[cycle]));
        // A musician playing while the engine starts and stops.
        player.send({0x90, 60, static_cast<unsigned char>(20 + 15 * cycle)});
        stopAndCheck(*flags, {&engine}, "cycle " + std::to_string(cycle) + " after " + std::to_string(lengths[cycle])
                                            + " ms");
        checkSettled(drums, xruns, "cycle " + std::to_string(cycle));
    }

    // Two engines beside each other on one flag.
    for (int cycle = 0; cycle < 3; ++cycle) {
        drums.clear();
        const unsigned long xruns = Midi::jackXruns();
        flags->at("stop") = false;
        EngineThread first(liveArgs(playerName, drums.name(), flags));
        EngineThread second(liveArgs(playerName, drums.name(), flags));
        JackTest::Musician musician(player);
        check(JackTest::waitFor([&] { return drums.noteOnCount(Drum::Kick) >= 2 || first.ended() || second.ended(); },
                                std::chrono::seconds(30)),
              "two engines: no drums");
        stopAndCheck(*flags, {&first, &second}, "two engines, cycle " + std::to_string(cycle));
        checkSettled(drums, xruns, "two engines, cycle " + std::to_string(cycle));
    }

    // Playback of a song handed in through the reader: one bar at 240 beats a
    // minute ends by itself, after the drums' ending, with drums played.
    {
        drums.clear();
        const unsigned long xruns = Midi::jackXruns();
        flags->at("stop") = false;
        Song song;
        song.division = 96;
        song.tempos = {{0, 250000}};
        song.events = {{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}};
        song.endTick = 384;
        EngineArgs args;
        args.mode = "playback";
        args.file = "/in/memory.mid";
        args.out_port = drums.name();
        args.flags = flags;
        const EngineThread::Clock::time_point start = EngineThread::Clock::now();
        EngineThread engine(std::move(args), [song](const std::string &) { return song; });
        // Nothing sets the stop flag: the time-out only guards against a
        // playback that never ends.
        const bool ended = engine.join(std::chrono::seconds(60));
        check(ended, "playback did not end by itself");
        if (ended) {
            std::printf("playback of a 1.000 s song: run() returned after %.3f s\n",
                        JackTest::msBetween(start, engine.returnedAt()) / 1000);
            check(engine.error().empty(), "playback: " + engine.error());
            checkSettled(drums, xruns, "playback");
            check(drums.noteOnCount() >= 4, "playback: " + std::to_string(drums.noteOnCount()) + " drum notes");
        }
    }

    // A stop while a large set of custom rules is being checked.
    {
        flags->at("stop") = false;
        EngineArgs args = liveArgs(playerName, drums.name(), flags);
        std::vector<std::string> texts(200000, "Mode['Play'] & (Bar['8th'] |Bar['16th'] ) ,Pattern['Fill-1']");
        args.custom_rules = RuleGroups{{"Pattern", std::move(texts)}};
        EngineThread engine(std::move(args));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stopAndCheck(*flags, {&engine}, "stop during the rule check");
    }

    std::printf("the server reported %lu xrun(s) in all\n", Midi::jackXruns());
    if (PlainCheck::failures())
        std::printf("%d failure(s)\n", PlainCheck::failures());
    else
        std::printf("all passed\n");
    return PlainCheck::exitCode();
}
