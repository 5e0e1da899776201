#pragma once

// The accompanied song made audible: a Standard MIDI File played through
// FluidSynth offline, as fast as the machine renders, into a 44.1 kHz 16-bit
// stereo WAV. Nothing in it depends on the clock, so the same file and
// soundfont give the same bytes.

#include <QString>

#include <cstddef>
#include <functional>
#include <string>

namespace Render {

class OutputFile;

// Debian's General MIDI soundfont (package fluid-soundfont-gm): it has the
// GM brush kit (program 40 on channel 10) the brush styles select.
extern const char *const DefaultSoundfont;

constexpr int SampleRate = 44100;
constexpr int Channels = 2;

// Throws unless `path` is a SoundFont FluidSynth can read, naming the cause.
void checkSoundfont(const QString &path);

// Plays `midi` (a Standard MIDI File's bytes) through FluidSynth with
// `soundfont` and hands the sound to `sink` block by block as interleaved
// 16-bit samples (left, right), host byte order: the song to its last event,
// then the release of what still sounds (twelve seconds at most) and a short
// tail for the reverb. Throws when the synthesizer cannot be set up.
using SampleSink = std::function<void(const short *samples, std::size_t frames)>;
void renderSamples(const std::string &midi, const QString &soundfont, const SampleSink &sink);

// The 44-byte header of a PCM WAV file of this format holding `frames`.
std::string wavHeader(std::size_t frames);

// Renders `midi` into `out` as a WAV file (header and samples); the caller
// commits it.
void writeWav(const std::string &midi, const QString &soundfont, OutputFile &out);

} // namespace Render
