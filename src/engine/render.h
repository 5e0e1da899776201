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

Rendering renderDrums(const SmfFile &input, const Style &style, const std::optional<RuleGroups> &rules,
                      std::uint32_t seed, const std::function<void(const Accompanist &)> &onStep = {});

} // namespace Fuzzy
