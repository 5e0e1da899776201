#pragma once

// The local accompaniment: one standard thread per start, which constructs the
// engine and runs it (Fuzzy::runEngineThread, as the server's does). The
// thread is detached and never joined; it owns its arguments and shares only
// the stop flag with the GUI thread.

#include "engine/engine.h"
#include "rules/customrules.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace Accompaniment {

// The seam through which the control surface obtains its engine: the real one
// in the application, a recording one in tests. Called on the accompaniment
// thread; it may throw, or return nullptr when no engine can be had.
using EngineFactory = std::function<std::unique_ptr<Fuzzy::Engine>(Fuzzy::EngineArgs)>;

// Makes the real engine, Fuzzy::Velloran, through the MIDI layer
// (midisystem.h).
EngineFactory defaultEngineFactory();

// Starts an accompaniment thread that obtains an engine from `factory`,
// constructs it with `args` and runs it. Failures inside the thread go to the
// error stream; nobody else is told. Returns the thread's id.
std::thread::id start(EngineFactory factory, Fuzzy::EngineArgs args);

// How many accompaniment threads have not yet finished. A thread counts itself
// out only when everything it owns is gone, so at 0 no accompaniment code is
// left to run.
int running();

// Waits, sleeping in small steps, until no accompaniment thread is left or
// `longest` has passed; true when none is left.
bool waitForEnd(std::chrono::milliseconds longest);

} // namespace Accompaniment
