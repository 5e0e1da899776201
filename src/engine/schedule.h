#pragma once

// What the engine sends and when: cues on a time line in seconds from the
// start of an accompaniment.

#include "engine/notetracker.h"
#include "engine/song.h"

#include <cstdint>
#include <vector>

namespace Fuzzy {

enum class Port { Drums, Instrument };

struct Cue {
    double at = 0.0; // seconds from the start
    Port port = Port::Drums;
    MidiBytes bytes;
};

// Ticks to seconds for a song: its tempo changes (120 beats a minute until
// the first), or the fixed frame rate of an SMPTE division.
class TempoMap {
public:
    explicit TempoMap(const Song &song);
    double seconds(std::uint64_t tick) const;
    // Ticks per quarter note; 0 for an SMPTE division.
    int ticksPerQuarter() const { return m_ticksPerQuarter; }

private:
    struct Segment {
        std::uint64_t tick;
        double seconds;
        double secondsPerTick;
    };
    int m_ticksPerQuarter = 0;
    std::vector<Segment> m_segments;
};

// The cues of one groove step that starts at `at` and lasts `length`
// seconds: each hit's note-on at `at` and its note-off half a step later.
std::vector<Cue> grooveCues(long long step, int level, double at, double length);

// Everything a playback sends, in time order (at one time, note-offs before
// note-ons): the song's channel messages to the instrument when
// `withInstrument`, and the groove on the song's eighth notes, in its tempo,
// from the start to the song's end, its level following the velocities of the
// song's notes. With an SMPTE division the groove keeps 120 beats a minute.
std::vector<Cue> playbackCues(const Song &song, bool withInstrument);

// Where the song ends, in seconds.
double songLength(const Song &song);

} // namespace Fuzzy
