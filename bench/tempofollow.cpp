// How well the live drums follow a player: synthetic performances (a
// pianist comping, every note scattered by up to 10 ms), each rendered as a
// live hearing (as velloran-render --live does) from a start tempo 10% off,
// measured against the beats the player meant.
//
//   tempofollow            prints one row a case and start
//
// Per row: the mean and 95th percentile of the beat error (where the engine
// put each beat against the player's nearest beat, after the first two
// bars), the share of the player's beats with a drum note within 70 ms (the
// beats of a rest left out), the bar (from 1, the first note's) in which a
// run of eight beats within 25 ms begins (locked within two bars: at most
// bar 3), and whether the tempo ever doubled or halved.

#include "engine/rendering.h"
#include "engine/styles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int Bars = 32;
constexpr int Division = 480;
// The file's own tempo map, which the engine never sees: 120 throughout.
constexpr double FileSecondsPerTick = 0.5 / Division;

struct Case {
    const char *name;
    double tempo;                             // at the start
    std::function<double(double)> tempoAt;    // beats a minute at a beat
    std::vector<std::vector<double>> figure;  // positions in the bar, each a chord or a run's note
    std::function<bool(int)> rests = nullptr; // bars left silent
};

struct Performance {
    std::vector<double> beats; // seconds of each of the player's beats
    std::vector<std::pair<double, int>> notes;
    std::vector<bool> resting; // a beat in a rest
};

Performance perform(const Case &c, std::uint32_t seed)
{
    Performance p;
    p.beats.push_back(0.0);
    for (int b = 0; b < Bars * 4 + 1; ++b) {
        double t = p.beats.back();
        for (int i = 0; i < 16; ++i)
            t += 60.0 / c.tempoAt(b + (i + 0.5) / 16) / 16;
        p.beats.push_back(t);
    }
    const auto at = [&](double beat) {
        const int whole = static_cast<int>(std::floor(beat));
        return p.beats[whole] + (beat - whole) * (p.beats[whole + 1] - p.beats[whole]);
    };
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> scatter(-0.01, 0.01);
    for (int bar = 0; bar < Bars; ++bar) {
        const bool rest = c.rests && c.rests(bar);
        for (int b = 0; b < 4; ++b)
            p.resting.push_back(rest);
        if (rest)
            continue;
        for (const std::vector<double> &chord : c.figure) {
            const int notes = chord.size() > 1 ? 1 : 3; // a run's notes one by one, a chord's three
            for (double position : chord) {
                for (int n = 0; n < notes; ++n)
                    p.notes.push_back({std::max(0.0, at(bar * 4 + position) + scatter(random)), 48 + 4 * n});
            }
        }
    }
    std::sort(p.notes.begin(), p.notes.end());
    const double first = p.notes.front().first;
    for (auto &note : p.notes)
        note.first -= first;
    for (double &beat : p.beats)
        beat -= first;
    return p;
}

Fuzzy::SmfFile fileOf(const Performance &p)
{
    Fuzzy::SmfFile file;
    file.division = Division;
    Fuzzy::SmfTrack track;
    for (const auto &[seconds, pitch] : p.notes) {
        const auto tick = static_cast<std::uint64_t>(std::llround(seconds / FileSecondsPerTick));
        track.events.push_back({tick, Fuzzy::SmfEvent::Kind::Channel, 0,
                                {0x90, static_cast<unsigned char>(pitch), 80}});
        track.events.push_back({tick + Division / 8, Fuzzy::SmfEvent::Kind::Channel, 0,
                                {0x80, static_cast<unsigned char>(pitch), 0}});
        track.endTick = std::max(track.endTick, tick + Division / 8);
    }
    std::stable_sort(track.events.begin(), track.events.end(),
                     [](const Fuzzy::SmfEvent &a, const Fuzzy::SmfEvent &b) { return a.tick < b.tick; });
    file.tracks.push_back(std::move(track));
    return file;
}

struct Row {
    double mean = 0, p95 = 0, share = 0;
    int lockedBar = -1;
    bool doubled = false;
};

