// The stop flag and the engine under ThreadSanitizer, on the JACK server of
// the test fixture: repeated start and stop, two engines sharing one flag,
// playback that ends by itself, and a stop during the rule check. Plain C++
// (the build has no Qt); returns non-zero on any failure, and
// ThreadSanitizer's own exit status reports a race.

#include "engine/engine.h"
#include "engine/groove.h"
#include "engine/jackmidi.h"
#include "engine/midibackend.h"
#include "engine/velloran.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Fuzzy;
using Clock = std::chrono::steady_clock;

namespace {

int g_failures = 0;

void check(bool ok, const std::string &what)
{
    if (!ok) {
        ++g_failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

class Sink {
public:
    Sink(const std::string &client, const std::string &port)
        : m_in(client, port, &Sink::onMessage, this)
    {
    }
    std::string name() const { return m_in.name(); }

    int noteOns(int note = -1) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        int count = 0;
        for (const auto &m : m_messages)
            count += m.size() == 3 && (m[0] & 0xf0) == 0x90 && m[2] > 0 && (note < 0 || m[1] == note);
        return count;
    }

    // Notes left sounding: note-ons without their note-off, summed over
    // (channel, note). A note-off without its note-on (a note-on the server
    // lost in a late cycle, which this slow build provokes) is harmless and
    // not counted.
    int hanging() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::map<std::pair<int, int>, int> open;
        for (const auto &m : m_messages) {
            if (m.size() != 3)
                continue;
            const int kind = m[0] & 0xf0;
            if (kind == 0x90 && m[2] > 0)
                ++open[{m[0] & 0x0f, m[1]}];
            else if (kind == 0x80 || kind == 0x90)
                --open[{m[0] & 0x0f, m[1]}];
        }
        int total = 0;
        for (const auto &entry : open)
            total += entry.second > 0 ? entry.second : 0;
        return total;
    }

    // The pairs that do not balance, e.g. "ch10 note 42: -1" for a note-off
    // without its note-on.
    std::string describeUnbalanced() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::map<std::pair<int, int>, int> open;
        for (const auto &m : m_messages) {
            if (m.size() != 3)
                continue;
            const int kind = m[0] & 0xf0;
            if (kind == 0x90 && m[2] > 0)
                ++open[{m[0] & 0x0f, m[1]}];
            else if (kind == 0x80 || kind == 0x90)
                --open[{m[0] & 0x0f, m[1]}];
        }
        std::string text;
        for (const auto &[key, count] : open) {
            if (count != 0)
                text += " ch" + std::to_string(key.first + 1) + " note " + std::to_string(key.second) + ": "
                    + std::to_string(count);
        }
        text += "; received:";
        for (const auto &m : m_messages) {
            char hex[16];
            std::snprintf(hex, sizeof hex, " %02x%02x%02x", m[0], m.size() > 1 ? m[1] : 0, m.size() > 2 ? m[2] : 0);
            text += hex;
        }
        return text;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }

private:
    static void onMessage(const unsigned char *bytes, std::size_t size, void *self)
    {
        auto *sink = static_cast<Sink *>(self);
        const std::lock_guard<std::mutex> lock(sink->m_mutex);
        sink->m_messages.emplace_back(bytes, bytes + size);
    }

    mutable std::mutex m_mutex;
    std::vector<std::vector<unsigned char>> m_messages;
    Midi::JackMidiInput m_in; // last: it closes first
};

// An engine on its own thread; records when run() returned and when the
// engine was gone.
class EngineThread {
public:
    explicit EngineThread(EngineArgs args, SongReader reader = defaultSongReader())
    {
        m_thread = std::thread([this, args = std::move(args), reader = std::move(reader)]() mutable {
            try {
                Velloran engine(std::move(args), std::move(reader));
                engine.run();
                m_returnedAt = Clock::now();
            } catch (const std::exception &e) {
                m_returnedAt = Clock::now();
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_error = e.what();
            }
            m_endedAt = Clock::now();
            m_ended = true;
        });
    }
    ~EngineThread()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    void join() { m_thread.join(); }
    bool ended() const { return m_ended; }
    Clock::time_point returnedAt() const { return m_returnedAt; }
    Clock::time_point endedAt() const { return m_endedAt; }
    std::string error() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_error;
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_ended{false};
    Clock::time_point m_returnedAt;
    Clock::time_point m_endedAt;
    mutable std::mutex m_mutex;
    std::string m_error;
};

