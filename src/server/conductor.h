#pragma once

// The server's one accompaniment at a time: the engine (Fuzzy::Velloran)
// runs on a thread of its own (Fuzzy::runEngineThread, as in the window's
// local accompaniment, but joined when it is stopped), with a stop flag of
// its own. Starts and stops come from the HTTP threads, any
// number at once; they are taken one after another.

#include "engine/engine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Server {

class Conductor {
public:
    Conductor() = default;
    ~Conductor(); // stops what runs
    Conductor(const Conductor &) = delete;
    Conductor &operator=(const Conductor &) = delete;

    // Stops what runs (see stop()), then starts an engine with `args`, whose
    // stop flag it replaces with one of its own. False, with nothing
    // started, after close(). Throws std::system_error when no thread can be
    // started; then nothing runs.
    bool start(Fuzzy::EngineArgs args);

    // Stops what runs, and refuses every start from now on (the server is
    // ending). Returns what stop() does.
    std::string close();

    // Sets the running engine's stop flag and waits until its run() has
    // returned and the engine is gone, which closes its ports once their
    // note-offs are delivered. Returns the mode of the accompaniment it
    // stopped, or "" when none was running (a playback that ended by itself
    // included).
    std::string stop();

private:
    std::string stopLocked();

    std::mutex m_mutex;
    std::thread m_thread;
    std::shared_ptr<Fuzzy::StopFlags> m_flags;
    std::shared_ptr<std::atomic<bool>> m_ended;
    std::string m_mode;
    bool m_closed = false;
};

} // namespace Server
