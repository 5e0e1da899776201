#pragma once

// MIDI files the server tests upload, written byte by byte.

#include <cstdint>
#include <string>

namespace ServerTest {

inline std::string bigEndian(std::uint32_t value, int count)
{
    std::string out;
    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

inline std::string varLen(std::uint32_t value)
{
    std::string out(1, static_cast<char>(value & 0x7f));
    while ((value >>= 7) > 0)
        out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7f)));
    return out;
}

// A format 0 file of `bars` bars of 4/4 at 120 beats a minute (480 ticks a
// quarter): a quarter note on every beat, on channel 1, going up and down
// an octave with a changing velocity.
inline std::string songBytes(int bars)
{
    std::string track = varLen(0) + "\xff\x51\x03" + bigEndian(500000, 3);
    track += varLen(0) + std::string("\xff\x58\x04\x04\x02\x18\x08", 7);
    for (int beat = 0; beat < bars * 4; ++beat) {
        const char note = static_cast<char>(60 + (beat % 8 < 4 ? beat % 8 : 8 - beat % 8) * 2);
        const char velocity = static_cast<char>(60 + (beat * 7) % 50);
        track += varLen(0) + std::string{'\x90', note, velocity};
        track += varLen(480) + std::string{'\x80', note, '\x40'};
    }
    track += varLen(0) + std::string("\xff\x2f\x00", 3);
    return "MThd" + bigEndian(6, 4) + bigEndian(0, 2) + bigEndian(1, 2) + bigEndian(480, 2) + "MTrk"
        + bigEndian(static_cast<std::uint32_t>(track.size()), 4) + track;
}

} // namespace ServerTest
