#include "song.h"

#include <algorithm>

namespace Fuzzy {

Song songOf(const SmfFile &file)
{
    Song song;
    song.division = file.division;
    for (const SmfTrack &track : file.tracks) {
        song.endTick = std::max(song.endTick, track.endTick);
        for (const SmfEvent &event : track.events) {
            if (event.kind == SmfEvent::Kind::Channel) {
                song.events.push_back({event.tick, event.bytes});
            } else if (event.kind == SmfEvent::Kind::Meta && event.type == SmfMeta::Tempo && event.bytes.size() == 3) {
                const std::uint32_t micros = std::uint32_t(event.bytes[0]) << 16 | std::uint32_t(event.bytes[1]) << 8
                    | event.bytes[2];
                if (micros > 0)
                    song.tempos.push_back({event.tick, micros});
            } else if (event.kind == SmfEvent::Kind::Meta && event.type == SmfMeta::TimeSignature && event.bytes.size() >= 2
                       && event.bytes[0] > 0 && event.bytes[1] <= 6) {
                song.meters.push_back({event.tick, event.bytes[0], 1 << event.bytes[1]});
            }
        }
    }
    const auto byTick = [](const auto &a, const auto &b) { return a.tick < b.tick; };
    std::stable_sort(song.events.begin(), song.events.end(), byTick);
    std::stable_sort(song.tempos.begin(), song.tempos.end(), byTick);
    std::stable_sort(song.meters.begin(), song.meters.end(), byTick);
    return song;
}

} // namespace Fuzzy
