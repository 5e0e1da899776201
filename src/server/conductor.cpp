#include "conductor.h"
#include "log.h"

#include "midi/portengine.h"

#include <memory>
#include <utility>

namespace Server {

Conductor::~Conductor()
{
    stop();
}

bool Conductor::start(Fuzzy::EngineArgs args)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    stopLocked();
    if (m_closed)
        return false;
    auto flags = Fuzzy::makeStopFlags();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    args.flags = flags;
    const std::string mode = args.mode;
    m_thread = Fuzzy::runEngineThread(
        [args = std::move(args)]() mutable { return std::make_unique<Fuzzy::Velloran>(std::move(args)); },
        [](const std::string &why) { writeLine("engine: " + why); },
        [ended] { ended->store(true, std::memory_order_release); });
    m_flags = std::move(flags);
    m_ended = std::move(ended);
    m_mode = mode;
    return true;
}

std::string Conductor::close()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    return stopLocked();
}

std::string Conductor::stop()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return stopLocked();
}

std::string Conductor::stopLocked()
{
    if (!m_thread.joinable())
        return std::string();
    m_flags->at("stop").store(true, std::memory_order_release);
    const bool wasRunning = !m_ended->load(std::memory_order_acquire);
    m_thread.join();
    std::string mode = wasRunning ? m_mode : std::string();
    m_flags.reset();
    m_ended.reset();
    m_mode.clear();
    return mode;
}

} // namespace Server
