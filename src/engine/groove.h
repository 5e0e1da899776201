#pragma once

// The drum groove the engine plays: a steady bar of eight eighth-note steps on
// the General MIDI drum channel, its loudness set by a level that follows the
// velocity of what is played.

#include <vector>

namespace Fuzzy {

namespace Drums {
constexpr int Channel = 9; // channel 10 as musicians count
constexpr int Kick = 36;
constexpr int Snare = 38;
constexpr int ClosedHiHat = 42;
} // namespace Drums

constexpr int StepsPerBeat = 2; // eighth notes
constexpr int StepsPerBar = 8;
// The level before anything has been played.
constexpr int StartLevel = 80;
// The tempo of the live groove.
constexpr double LiveBeatsPerMinute = 120.0;

struct Hit {
    int note = 0;
    int velocity = 0;

    bool operator==(const Hit &other) const { return note == other.note && velocity == other.velocity; }
};

// The hits of step `step` (counted from the start, any number) at `level`
// (clamped to 1..127). Every velocity is in 1..127.
std::vector<Hit> grooveStep(long long step, int level);

// The level after a note of `velocity` was played: halfway from the old level
// towards the velocity, so a few notes are enough to follow a change. A
// velocity of 0 (a note-off) leaves the level alone.
int followVelocity(int level, int velocity);

} // namespace Fuzzy
