#pragma once

// Reading and writing Standard MIDI Files (drumstick's file module), into and
// out of the engine's plain types (engine/song.h).

#include "engine/song.h"

#include <functional>
#include <string>

namespace Fuzzy {

// Reads a MIDI file; throws std::runtime_error naming the file when it cannot.
using SongReader = std::function<Song(const std::string &path)>;

// The reader of this build: drumstick's, or, in a build without Qt, one that
// says reading files is not available.
SongReader defaultSongReader();

// Reads the bytes of a Standard MIDI File; throws std::runtime_error saying
// why, after `name` (a path, or another name for where the bytes came from),
// when they are no MIDI file or are cut short.
SmfFile parseSmf(const std::string &bytes, const std::string &name);

// Reads the file at `path`: throws std::runtime_error naming the file when
// it cannot be read or is no MIDI file.
SmfFile readSmfFile(const std::string &path);

// The bytes of `file` as a Standard MIDI File (drumstick writes it).
std::string writeSmf(const SmfFile &file);

} // namespace Fuzzy
