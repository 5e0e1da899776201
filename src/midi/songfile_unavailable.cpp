// The MIDI file functions of a build without Qt (the ThreadSanitizer build):
// files cannot be read or written there, and playback needs a reader handed
// in.

#include "midi/songfile.h"

#include <stdexcept>

namespace Fuzzy {
namespace {

[[noreturn]] void unavailable(const std::string &name)
{
    throw std::runtime_error("cannot read the MIDI file \"" + name + "\": this build has no MIDI file reader");
}

} // namespace

SongReader defaultSongReader()
{
    return [](const std::string &path) -> Song { unavailable(path); };
}

SmfFile parseSmf(const std::string &, const std::string &name)
{
    unavailable(name);
}

SmfFile readSmfFile(const std::string &path)
{
    unavailable(path);
}

std::string writeSmf(const SmfFile &)
{
    throw std::runtime_error("cannot write a MIDI file: this build has no MIDI file writer");
}

} // namespace Fuzzy