bool waitFor(const std::function<bool()> &condition, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

EngineArgs liveArgs(const std::string &in, const std::string &out, std::shared_ptr<StopFlags> flags)
{
    EngineArgs args;
    args.mode = "live";
    args.in_port = in;
    args.out_port = out;
    args.flags = std::move(flags);
    return args;
}

constexpr double StopBoundMs = 500.0;

// Notes left sounding fail the run, unless the server reported a late cycle
// (an xrun) meanwhile: a message lost in one is the server's loss. This slow
// build provokes them; the QtTest build checks the notes strictly.
void checkNothingSounding(const Sink &drums, unsigned long xrunsBefore, const std::string &what)
{
    const bool released = waitFor([&] { return drums.hanging() == 0; }, 2000);
    const unsigned long xruns = Midi::jackXruns() - xrunsBefore;
    if (released)
        return;
    if (xruns > 0)
        std::printf("%s: notes left sounding after %lu xrun(s), not judged:%s\n", what.c_str(), xruns,
                    drums.describeUnbalanced().c_str());
    else
        check(false, what + ": notes left sounding:" + drums.describeUnbalanced());
}

void stopAndCheck(StopFlags &flags, std::vector<EngineThread *> engines, const std::string &what)
{
    const Clock::time_point stopAt = Clock::now();
    flags.at("stop") = true;
    for (EngineThread *engine : engines) {
        engine->join();
        const double returned = msBetween(stopAt, engine->returnedAt());
        std::printf("%s: run() returned %.2f ms after the stop flag was set; ports closed after %.2f ms\n",
                    what.c_str(), returned, msBetween(stopAt, engine->endedAt()));
        check(engine->error().empty(), what + ": " + engine->error());
        check(returned < StopBoundMs, what + ": run() returned late");
    }
}

} // namespace

int main()
{
    Midi::enumeratePorts();
    check(Midi::chosenApi() == RtMidi::UNIX_JACK, "the JACK server of the fixture is not the MIDI system");

    Sink drums("stress-drums", "in");
    Midi::JackMidiOutput player("stress-player", "notes");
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
        const unsigned char note[] = {0x90, 60, static_cast<unsigned char>(20 + 15 * cycle)};
        player.send(note, sizeof note);
        stopAndCheck(*flags, {&engine}, "cycle " + std::to_string(cycle) + " after " + std::to_string(lengths[cycle])
                                            + " ms");
        checkNothingSounding(drums, xruns, "cycle " + std::to_string(cycle));
    }

    // Two engines beside each other on one flag.
    for (int cycle = 0; cycle < 3; ++cycle) {
        drums.clear();
        const unsigned long xruns = Midi::jackXruns();
        flags->at("stop") = false;
        EngineThread first(liveArgs(playerName, drums.name(), flags));
        EngineThread second(liveArgs(playerName, drums.name(), flags));
        check(waitFor([&] { return drums.noteOns(Drums::Kick) >= 2 || first.ended() || second.ended(); }, 5000),
              "two engines: no groove");
        stopAndCheck(*flags, {&first, &second}, "two engines, cycle " + std::to_string(cycle));
        checkNothingSounding(drums, xruns, "two engines, cycle " + std::to_string(cycle));
    }

    // Playback of a song handed in through the reader: one bar at 240 beats a
    // minute ends by itself after a second with eight hi-hat steps.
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
        const Clock::time_point start = Clock::now();
        EngineThread engine(std::move(args), [song](const std::string &) { return song; });
        check(waitFor([&] { return engine.ended(); }, 10000), "playback did not end by itself");
        engine.join();
        std::printf("playback of a 1.000 s song: run() returned after %.3f s\n",
                    msBetween(start, engine.returnedAt()) / 1000);
        check(engine.error().empty(), "playback: " + engine.error());
        checkNothingSounding(drums, xruns, "playback");
        check(drums.noteOns(Drums::ClosedHiHat) == 8,
              "playback: " + std::to_string(drums.noteOns(Drums::ClosedHiHat)) + " hi-hat steps, not 8");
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
    if (g_failures)
        std::printf("%d failure(s)\n", g_failures);
    else
        std::printf("all passed\n");
    return g_failures ? 1 : 0;
}
