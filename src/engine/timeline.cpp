#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Fuzzy {
namespace {

constexpr std::uint32_t DefaultMicrosPerQuarter = 500000;
constexpr double SmptePerBeat = 0.5; // 120 beats a minute

} // namespace

TempoMap::TempoMap(const Song &song)
{
    if (song.division & 0x8000) {
        // SMPTE: the high byte is minus the frames per second (24, 25, 29 for
        // 29.97 drop frame, 30), the low byte the ticks per frame.
        const int frames = -static_cast<signed char>(song.division >> 8);
        const double fps = frames == 29 ? 29.97 : frames;
        const int perFrame = song.division & 0xff;
        const double secondsPerTick = (fps > 0 && perFrame > 0) ? 1.0 / (fps * perFrame) : 1.0 / 1000.0;
        m_segments.push_back({0, 0.0, secondsPerTick});
        return;
    }
    m_ticksPerQuarter = std::max<int>(song.division, 1);
    const double perMicro = 1e-6 / m_ticksPerQuarter;
    m_segments.push_back({0, 0.0, DefaultMicrosPerQuarter * perMicro});
    for (const Song::Tempo &tempo : song.tempos) {
        const Segment &last = m_segments.back();
        const double tick = static_cast<double>(tempo.tick);
        const double at = last.seconds + (tick - last.tick) * last.secondsPerTick;
        const double perTick = std::max<std::uint32_t>(tempo.microsPerQuarter, 1) * perMicro;
        if (tick == last.tick)
            m_segments.back().secondsPerTick = perTick;
        else
            m_segments.push_back({tick, at, perTick});
    }
}

double TempoMap::seconds(double tick) const
{
    // The last segment that starts at or before the tick.
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), tick,
                               [](double t, const Segment &s) { return t < s.tick; });
    const Segment &segment = it == m_segments.begin() ? *it : *std::prev(it);
    return segment.seconds + (tick - segment.tick) * segment.secondsPerTick;
}

double TempoMap::tick(double seconds) const
{
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), seconds,
                               [](double s, const Segment &segment) { return s < segment.seconds; });
    const Segment &segment = it == m_segments.begin() ? *it : *std::prev(it);
    return segment.tick + (seconds - segment.seconds) / segment.secondsPerTick;
}

Timeline Timeline::steady(double beatsPerMinute)
{
    Timeline timeline;
    timeline.m_secondsPerBeat = 60.0 / std::max(beatsPerMinute, 1.0);
    timeline.m_meters.push_back({0, 0, 0.0, 16, 0.25, -1});
    return timeline;
}

Timeline Timeline::of(const Song &song)
{
    if (song.division & 0x8000)
        return steady(60.0 / SmptePerBeat);
    Timeline timeline;
    timeline.m_tempoMap = true;
    timeline.m_map.emplace_back(song);
    timeline.m_ticksPerQuarter = timeline.m_map.front().ticksPerQuarter();

    // The meters that start somewhere, the last one at a tick winning; 4/4
    // until the first.
    std::vector<Song::Meter> meters;
    for (const Song::Meter &meter : song.meters) {
        if (meter.numerator <= 0 || meter.denominator <= 0)
            continue;
        if (!meters.empty() && meters.back().tick == meter.tick)
            meters.back() = meter;
        else
            meters.push_back(meter);
    }
    if (meters.empty() || meters.front().tick > 0)
        meters.insert(meters.begin(), Song::Meter{0, 4, 4});

    long long step = 0;
    long long bar = 0;
    for (std::size_t i = 0; i < meters.size(); ++i) {
        const double barBeats = 4.0 * meters[i].numerator / meters[i].denominator;
        const int barSteps = std::max(1, static_cast<int>(std::lround(16.0 * meters[i].numerator / meters[i].denominator)));
        Meter meter{step, bar, static_cast<double>(meters[i].tick) / timeline.m_ticksPerQuarter, barSteps,
                    barBeats / barSteps, -1};
        if (i + 1 < meters.size()) {
            const double until = static_cast<double>(meters[i + 1].tick) / timeline.m_ticksPerQuarter;
            meter.steps = std::max(1LL, static_cast<long long>(std::ceil((until - meter.beat) / meter.stepBeats - 1e-9)));
            step += meter.steps;
            bar += (meter.steps + barSteps - 1) / barSteps;
        }
        timeline.m_meters.push_back(meter);
    }
    return timeline;
}

Step Timeline::step(long long index) const
{
    auto it = std::upper_bound(m_meters.begin(), m_meters.end(), index,
                               [](long long i, const Meter &m) { return i < m.firstStep; });
    const Meter &meter = it == m_meters.begin() ? *it : *std::prev(it);
    const long long within = index - meter.firstStep;
    Step s;
    s.index = index;
    s.beat = meter.beat + static_cast<double>(within) * meter.stepBeats;
    s.seconds = secondsAt(s.beat);
    s.length = meter.stepBeats;
    s.bar = meter.firstBar + within / meter.barSteps;
    s.inBar = static_cast<int>(within % meter.barSteps);
    s.barSteps = meter.barSteps;
    if (meter.steps >= 0) {
        // A meter that changes inside a bar cuts that bar short.
        const long long barStart = within - s.inBar;
        s.barSteps = static_cast<int>(std::min<long long>(meter.barSteps, meter.steps - barStart));
    }
    return s;
}

double Timeline::secondsAt(double beat) const
{
    if (!m_tempoMap)
        return beat * m_secondsPerBeat;
    return m_map.front().seconds(beat * m_ticksPerQuarter);
}

double Timeline::beatAt(double seconds) const
{
    if (!m_tempoMap)
        return seconds / m_secondsPerBeat;
    return m_map.front().tick(seconds) / m_ticksPerQuarter;
}

} // namespace Fuzzy
