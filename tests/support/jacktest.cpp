#include "jacktest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace JackTest {

Sounding soundingAfter(const std::vector<Message> &messages)
{
    Sounding open;
    for (const Message &m : messages) {
        const std::pair<int, int> key{m.size() > 0 ? m[0] & 0x0f : 0, m.size() > 1 ? m[1] : 0};
        if (isNoteOn(m)) {
            ++open[key];
        } else if (isNoteOff(m)) {
            const auto it = open.find(key);
            if (it != open.end() && --it->second == 0)
                open.erase(it);
        }
    }
    return open;
}

std::string describe(const Sounding &sounding)
{
    std::string text;
    for (const auto &[key, count] : sounding) {
        if (!text.empty())
            text += ", ";
        text += "ch" + std::to_string(key.first + 1) + " note " + std::to_string(key.second) + ": "
            + std::to_string(count);
    }
    return text;
}

std::string describe(const std::vector<Message> &messages)
{
    std::string text;
    for (const Message &m : messages) {
        text += ' ';
        for (unsigned char byte : m) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            text += hex;
        }
    }
    return text;
}

Sink::Sink(const std::string &client, const std::string &port)
    : m_in(client, port, &Sink::onMessage, this)
{
}

std::string Sink::name() const
{
    return m_in.name();
}

std::vector<Message> Sink::messages() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<Arrival> Sink::arrivals() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Arrival> all;
    for (std::size_t i = 0; i < m_messages.size(); ++i)
        all.push_back({m_frames[i], m_messages[i]});
    return all;
}

std::size_t Sink::count() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped + m_messages.size();
}

std::vector<Message> Sink::since(std::size_t mark) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t from = mark > m_dropped ? mark - m_dropped : 0;
    if (from >= m_messages.size())
        return {};
    return std::vector<Message>(m_messages.begin() + std::ptrdiff_t(from), m_messages.end());
}

std::vector<Message> Sink::noteOns() const
{
    std::vector<Message> ons;
    for (const Message &m : messages()) {
        if (isNoteOn(m))
            ons.push_back(m);
    }
    return ons;
}

std::vector<std::uint32_t> Sink::noteOnFrames() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::uint32_t> frames;
    for (std::size_t i = 0; i < m_messages.size(); ++i) {
        if (isNoteOn(m_messages[i]))
            frames.push_back(m_frames[i]);
    }
    return frames;
}

int Sink::noteOnCount(int note) const
{
    int count = 0;
    for (const Message &m : noteOns())
        count += note < 0 || m[1] == note;
    return count;
}

void Sink::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_dropped += m_messages.size();
    m_messages.clear();
    m_frames.clear();
}

void Sink::onMessage(const unsigned char *bytes, std::size_t size, std::uint32_t frame, void *self)
{
    auto *sink = static_cast<Sink *>(self);
    const std::lock_guard<std::mutex> lock(sink->m_mutex);
    sink->m_messages.emplace_back(bytes, bytes + size);
    sink->m_frames.push_back(frame);
}

Player::Player(const std::string &client, const std::string &port)
    : m_out(client, port)
{
}

EngineThread::EngineThread(Fuzzy::EngineArgs args, Fuzzy::SongReader reader)
    : m_flags(args.flags)
{
    m_thread = std::thread([this, args = std::move(args), reader = std::move(reader)]() mutable {
        try {
            {
                const auto engine = std::make_unique<Fuzzy::Velloran>(std::move(args), std::move(reader));
                engine->run();
                m_origin = engine->frameOrigin();
                m_returnedAt = Clock::now();
                m_returned.store(true, std::memory_order_release);
            }
        } catch (const std::exception &e) {
            m_returnedAt = Clock::now();
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_error = e.what();
        }
        m_endedAt = Clock::now();
        m_ended.store(true, std::memory_order_release);
    });
}

EngineThread::~EngineThread()
{
    if (m_thread.joinable()) {
        if (m_flags)
            m_flags->at("stop").store(true);
        m_thread.join();
    }
}

bool EngineThread::join(std::chrono::milliseconds longest)
{
    if (!m_thread.joinable())
        return ended();
    if (!waitFor([this] { return ended(); }, longest))
        return false;
    m_thread.join();
    return true;
}

