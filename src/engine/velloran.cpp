#include "velloran.h"

#include "engine/groove.h"
#include "engine/messagering.h"
#include "engine/midibackend.h"
#include "engine/notetracker.h"
#include "engine/rulecheck.h"
#include "engine/schedule.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace Fuzzy {
namespace {

using Clock = std::chrono::steady_clock;

// The longest the engine sleeps between two looks at the stop flag.
constexpr std::chrono::milliseconds Tick{5};
// How many rule texts are checked between two looks at the stop flag.
constexpr int RulesBetweenLooks = 256;
// A longer song is a broken file rather than music; it is not scheduled.
constexpr double LongestSong = 4 * 3600.0;
const char *const ClientName = "Velloran";

void writeError(const std::string &message)
{
    // One write per line, so that two engines never mix their lines.
    const std::string line = "velloran: engine: " + message + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sleeps until `seconds` after `start`, but never longer than one tick.
void waitUntil(Clock::time_point start, double seconds)
{
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto now = Clock::now();
    if (until > now)
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, Tick));
}

bool isNoteOn(const MidiBytes &m)
{
    return m.size() >= 3 && (m[0] & 0xf0) == 0x90 && m[2] > 0;
}

bool isChannelMessage(const MidiBytes &m)
{
    return !m.empty() && m[0] >= 0x80 && m[0] < 0xf0;
}

// What arrives at the input port. The MIDI system hands it over on a thread
// of its own; the engine's thread takes it out between steps. Beyond the
// ring's size between two looks, messages are dropped.
class Inbox {
public:
    static void receive(const unsigned char *bytes, std::size_t size, void *inbox)
    {
        static_cast<Inbox *>(inbox)->m_ring.push(bytes, size);
    }

    std::vector<MidiBytes> take()
    {
        std::vector<MidiBytes> taken;
        Midi::ShortMessage message;
        while (m_ring.pop(message))
            taken.emplace_back(message.bytes, message.bytes + message.size);
        return taken;
    }

private:
    Midi::MessageRing<4096> m_ring;
};

// Closing a port takes some milliseconds (a JACK output first waits until
// what it was sent has been delivered); the ports close side by side so that
// the engine's end does not take the sum. Everything handed over is closed
// when the Closer goes.
class Closer {
public:
    Closer() = default;
    Closer(const Closer &) = delete;
    Closer &operator=(const Closer &) = delete;
    ~Closer()
    {
        for (std::thread &thread : m_threads)
            thread.join();
    }

    template<typename Handle>
    void close(std::unique_ptr<Handle> port)
    {
        if (!port)
            return;
        try {
            m_threads.emplace_back([port = std::move(port)]() mutable { port.reset(); });
        } catch (const std::system_error &) {
            // No thread to spare: the port was closed here, with the lambda.
        }
    }

private:
    std::vector<std::thread> m_threads;
};

// The engine's output ports, each with the notes it has left sounding.
class Outputs {
public:
    Outputs(std::unique_ptr<Midi::Output> drums, std::unique_ptr<Midi::Output> instrument)
        : m_drums(std::move(drums))
        , m_instrument(std::move(instrument))
    {
    }

    ~Outputs() { releaseAll(); }

    bool hasInstrument() const { return m_instrument != nullptr; }
    void setInstrument(std::unique_ptr<Midi::Output> instrument) { m_instrument = std::move(instrument); }

    void send(Port port, const MidiBytes &message)
    {
        Midi::Output *out = port == Port::Drums ? m_drums.get() : m_instrument.get();
        if (!out)
            return;
        (port == Port::Drums ? m_drumNotes : m_instrumentNotes).sent(message);
        out->send(message);
    }

    // A note-off for every note still sounding, on both ports.
    void releaseAll()
    {
        for (Port port : {Port::Drums, Port::Instrument}) {
            const NoteTracker &notes = port == Port::Drums ? m_drumNotes : m_instrumentNotes;
            for (const MidiBytes &off : notes.releases())
                send(port, off);
        }
    }

    // Releases every note and closes both ports.
    void closeWith(Closer &closer)
    {
        releaseAll();
        closer.close(std::move(m_drums));
        closer.close(std::move(m_instrument));
    }

private:
    std::unique_ptr<Midi::Output> m_drums;
    std::unique_ptr<Midi::Output> m_instrument;
    NoteTracker m_drumNotes;
    NoteTracker m_instrumentNotes;
};

} // namespace

struct Velloran::Ports {
    Inbox inbox; // declared first: it outlives the input port that fills it
    std::unique_ptr<Outputs> out;
    std::unique_ptr<Midi::Input> in;
};

Velloran::Velloran(EngineArgs args, SongReader reader)
    : m_args(std::move(args))
    , m_reader(std::move(reader))
{
    if (!m_args.flags || m_args.flags->count("stop") == 0)
        throw std::invalid_argument("the engine was given no stop flag");
    m_stop = &m_args.flags->at("stop");
    if (m_args.mode == "live") {
        if (!m_args.in_port)
            throw std::invalid_argument("a live accompaniment needs an input port");
    } else if (m_args.mode == "playback") {
        if (!m_args.file)
            throw std::invalid_argument("a playback needs a MIDI file");
        if (!m_reader)
            throw std::invalid_argument("a playback needs a MIDI file reader");
    } else {
        throw std::invalid_argument("\"" + m_args.mode + "\" is no play type (\"live\" or \"playback\")");
    }
}

