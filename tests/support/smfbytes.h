#pragma once

// Standard MIDI File bytes written by hand, so that a test controls every
// byte (including broken ones) of the files the engine reads.

#include <cstdint>
#include <string>
#include <vector>

namespace SmfBytes {

struct TrackEvent {
    std::uint32_t delta = 0;
    std::vector<unsigned char> bytes; // a channel message, or 0xff type length data...
};
using Track = std::vector<TrackEvent>;

inline std::string varLen(std::uint32_t value)
{
    std::string out(1, static_cast<char>(value & 0x7f));
    while ((value >>= 7) > 0)
        out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7f)));
    return out;
}

inline std::string be(std::uint32_t value, int count)
{
    std::string out;
    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

inline TrackEvent tempo(std::uint32_t delta, std::uint32_t microsPerQuarter)
{
    return {delta, {0xff, 0x51, 0x03, static_cast<unsigned char>(microsPerQuarter >> 16),
                    static_cast<unsigned char>(microsPerQuarter >> 8), static_cast<unsigned char>(microsPerQuarter)}};
}

inline TrackEvent endOfTrack(std::uint32_t delta)
{
    return {delta, {0xff, 0x2f, 0x00}};
}

inline TrackEvent noteOn(std::uint32_t delta, int channel, int note, int velocity)
{
    return {delta, {static_cast<unsigned char>(0x90 | channel), static_cast<unsigned char>(note),
                    static_cast<unsigned char>(velocity)}};
}

inline TrackEvent noteOff(std::uint32_t delta, int channel, int note)
{
    return {delta, {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(note), 0x40}};
}

inline std::string trackBody(const Track &track)
{
    std::string body;
    for (const TrackEvent &event : track)
        body += varLen(event.delta) + std::string(event.bytes.begin(), event.bytes.end());
    return body;
}

inline std::string chunk(const std::string &type, const std::string &body)
{
    return type + be(static_cast<std::uint32_t>(body.size()), 4) + body;
}

inline std::string file(int format, std::uint16_t division, const std::vector<Track> &tracks)
{
    std::string out = chunk("MThd", be(format, 2) + be(static_cast<std::uint32_t>(tracks.size()), 2) + be(division, 2));
    for (const Track &track : tracks)
        out += chunk("MTrk", trackBody(track));
    return out;
}

} // namespace SmfBytes
