#pragma once

// MIDI files the server tests upload, written byte by byte.

#include "../support/smfbytes.h"

#include <string>

namespace ServerTest {

// A format 0 file of `bars` bars of 4/4 at 120 beats a minute (480 ticks a
// quarter): a quarter note on every beat, on channel 1, going up and down
// an octave with a changing velocity.
inline std::string songBytes(int bars)
{
    SmfBytes::Track track{SmfBytes::tempo(0, 500000), {0, {0xff, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08}}};
    for (int beat = 0; beat < bars * 4; ++beat) {
        const int note = 60 + (beat % 8 < 4 ? beat % 8 : 8 - beat % 8) * 2;
        track.push_back(SmfBytes::noteOn(0, 0, note, 60 + (beat * 7) % 50));
        track.push_back(SmfBytes::noteOff(480, 0, note));
    }
    track.push_back(SmfBytes::endOfTrack(0));
    return SmfBytes::file(0, 480, {track});
}

} // namespace ServerTest
