#pragma once

// An offline accompaniment of a MIDI file: the file's tracks as they are,
// and one more track with the drums on channel 10, in the same division and
// tempo map.

#include "engine/accompanist.h"
#include "engine/song.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Fuzzy {

struct Rendering {
    SmfFile file;                      // format 1: the input's tracks, then the drums
    std::vector<RuleProblem> problems; // custom rules left out
};

// With `live`, the input is heard as a musician playing it: only the times
// of its messages (in seconds, through its tempo map) reach the engine,
// which follows them from the live tempo; the drums are written back through
// the input's tempo map at the seconds they sound.
Rendering renderDrums(const SmfFile &input, const Style &style, const std::optional<RuleGroups> &rules,
                      std::uint32_t seed, const std::function<void(const Accompanist &)> &onStep = {},
                      const std::optional<LiveTempo> &live = std::nullopt);

} // namespace Fuzzy
