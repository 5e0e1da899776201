#pragma once

// Where the beats and bars of an accompaniment fall in time. The drums are
// laid out on a grid of sixteenth-note steps; a beat is a quarter note.
// - Live: a steady tempo in 4/4 from the start.
// - Playback: the song's tempo map and time signatures (a bar of 3/4 has 12
//   steps, one of 7/8 has 14). With an SMPTE division the file has no beats
//   of its own, and the grid keeps 120 beats a minute in 4/4.

#include "engine/song.h"

#include <cstdint>
#include <vector>

namespace Fuzzy {

constexpr int StepsPerBeat = 4;

// Ticks to seconds for a song: its tempo changes (120 beats a minute until
// the first), or the fixed frame rate of an SMPTE division.
class TempoMap {
public:
    explicit TempoMap(const Song &song);
    double seconds(double tick) const;
    // The inverse: the tick (fractional) at `seconds`.
    double tick(double seconds) const;
    // Ticks per quarter note; 0 for an SMPTE division.
    int ticksPerQuarter() const { return m_ticksPerQuarter; }

private:
    struct Segment {
        double tick;
        double seconds;
        double secondsPerTick;
    };
    int m_ticksPerQuarter = 0;
    std::vector<Segment> m_segments;
};

// One step of the grid.
struct Step {
    long long index = 0;  // from the start
    double beat = 0.0;    // quarter notes from the start
    double seconds = 0.0; // from the start
    double length = 0.0;  // in beats (a quarter of a beat, except in odd meters)
    long long bar = 0;    // from the start
    int inBar = 0;        // the step's position in its bar
    int barSteps = 16;    // the steps of its bar
};

class Timeline {
public:
    // A steady tempo in 4/4.
    static Timeline steady(double beatsPerMinute);
    // The song's own tempo map and meters.
    static Timeline of(const Song &song);

    // The step `index` (0 or more). Steps are asked for in increasing order
    // by the engine; any order works.
    Step step(long long index) const;

    double secondsAt(double beat) const;
    double beatAt(double seconds) const;

private:
    Timeline() = default;

    struct Meter {
        long long firstStep;
        long long firstBar;
        double beat;      // where the meter starts
        int barSteps;     // steps of a whole bar
        double stepBeats; // beats a step
        long long steps;  // steps it lasts (-1: to the end)
    };

    double m_secondsPerBeat = 0.5; // steady, or SMPTE
    bool m_tempoMap = false;
    std::vector<TempoMap> m_map; // one, when m_tempoMap
    int m_ticksPerQuarter = 0;
    std::vector<Meter> m_meters;
};

} // namespace Fuzzy
