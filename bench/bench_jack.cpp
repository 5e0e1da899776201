// The engine on a JACK server (scripts/bench.sh starts one with the dummy
// driver): how far from the frame the engine meant each drum message arrives,
// and what playing live costs in CPU against a bare JACK client with the same
// ports, the two taking turns in this run. Writes its figures as one
// Google Benchmark style JSON file (the path given) for bench/table.py.

#include "engine/accompanist.h"
#include "engine/engine.h"
#include "engine/styles.h"
#include "midi/jackmidi.h"
#include "midi/midibackend.h"
#include "midi/portengine.h"
#include "jacktest.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace Fuzzy;
using JackTest::Musician;
using JackTest::Player;
using JackTest::Sink;
using Steady = std::chrono::steady_clock;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The share of one core this process used while `seconds` went by.
double coreShare(double seconds)
{
    const double cpu = cpuSeconds();
    const auto start = Steady::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return (cpuSeconds() - cpu) / std::chrono::duration<double>(Steady::now() - start).count();
}

// A JACK client with the engine's ports (the drums, the instrument, the
// input) whose process callback does what any MIDI client must: clear its
// outputs, look at its input.
class BareClient {
public:
    BareClient(const std::string &drums, const std::string &instrument, const std::string &source)
    {
        jack_status_t status{};
        m_client = jack_client_open("bench-bare", JackNoStartServer, &status);
        if (!m_client)
            std::abort();
        for (const char *name : {"drums", "instrument"})
            m_outs.push_back(jack_port_register(m_client, name, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
        m_in = jack_port_register(m_client, "listen", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &BareClient::process, this);
        jack_activate(m_client);
        jack_connect(m_client, jack_port_name(m_outs[0]), drums.c_str());
        jack_connect(m_client, jack_port_name(m_outs[1]), instrument.c_str());
        jack_connect(m_client, source.c_str(), jack_port_name(m_in));
    }
    ~BareClient()
    {
        jack_deactivate(m_client);
        jack_client_close(m_client);
    }

private:
    static int process(jack_nframes_t frames, void *arg)
    {
        auto *self = static_cast<BareClient *>(arg);
        for (jack_port_t *out : self->m_outs)
            jack_midi_clear_buffer(jack_port_get_buffer(out, frames));
        self->m_seen += jack_midi_get_event_count(jack_port_get_buffer(self->m_in, frames));
        return 0;
    }

    jack_client_t *m_client = nullptr;
    std::vector<jack_port_t *> m_outs;
    jack_port_t *m_in = nullptr;
    std::atomic<unsigned long> m_seen{0};
};

// Playback of sixteen bars with swing: the furthest any drum message arrived
// from the frame meant for it, and how many arrived.
long drumFrameOffset(std::size_t &arrived)
{
    Song song;
    song.division = 96;
    song.tempos = {{0, 500000}};
    for (std::uint64_t beat = 0; beat < 64; ++beat) {
        song.events.push_back({beat * 96, {0x90, 60, static_cast<unsigned char>(60 + beat % 40)}});
        song.events.push_back({beat * 96 + 48, {0x80, 60, 0}});
    }
    song.endTick = 64 * 96;
    Sink drums("bench-frames", "in");
    EngineArgs args;
    args.mode = "playback";
    args.file = "/in/memory.mid";
    args.out_port = drums.name();
    args.flags = makeStopFlags();
    args.style = "BrushesSwing";
    Velloran::FrameOrigin origin;
    {
        Velloran engine(std::move(args), [song](const std::string &) { return song; });
        engine.run();
        origin = engine.frameOrigin();
    }
    const AccompanimentResult core =
        accompany(timedMessages(song), Timeline::of(song), *styleNamed("BrushesSwing"), std::nullopt,
                  Accompanist::DefaultSeed, TempoMap(song).seconds(static_cast<double>(song.endTick)));
    const std::vector<JackTest::Arrival> all = drums.arrivals();
    arrived = all.size();
    const JackTest::FrameFit fit = JackTest::fitToFrames(all, core.events, origin);
    // A message the core never played is as far off as can be.
    return fit.unplayed.empty() ? fit.furthest : 1000000L;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.json\n", argv[0]);
        return 2;
    }
    Midi::enumeratePorts();
    if (Midi::chosenApi() != RtMidi::UNIX_JACK) {
        std::fprintf(stderr, "bench_jack: no JACK server\n");
        return 1;
    }
    std::size_t arrived = 0;
    const long furthest = drumFrameOffset(arrived);
    std::fprintf(stderr, "drums: %zu messages, the furthest %ld frame(s) from the frame meant\n", arrived, furthest);

    // Bare client and engine take turns, so that what else the machine does
    // weighs on both alike; the medians of the turns are the figures.
    constexpr int Turns = 3;
    constexpr double Seconds = 8.0;
    Sink drums("bench-drums", "in");
    Sink instrument("bench-instrument", "in");
    Player player("bench-player", "notes");
    Musician musician(player);
    std::vector<double> bares, engines;
    for (int turn = 0; turn < Turns; ++turn) {
        {
            BareClient client(drums.name(), instrument.name(), player.name());
            std::this_thread::sleep_for(std::chrono::seconds(1));
            bares.push_back(coreShare(Seconds));
        }
        EngineArgs args = JackTest::liveArgs(player.name(), drums.name(), makeStopFlags());
        args.instrument_port = instrument.name();
        args.play_instrument = "yes";
        auto flags = args.flags;
        std::thread thread([args = std::move(args)]() mutable {
            Velloran live(std::move(args));
            live.run();
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        engines.push_back(coreShare(Seconds));
        flags->at("stop") = true;
        thread.join();
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double bare = median(bares);
    const double engine = median(engines);
    for (int turn = 0; turn < Turns; ++turn)
        std::fprintf(stderr, "turn %d: live engine %.2f%%, bare client %.2f%% of a core\n", turn + 1,
                     engines[turn] * 100, bares[turn] * 100);
    std::fprintf(stderr, "CPU of this process: live engine %.2f%%, bare client %.2f%% of a core\n", engine * 100,
                 bare * 100);

    FILE *out = std::fopen(argv[1], "w");
    if (!out)
        return 1;
    // Frames and shares of a core go in as "seconds" of a plain figure.
    std::fprintf(out,
                 "{\"benchmarks\": [\n"
                 " {\"name\": \"JACK_DrumFramesOff\", \"run_type\": \"iteration\", \"real_time\": %ld, \"time_unit\": \"s\"},\n"
                 " {\"name\": \"JACK_LiveCpu\", \"run_type\": \"iteration\", \"real_time\": %.6f, \"time_unit\": \"s\"},\n"
                 " {\"name\": \"JACK_BareCpu\", \"run_type\": \"iteration\", \"real_time\": %.6f, \"time_unit\": \"s\"}\n"
                 "]}\n",
                 furthest, engine, bare);
    std::fclose(out);
    return 0;
}
