// The song reader of a build without Qt (the ThreadSanitizer build): MIDI
// files cannot be read there, and playback needs a reader handed in.

#include "engine/song.h"

#include <stdexcept>

namespace Fuzzy {

SongReader defaultSongReader()
{
    return [](const std::string &path) -> Song {
        throw std::runtime_error("cannot read the MIDI file \"" + path + "\": this build has no MIDI file reader");
    };
}

} // namespace Fuzzy
