#include "rendering.h"

#include <cmath>

namespace Fuzzy {

Rendering renderDrums(const SmfFile &input, const Style &style, const std::optional<RuleGroups> &rules,
                      std::uint32_t seed, const std::function<void(const Accompanist &)> &onStep,
                      const std::optional<LiveTempo> &live)
{
    const Song song = songOf(input);
    const TempoMap map(song);
    const Grid grid = live ? Grid(*live) : Grid(Timeline::of(song));
    AccompanimentResult drums = accompany(timedMessages(song), grid, style, rules, seed,
                                          map.seconds(static_cast<double>(song.endTick)), onStep);

    Rendering rendering;
    rendering.problems = std::move(drums.problems);
    rendering.file.format = 1;
    rendering.file.division = input.division;
    rendering.file.tracks = input.tracks;

    SmfTrack track;
    const std::string name = "Drums (Velloran, " + std::string(style.name) + ")";
    track.events.push_back({0, SmfEvent::Kind::Meta, 0x03, std::vector<unsigned char>(name.begin(), name.end())});
    const int perQuarter = map.ticksPerQuarter();
    for (const DrumEvent &event : drums.events) {
        // On the song's own beats where it has them; an SMPTE file, and the
        // drums of a live hearing, count their ticks in time.
        const double tick = perQuarter > 0 && !live ? event.beat * perQuarter : map.tick(event.seconds);
        SmfEvent e;
        e.tick = static_cast<std::uint64_t>(std::max(0.0, std::round(tick)));
        e.kind = SmfEvent::Kind::Channel;
        e.bytes.assign(event.bytes.begin(), event.bytes.begin() + event.size);
        track.endTick = std::max(track.endTick, e.tick);
        track.events.push_back(std::move(e));
    }
    rendering.file.tracks.push_back(std::move(track));
    return rendering;
}

} // namespace Fuzzy
