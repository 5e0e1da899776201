#pragma once

// A MIDI file as the engine plays it: the channel messages of every track on
// one time line of ticks, the tempo changes, and where the file ends. Reading
// a file is the one part of the engine that needs Qt (drumstick's file
// module); everything that works on a Song is plain C++.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Fuzzy {

struct Song {
    struct Event {
        std::uint64_t tick = 0;
        std::vector<unsigned char> bytes; // one channel message, status first
    };
    struct Tempo {
        std::uint64_t tick = 0;
        std::uint32_t microsPerQuarter = 500000;
    };

    // The header's division field: ticks per quarter note, or, with the top
    // bit set, SMPTE frames per second (negated, high byte) and ticks per frame.
    std::uint16_t division = 96;
    std::vector<Event> events; // in tick order; file order within a tick
    std::vector<Tempo> tempos; // in tick order
    std::uint64_t endTick = 0; // the last track's end
};

// Reads a MIDI file; throws std::runtime_error naming the file when it cannot.
using SongReader = std::function<Song(const std::string &path)>;

// The reader of this build: drumstick's, or, in a build without Qt, one that
// says reading files is not available.
SongReader defaultSongReader();

} // namespace Fuzzy
