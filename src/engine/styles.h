#pragma once

// The four styles as data: each has its swing, its kit, and a bar pattern for
// every Pattern term but None, in layers that Complexity switches on.
//   NuJazz        a straight, busy modern groove (standard kit)
//   JazzBossa     a bossa nova with a cross-stick clave in its base layer
//   BrushesSwing  swung brushes: sweeps on every beat, the ride's spang-a-lang
//   BossaBrushes  the bossa on brushes (GM brush kit)
// A pattern is written for a bar of 4/4 on sixteenth steps; bars of other
// lengths take its first steps and end with its last beat (patternStep).

#include "engine/measures.h"

#include <array>
#include <string_view>
#include <vector>

namespace Fuzzy {

// What plays a hit. The time keeper is the hi-hat or the ride, as Intensity
// decides; the others map to the kit's notes.
enum class Voice {
    Keeper,
    Kick,
    Snare,
    Ghost,     // a soft snare note between the others
    SideStick, // 37, the cross-stick
    Swirl,     // brush swirl (40) on the brush kit, the snare on the standard one
    Slap,      // brush slap (39) on the brush kit, the side stick on the standard one
    HatFoot,   // pedal hi-hat
    OpenHat,
    Crash,
    TomHigh,
    TomMid,
    TomLow,
    TomFloor,
};

struct Hit {
    int step = 0;   // 0..15 in a bar of 4/4
    Voice voice = Voice::Keeper;
    int layer = 0;  // 0 plays always; 1 to 3 from rising Complexity on
    int accent = 90; // velocity at a middle Intensity
};

using BarPattern = std::vector<Hit>;

struct Style {
    std::string_view name;
    double swing = 0.5; // where the off-beat eighth falls, as a part of the beat
    bool brushes = false;
    std::array<BarPattern, PatternTerm::Count> patterns; // None's stays empty

    // The GM drum note of a voice in this style's kit; the keeper's note
    // depends on Intensity.
    int note(Voice voice, double intensity) const;
    // The program that selects the kit on channel 10 (40 is the GM brush
    // kit, 0 the standard one).
    int kitProgram() const { return brushes ? 40 : 0; }
};

// The style named `name`, or nullptr.
const Style *styleNamed(std::string_view name);
const std::vector<const Style *> &allStyles();

// The step of a 16-step pattern that plays at step `inBar` of a bar of
// `barSteps` steps.
int patternStep(int inBar, int barSteps);

// How many layers play at a Complexity: 1 at Low to 4 at Max.
int layersAt(double complexity);

// The drum notes the mutes silence.
bool isKick(int note);
bool isSnareFamily(int note);

namespace Drum {
constexpr int Channel = 9; // channel 10 as musicians count
constexpr int Kick = 36;
constexpr int SideStick = 37;
constexpr int Snare = 38;
constexpr int BrushSlap = 39;
constexpr int BrushSwirl = 40;
constexpr int FloorTom = 43;
constexpr int ClosedHiHat = 42;
constexpr int PedalHiHat = 44;
constexpr int LowTom = 45;
constexpr int OpenHiHat = 46;
constexpr int MidTom = 47;
constexpr int Crash = 49;
constexpr int HighTom = 50;
constexpr int Ride = 51;
} // namespace Drum

} // namespace Fuzzy