Row measure(const Case &c, double start)
{
    const Performance p = perform(c, 11);
    std::vector<double> beatSeconds;
    std::vector<double> tempi;
    const Fuzzy::Rendering rendering = Fuzzy::renderDrums(
        fileOf(p), *Fuzzy::styleNamed("NuJazz"), std::nullopt, Fuzzy::Accompanist::DefaultSeed,
        [&, played = 0LL](const Fuzzy::Accompanist &a) mutable {
            const Fuzzy::StepRecord &step = a.last();
            if (a.stepsPlayed() != played && step.step % 4 == 0) {
                played = a.stepsPlayed();
                beatSeconds.push_back(step.beatSeconds);
                tempi.push_back(step.tempo);
            }
        },
        Fuzzy::LiveTempo{start, true});

    const auto nearestBeat = [&](double s) {
        const auto it = std::lower_bound(p.beats.begin(), p.beats.end(), s);
        std::size_t i = static_cast<std::size_t>(it - p.beats.begin());
        if (i > 0 && (i == p.beats.size() || s - p.beats[i - 1] < p.beats[i] - s))
            --i;
        return i;
    };
    Row row;
    std::vector<double> errors;
    int run = 0;
    for (std::size_t k = 0; k < beatSeconds.size(); ++k) {
        const std::size_t b = nearestBeat(beatSeconds[k]);
        if (beatSeconds[k] > p.beats[Bars * 4 - 1] + 0.1)
            break;
        const double error = std::abs(beatSeconds[k] - p.beats[b]) * 1000;
        if (beatSeconds[k] >= p.beats[8] - 0.05)
            errors.push_back(error);
        run = error <= 25 ? run + 1 : 0;
        if (run == 8 && row.lockedBar < 0)
            row.lockedBar = std::max(0, static_cast<int>(b) - 7) / 4 + 1;
        const double trueTempo = 60.0 / (p.beats[b + 1] - p.beats[b]);
        if (beatSeconds[k] >= p.beats[8] && (tempi[k] > 1.5 * trueTempo || tempi[k] < trueTempo / 1.5))
            row.doubled = true;
    }
    std::sort(errors.begin(), errors.end());
    for (double e : errors)
        row.mean += e / errors.size();
    row.p95 = errors.empty() ? 0 : errors[errors.size() * 95 / 100];

    std::vector<double> notes;
    for (const Fuzzy::SmfEvent &e : rendering.file.tracks.back().events) {
        if (e.kind == Fuzzy::SmfEvent::Kind::Channel && (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] > 0)
            notes.push_back(static_cast<double>(e.tick) * FileSecondsPerTick);
    }
    std::sort(notes.begin(), notes.end());
    int near = 0, counted = 0;
    for (int b = 8; b < Bars * 4; ++b) {
        if (p.resting[static_cast<std::size_t>(b)])
            continue;
        ++counted;
        const auto it = std::lower_bound(notes.begin(), notes.end(), p.beats[b] - 0.07);
        near += it != notes.end() && *it <= p.beats[b] + 0.07 ? 1 : 0;
    }
    row.share = counted > 0 ? static_cast<double>(near) / counted : 0;
    return row;
}

} // namespace

int main()
{
    const std::vector<std::vector<double>> comping = {{0}, {1}, {1.5}, {2}, {3}, {3.5}};
    const std::vector<std::vector<double>> swing = {{0}, {2.0 / 3}, {1}, {1 + 2.0 / 3}, {2}, {2 + 2.0 / 3}, {3}, {3 + 2.0 / 3}};
    const std::vector<std::vector<double>> halves = {{0}, {2}};
    std::vector<std::vector<double>> runs = {{0}, {1}, {1.5}};
    runs.push_back({});
    for (int i = 0; i < 8; ++i)
        runs.back().push_back(2 + i * 0.25);
    const auto steady = [](double bpm) { return [bpm](double) { return bpm; }; };
    const std::vector<Case> cases = {
        {"steady 100", 100, steady(100), comping},
        {"ramp 100 to 120 over 16 bars", 100, [](double b) { return 100 + 20 * std::min(b, 64.0) / 64; }, comping},
        {"step +10% at bar 9", 100, [](double b) { return b < 32 ? 100.0 : 110.0; }, comping},
        {"step -10% at bar 9", 100, [](double b) { return b < 32 ? 100.0 : 90.0; }, comping},
        {"rubato 8% over 8 bars", 100, [](double b) { return 100 * (1 + 0.08 * std::sin(2 * M_PI * b / 32)); },
         comping},
        {"two bars of rest", 100, steady(100), comping, [](int bar) { return bar == 14 || bar == 15; }},
        {"swung eighths at 160", 160, steady(160), swing},
        {"half-note comping", 100, steady(100), halves},
        {"sixteenth runs", 100, steady(100), runs},
    };
    std::printf("| performance                  | start | mean ms | p95 ms | share +-70 ms | locked in bar | doubled/halved |\n");
    std::printf("|------------------------------|-------|---------|--------|---------------|---------------|----------------|\n");
    bool met = true;
    for (const Case &c : cases) {
        for (double factor : {1.1, 0.9}) {
            const Row row = measure(c, c.tempo * factor);
            const bool ok = row.mean <= 10 && row.p95 <= 25 && row.share >= 0.97 && row.lockedBar >= 0
                && row.lockedBar <= 3 && !row.doubled;
            met = met && ok;
            std::printf("| %-28s | %5.0f | %7.1f | %6.1f | %13.3f | %13d | %-14s |%s\n", c.name, c.tempo * factor,
                        row.mean, row.p95, row.share, row.lockedBar, row.doubled ? "yes" : "no", ok ? "" : " missed");
        }
    }
    std::printf("\nGoals: mean <= 10 ms, p95 <= 25 ms, share >= 0.97, locked within 2 bars, no doubling: %s\n",
                met ? "all met" : "not all met");
    return 0;
}
