#pragma once

#include <QString>

namespace MidiFile {

// The path an accompaniment start uses for the held MIDI file path. A file URL
// of a POSIX path loses its leading "/" with "file:///", so on a POSIX system
// the "/" is put back here (the held path itself stays as it is).
QString startPath(const QString &heldPath);

// The path ends in ".mid", compared case-sensitively: the only MIDI files a
// start takes.
bool hasMidiName(const QString &path);

// Something (a file or a folder) exists at the start path of the held path.
bool existsAtStartPath(const QString &heldPath);

// Something exists at the path (a file or a folder) and hasMidiName().
bool isStartable(const QString &path);

} // namespace MidiFile
