#pragma once

// What the engine hears: the musician's notes and pedal, turned into the
// antecedents that are measured from the input (times in beats). It keeps a
// fixed number of recent notes and allocates nothing once made.

#include "engine/measures.h"

#include <array>
#include <cstddef>

namespace Fuzzy {

class FeatureTracker {
public:
    // An input message at `beat`; beats never go back. Note-ons (velocity
    // above 0) and the sustain pedal (controller 64) are heard; the rest is
    // ignored.
    void hear(double beat, const unsigned char *bytes, std::size_t size);

    // Writes the input antecedents at `beat` into `m` (Time_Since_Note,
    // Avg_Velocity, Sudden_Shift, Time_Since_Shift_Up/Down, the densities,
    // Pedal, Time_Since_Pedal, Mode, Hype), with bars of `barBeats` beats.
    // Called once a step: it also notes when Sudden_Shift went up or down.
    void measure(double beat, double barBeats, Measures &m);

    // Whether the music goes on at `beat`, bars being `barBeats` long: a key
    // is held (for at most HeldBars after the last note-on, so that a lost
    // note-off cannot hold it for ever), or the last note-on or release is
    // less than SilentBars ago. A shorter rest is a break in the music, not
    // its end.
    bool playing(double beat, double barBeats) const;

    static constexpr double SilentBars = 2.0;
    static constexpr double HeldBars = 4.0;

    // Longest time an antecedent counts, in beats or bars.
    static constexpr double Longest = 64.0;

private:
    struct Note {
        double beat;
        unsigned char pitch;
        unsigned char velocity;
    };

    struct Window {
        int notes = 0;
        int low = 0;
        int high = 0;
        double velocitySum = 0.0;

        double meanVelocity() const { return notes > 0 ? velocitySum / notes / 127.0 : 0.0; }
    };
    // Note-ons in (from, to].
    Window window(double from, double to) const;

    static constexpr std::size_t Capacity = 4096;
    std::array<Note, Capacity> m_notes{};
    std::size_t m_count = 0; // notes heard, all told; the last Capacity are kept
    double m_lastNote = -1.0;
    double m_lastSound = -1.0; // the last note-on or release
    std::array<unsigned char, 16 * 128> m_keys{}; // held count by channel and pitch
    int m_held = 0;
    bool m_pedal = false;
    double m_pedalDown = -1.0;
    double m_shiftUp = -1.0;
    double m_shiftDown = -1.0;
};

} // namespace Fuzzy
