#pragma once

// Which notes an output has left sounding, so that an engine that stops can
// release every one of them. A fixed table: noting a message allocates
// nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Fuzzy {

using MidiBytes = std::vector<unsigned char>;

class NoteTracker {
public:
    // Notes a message that was sent: a note-on (velocity above 0) adds a
    // sounding note, a note-off or a note-on with velocity 0 releases one.
    // Other messages change nothing.
    void sent(const unsigned char *bytes, std::size_t size);
    void sent(const MidiBytes &message) { sent(message.data(), message.size()); }

    // One note-off for every note-on still sounding (a note struck twice
    // without release gets two), in channel and note order.
    std::vector<MidiBytes> releases() const;

    bool silent() const { return m_total == 0; }

private:
    std::array<std::uint32_t, 16 * 128> m_sounding{}; // times struck, by channel and note
    std::uint32_t m_total = 0;
};

} // namespace Fuzzy