Velloran::~Velloran()
{
    if (!m_ports)
        return;
    Closer closer;
    closer.close(std::move(m_ports->in));
    if (m_ports->out)
        m_ports->out->closeWith(closer);
}

bool Velloran::withInstrument() const
{
    return m_args.instrument_port && m_args.play_instrument == std::string("yes");
}

bool Velloran::reportUnreadableRules() const
{
    if (!m_args.custom_rules)
        return true;
    int checked = 0;
    for (const auto &[consequent, texts] : *m_args.custom_rules) {
        for (const std::string &text : texts) {
            if (++checked % RulesBetweenLooks == 0 && stopped())
                return false;
            if (const std::optional<std::string> reason = ruleProblem(consequent, text))
                writeError("cannot read the custom rule \"" + text + "\": " + *reason);
        }
    }
    return true;
}

void Velloran::run()
{
    if (!reportUnreadableRules() || stopped())
        return;
    if (m_args.mode == "live")
        runLive();
    else
        runPlayback();
}

bool Velloran::openOutputs()
{
    // Opening a port takes some milliseconds: the flag is looked at between.
    // What is open belongs to m_ports at once, so that a stop here leaves the
    // closing to the destructor instead of making run() wait for it.
    m_ports->out = std::make_unique<Outputs>(
        Midi::openOutput("MIDI output port", ClientName, m_args.out_port, "drums"), nullptr);
    if (stopped())
        return false;
    if (withInstrument()) {
        m_ports->out->setInstrument(
            Midi::openOutput("instrument port", ClientName, *m_args.instrument_port, "instrument"));
        if (stopped())
            return false;
    }
    return true;
}

void Velloran::runLive()
{
    m_ports = std::make_unique<Ports>();
    if (!openOutputs())
        return;
    Outputs &out = *m_ports->out;
    Inbox &inbox = m_ports->inbox;
    m_ports->in = Midi::openInput("MIDI input port", ClientName, *m_args.in_port, "listen", &Inbox::receive, &inbox);

    const double stepLength = 60.0 / LiveBeatsPerMinute / StepsPerBeat;
    const Clock::time_point start = Clock::now();
    long long step = 0;
    int level = StartLevel;
    std::vector<Cue> pending; // note-offs still to come, in time order
    while (!stopped()) {
        for (const MidiBytes &message : inbox.take()) {
            if (isNoteOn(message))
                level = followVelocity(level, message[2]);
            if (out.hasInstrument() && isChannelMessage(message))
                out.send(Port::Instrument, message);
        }
        const double now = secondsSince(start);
        // After a stall (a suspended machine) the groove goes on from now
        // instead of catching up in a burst.
        if (now - step * stepLength > 2 * stepLength)
            step = static_cast<long long>(now / stepLength);
        for (; step * stepLength <= now; ++step) {
            for (Cue &cue : grooveCues(step, level, step * stepLength, stepLength)) {
                if (cue.at <= now)
                    out.send(cue.port, cue.bytes);
                else
                    pending.push_back(std::move(cue));
            }
        }
        std::stable_sort(pending.begin(), pending.end(), [](const Cue &a, const Cue &b) { return a.at < b.at; });
        auto due = pending.begin();
        for (; due != pending.end() && due->at <= now; ++due)
            out.send(due->port, due->bytes);
        pending.erase(pending.begin(), due);

        const double next = pending.empty() ? step * stepLength : std::min(pending.front().at, step * stepLength);
        waitUntil(start, next);
    }
    // What still arrives at the input is no longer read or passed on; the
    // ports close with the engine.
    out.releaseAll();
}

void Velloran::runPlayback()
{
    const Song song = m_reader(*m_args.file);
    const double length = songLength(song);
    if (length > LongestSong)
        throw std::runtime_error("the MIDI file \"" + *m_args.file + "\" lasts "
                                 + std::to_string(static_cast<long long>(length / 3600)) + " hours; at most "
                                 + std::to_string(static_cast<long long>(LongestSong / 3600)) + " are played");
    const std::vector<Cue> cues = playbackCues(song, withInstrument());

    m_ports = std::make_unique<Ports>();
    if (stopped() || !openOutputs())
        return;
    Outputs &out = *m_ports->out;
    const Clock::time_point start = Clock::now();
    std::size_t next = 0;
    while (!stopped()) {
        const double now = secondsSince(start);
        for (; next < cues.size() && cues[next].at <= now; ++next)
            out.send(cues[next].port, cues[next].bytes);
        if (next == cues.size() && now >= length)
            break;
        waitUntil(start, next < cues.size() ? cues[next].at : length);
    }
    out.releaseAll();
}

} // namespace Fuzzy
