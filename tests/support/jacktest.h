#pragma once

// Fixtures for the tests that run an engine on the JACK server of the test
// fixture: ports of the test's own (a sink that records what the engine
// plays, a player that stands for a musician) and an engine on a thread of
// its own. Plain C++ (no Qt), so that the ThreadSanitizer build uses them too.
//
// What the JACK layer guarantees and the tests build on: a closing output
// port waits until everything sent through it has been delivered, so once an
// engine has been destroyed nothing it sent is still on its way. (A note-on
// sent in the last cycle before run() returned may still arrive after run()
// has returned; nothing may arrive after the engine is gone.)

#include "engine/accompanist.h"
#include "engine/engine.h"
#include "midi/songfile.h"
#include "midi/jackmidi.h"
#include "midi/portengine.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace JackTest {

using Message = std::vector<unsigned char>;

inline bool isNoteOn(const Message &m)
{
    return m.size() == 3 && (m[0] & 0xf0) == 0x90 && m[2] > 0;
}

inline bool isNoteOff(const Message &m)
{
    return m.size() == 3 && ((m[0] & 0xf0) == 0x80 || ((m[0] & 0xf0) == 0x90 && m[2] == 0));
}

// (channel 0-15, note) -> how many note-ons of it have had no note-off.
using Sounding = std::map<std::pair<int, int>, int>;

// The notes `messages` leave sounding, taken in order: a note-off ends one
// sounding note of its channel and number; a note-off with none sounding (its
// note-on lost, or never sent) is harmless and ends nothing.
Sounding soundingAfter(const std::vector<Message> &messages);

// "ch10 note 42: 1, ..." (channels counted from 1), empty when none sound.
std::string describe(const Sounding &sounding);

// Messages as hex, " 992a64 892a00 ...".
std::string describe(const std::vector<Message> &messages);

// A message and the frame of the server's clock it arrived on.
struct Arrival {
    std::uint32_t frame = 0;
    Message message;
};

// A port of the test's own on the JACK server that records every message
// arriving at it, in the order of arrival. Made with the engine's JACK layer,
// which closes ports safely.
class Sink {
public:
    Sink(const std::string &client, const std::string &port);
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    std::string name() const;
    // The ports playing into it.
    std::vector<std::string> connections() const { return m_in.connections(); }

    // Everything received, in arrival order.
    std::vector<Message> messages() const;
    // The same with the frames they arrived on.
    std::vector<Arrival> arrivals() const;
    // How many messages have arrived so far: a mark to look back from.
    std::size_t count() const;
    // The messages that arrived after `mark` (an earlier count()).
    std::vector<Message> since(std::size_t mark) const;

    std::vector<Message> noteOns() const;
    // The frame of the server's clock each note-on arrived on, in arrival
    // order.
    std::vector<std::uint32_t> noteOnFrames() const;
    // The note-ons received, or those of one note number.
    int noteOnCount(int note = -1) const;
    Sounding sounding() const { return soundingAfter(messages()); }

    // Forgets what was received.
    void clear();

private:
    static void onMessage(const unsigned char *bytes, std::size_t size, std::uint32_t frame, void *self);

    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::vector<std::uint32_t> m_frames; // beside m_messages
    std::size_t m_dropped = 0; // forgotten by clear(), so that marks stay valid
    Midi::JackMidiInput m_in; // last: it closes first, before the record goes
};

// A port the test plays into, standing for a musician.
class Player {
public:
    Player(const std::string &client, const std::string &port);
    std::string name() const { return m_out.name(); }
    // The frames a second of the server's clock.
    std::uint32_t sampleRate() const { return m_out.sampleRate(); }
    // The ports it plays into.
    std::vector<std::string> connections() const { return m_out.connections(); }
    bool send(const Message &message) { return m_out.send(message.data(), message.size()); }
    // The server's frame clock now (false before the player's first cycle),
    // and a message queued for `frame` of it.
    bool frameTime(std::uint32_t &frame) const { return m_out.frameTime(frame); }
    bool sendAt(std::uint32_t frame, const Message &message)
    {
        return m_out.sendAt(frame, message.data(), message.size());
    }
    // Also plays into `destination` (a sink that hears what the engine hears).
    bool connectTo(const std::string &destination) { return m_out.connectTo(destination); }

private:
    Midi::JackMidiOutput m_out;
};