std::string EngineThread::error() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds longest)
{
    const auto deadline = std::chrono::steady_clock::now() + longest;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string stopAndJoin(Fuzzy::StopFlags &flags, const std::vector<EngineThread *> &engines, const std::string &what,
                        std::chrono::milliseconds longest)
{
    const EngineThread::Clock::time_point stopAt = EngineThread::Clock::now();
    flags.at("stop").store(true);
    std::string problems;
    for (EngineThread *engine : engines) {
        if (!engine->join(longest)) {
            problems += what + ": run() did not return after the stop flag was set. ";
            continue;
        }
        std::printf("%s: run() returned %.2f ms after the stop flag was set; the engine was gone after %.2f ms\n",
                    what.c_str(), msBetween(stopAt, engine->returnedAt()), msBetween(stopAt, engine->endedAt()));
        std::fflush(stdout);
        if (!engine->error().empty())
            problems += what + ": " + engine->error() + ". ";
    }
    return problems;
}

std::string settled(const std::vector<const Sink *> &sinks)
{
    std::string problems;
    std::vector<std::size_t> marks;
    for (const Sink *sink : sinks) {
        marks.push_back(sink->count());
        const Sounding sounding = sink->sounding();
        if (!sounding.empty())
            problems += sink->name() + " left sounding: " + describe(sounding) + ". ";
    }
    // Some twenty cycles of the fixture's server. The sinks are fed on the
    // JACK thread: nothing here needs to run meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (std::size_t k = 0; k < sinks.size(); ++k) {
        const std::vector<Message> late = sinks[k]->since(marks[k]);
        if (!late.empty())
            problems += sinks[k]->name() + " received after the engine was gone:" + describe(late) + ". ";
    }
    return problems;
}

Musician::Musician(Player &player, int velocity, double beatsPerMinute)
    : m_player(player)
    , m_velocity(velocity)
    , m_beat(static_cast<long long>(60e6 / beatsPerMinute))
{
    m_thread = std::thread([this] {
        const unsigned char chord[] = {48, 60, 64};
        // Each beat is queued for its frame of the server's clock a while
        // before it is due, so that the beats keep the server's time however
        // late this thread wakes (by up to that while): a listener hears an
        // even beat on a busy machine too.
        const std::uint32_t rate = m_player.sampleRate();
        const auto beatFrames = static_cast<std::uint32_t>(std::llround(m_beat.count() * 1e-6 * rate));
        const std::int32_t lead = static_cast<std::int32_t>(rate / 5);
        std::uint32_t now = 0;
        while (!m_player.frameTime(now) && !m_stop.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::uint32_t next = now + static_cast<std::uint32_t>(lead);
        std::uint32_t last = now; // the frame of the last message queued
        while (!m_stop.load(std::memory_order_acquire)) {
            m_player.frameTime(now);
            const std::int32_t ahead = static_cast<std::int32_t>(next - now);
            if (ahead > lead) {
                const long long us = (ahead - lead) * 1000000LL / rate;
                std::this_thread::sleep_for(std::chrono::microseconds(std::min(us, 10000LL)));
                continue;
            }
            const auto velocity = static_cast<unsigned char>(std::clamp(m_velocity.load(), 1, 127));
            for (unsigned char pitch : chord)
                m_player.sendAt(next, {0x90, pitch, velocity});
            last = next + beatFrames / 2;
            for (unsigned char pitch : chord)
                m_player.sendAt(last, {0x80, pitch, 0});
            next += beatFrames;
        }
        // Once stopped, what was queued has been played: nothing of the
        // musician's comes after stop(). The guard only keeps a server that
        // stopped its cycles from holding the test.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_player.frameTime(now) && static_cast<std::int32_t>(now - last) < 0
               && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
}

Musician::~Musician()
{
    stop();
}

void Musician::stop()
{
    m_stop.store(true, std::memory_order_release);
    if (m_thread.joinable())
        m_thread.join();
}

Fuzzy::EngineArgs liveArgs(const std::string &in, const std::string &out, std::shared_ptr<Fuzzy::StopFlags> flags)
{
    Fuzzy::EngineArgs args;
    args.mode = "live";
    args.in_port = in;
    args.out_port = out;
    args.flags = std::move(flags);
    return args;
}

FrameFit fitToFrames(const std::vector<Arrival> &arrivals, const std::vector<Fuzzy::DrumEvent> &events,
                     Fuzzy::Velloran::FrameOrigin origin)
{
    const auto meant = [&](const Fuzzy::DrumEvent &event) {
        return origin.frame + static_cast<std::uint32_t>(std::llround(event.seconds * origin.rate));
    };
    FrameFit fit;
    for (const Arrival &arrival : arrivals) {
        long nearest = -1;
        for (const Fuzzy::DrumEvent &event : events) {
            if (Message(event.bytes.begin(), event.bytes.begin() + event.size) != arrival.message)
                continue;
            const long off = std::labs(static_cast<std::int32_t>(arrival.frame - meant(event)));
            if (nearest < 0 || off < nearest)
                nearest = off;
        }
        if (nearest < 0)
            fit.unplayed.push_back(arrival.message);
        fit.furthest = std::max(fit.furthest, nearest);
        fit.noteOns += isNoteOn(arrival.message);
    }
    return fit;
}

} // namespace JackTest
