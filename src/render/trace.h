#pragma once

// One line of JSON for a step of an accompaniment: where it is, what the
// engine measured, what it decided and which rules fired, e.g.
//   {"time": 2.0, "bar": 2, "beat": 1, "tempo": 120.0, "beat_seconds": 2.0, "antecedents": {"Time_Since_Note": 0.5, ...},
//    "Intensity": 0.61, "Complexity": 0.43, "Pattern": "Chorus-1",
//    "Mute_Kick": "False", "Mute_Snare": "False",
//    "fired": [{"rule": "...", "strength": 0.8, "custom": true}, ...]}
// Bars and beats count from 1; "tempo" is the beats a minute the drums play
// at that step, "beat_seconds" when the step's beat was put; fired rules
// stand strongest first.

#include "engine/accompanist.h"

#include <string>

namespace Trace {

std::string stepLine(const Fuzzy::Accompanist &accompanist);

} // namespace Trace
