#include "schedule.h"

#include "engine/groove.h"

#include <algorithm>
#include <iterator>

namespace Fuzzy {
namespace {

constexpr std::uint32_t DefaultMicrosPerQuarter = 500000;

bool isNoteOn(const MidiBytes &bytes)
{
    return bytes.size() >= 3 && (bytes[0] & 0xf0) == 0x90 && bytes[2] > 0;
}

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
        const double at = last.seconds + static_cast<double>(tempo.tick - last.tick) * last.secondsPerTick;
        const double perTick = std::max<std::uint32_t>(tempo.microsPerQuarter, 1) * perMicro;
        if (tempo.tick == last.tick)
            m_segments.back().secondsPerTick = perTick;
        else
            m_segments.push_back({tempo.tick, at, perTick});
    }
}

double TempoMap::seconds(std::uint64_t tick) const
{
    // The last segment that starts at or before the tick.
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), tick,
                               [](std::uint64_t t, const Segment &s) { return t < s.tick; });
    const Segment &segment = *std::prev(it);
    return segment.seconds + static_cast<double>(tick - segment.tick) * segment.secondsPerTick;
}

std::vector<Cue> grooveCues(long long step, int level, double at, double length)
{
    std::vector<Cue> cues;
    const std::vector<Hit> hits = grooveStep(step, level);
    const auto status = [](int kind) { return static_cast<unsigned char>(kind | Drums::Channel); };
    for (const Hit &hit : hits)
        cues.push_back({at, Port::Drums, {status(0x90), static_cast<unsigned char>(hit.note),
                                          static_cast<unsigned char>(hit.velocity)}});
    for (const Hit &hit : hits)
        cues.push_back({at + length / 2, Port::Drums, {status(0x80), static_cast<unsigned char>(hit.note), 0}});
    return cues;
}

double songLength(const Song &song)
{
    return TempoMap(song).seconds(song.endTick);
}

std::vector<Cue> playbackCues(const Song &song, bool withInstrument)
{
    const TempoMap map(song);
    std::vector<Cue> cues;

    // Groove steps on the song's eighth notes (or a fixed 120 beats a minute
    // for an SMPTE song), each at the level the song's notes have reached by
    // then.
    const double length = songLength(song);
    const auto stepStart = [&](long long step) {
        if (map.ticksPerQuarter() > 0)
            return map.seconds(static_cast<std::uint64_t>(step) * map.ticksPerQuarter() / StepsPerBeat);
        return step * 60.0 / LiveBeatsPerMinute / StepsPerBeat;
    };
    int level = StartLevel;
    std::size_t next = 0;
    for (long long step = 0;; ++step) {
        const double at = stepStart(step);
        if (at >= length)
            break;
        for (; next < song.events.size() && map.seconds(song.events[next].tick) <= at; ++next) {
            if (isNoteOn(song.events[next].bytes))
                level = followVelocity(level, song.events[next].bytes[2]);
        }
        const double stepLength = std::min(stepStart(step + 1), length) - at;
        std::vector<Cue> groove = grooveCues(step, level, at, stepLength);
        std::move(groove.begin(), groove.end(), std::back_inserter(cues));
    }

    if (withInstrument) {
        for (const Song::Event &event : song.events)
            cues.push_back({map.seconds(event.tick), Port::Instrument, event.bytes});
    }

    std::stable_sort(cues.begin(), cues.end(), [](const Cue &a, const Cue &b) {
        if (a.at != b.at)
            return a.at < b.at;
        return !isNoteOn(a.bytes) && isNoteOn(b.bytes);
    });
    return cues;
}

} // namespace Fuzzy