// A musician playing into a player on a thread of their own: a chord (C3,
// C4, E4) on every beat at 120 beats a minute (or `beatsPerMinute`) of the
// server's clock, each held for an eighth, at a velocity that can change,
// until stopped (or destroyed). A live engine accompanies only while
// somebody plays.
class Musician {
public:
    explicit Musician(Player &player, int velocity = 90, double beatsPerMinute = 120);
    ~Musician();
    Musician(const Musician &) = delete;
    Musician &operator=(const Musician &) = delete;

    void setVelocity(int velocity) { m_velocity.store(velocity, std::memory_order_relaxed); }
    // Stops playing (every note released); waits for the thread.
    void stop();

private:
    Player &m_player;
    std::atomic<int> m_velocity;
    std::chrono::microseconds m_beat;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// An engine made and run on a thread of its own, the way an accompaniment
// runs one. Records whether run() returned, the error it or the engine's
// construction failed with, and when run() returned and the engine was gone
// (for a test to print; no test bounds them).
class EngineThread {
public:
    using Clock = std::chrono::steady_clock;

    // The engine of this build with `args`, its playback files read by
    // `reader`. The stop flag of `args.flags` is set by the destructor, so
    // that a test that failed half-way cannot wait for ever in the join.
    explicit EngineThread(Fuzzy::EngineArgs args, Fuzzy::SongReader reader = Fuzzy::defaultSongReader());
    ~EngineThread();
    EngineThread(const EngineThread &) = delete;
    EngineThread &operator=(const EngineThread &) = delete;

    // run() has returned (without an error).
    bool returned() const { return m_returned.load(std::memory_order_acquire); }
    // The engine is gone (destroyed, its ports closed) or could not be made:
    // the thread has nothing left to do.
    bool ended() const { return m_ended.load(std::memory_order_acquire); }

    // Waits until the thread has ended, at most `longest` (a guard against a
    // hang, not a bound on the engine), then joins it; false when it had not
    // ended by then.
    bool join(std::chrono::milliseconds longest = std::chrono::seconds(30));

    // After join(): the construction's or run()'s error, empty when none.
    std::string error() const;
    // After join(): where the engine's time began on the server's clock.
    Fuzzy::Velloran::FrameOrigin frameOrigin() const { return m_origin; }
    // After join(): when run() returned (or the error came) and when the
    // engine was gone.
    Clock::time_point returnedAt() const { return m_returnedAt; }
    Clock::time_point endedAt() const { return m_endedAt; }

private:
    std::shared_ptr<Fuzzy::StopFlags> m_flags;
    std::atomic<bool> m_returned{false};
    std::atomic<bool> m_ended{false};
    Clock::time_point m_returnedAt;
    Clock::time_point m_endedAt;
    Fuzzy::Velloran::FrameOrigin m_origin;
    mutable std::mutex m_mutex;
    std::string m_error;
    std::thread m_thread; // last: started once everything it writes exists
};

// Milliseconds from `from` to `to`.
inline double msBetween(EngineThread::Clock::time_point from, EngineThread::Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Polls `condition` every few milliseconds until it holds or `longest` has
// passed; whether it holds.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds longest);

// Sets the stop flag and joins the engines, each within `longest` (a guard
// against an engine that never returns, not a bound on it); prints how long
// each took to return and to be gone, for the log. What went wrong, each
// problem led by `what`, or an empty string.
std::string stopAndJoin(Fuzzy::StopFlags &flags, const std::vector<EngineThread *> &engines, const std::string &what,
                        std::chrono::milliseconds longest = std::chrono::seconds(30));

// Once every engine playing to them is gone: what the sinks show that should
// not be there, or an empty string. Nothing may still sound (each note-off
// was delivered before its port closed), and nothing may arrive afterwards.
// Waits some twenty cycles of the fixture's server for late messages.
std::string settled(const std::vector<const Sink *> &sinks);

// Arguments for a live engine playing to `out` and listening on `in`.
Fuzzy::EngineArgs liveArgs(const std::string &in, const std::string &out, std::shared_ptr<Fuzzy::StopFlags> flags);

// Messages that arrived against the events an engine meant them for, on the
// server's clock from the engine's frame origin: each arrival is matched to
// the event of the same bytes meant nearest to its frame.
struct FrameFit {
    long furthest = 0;             // frames between an arrival and its event, at most
    std::vector<Message> unplayed; // arrivals no event has the bytes of
    std::size_t noteOns = 0;       // note-ons among the arrivals
};
FrameFit fitToFrames(const std::vector<Arrival> &arrivals, const std::vector<Fuzzy::DrumEvent> &events,
                     Fuzzy::Velloran::FrameOrigin origin);

} // namespace JackTest
