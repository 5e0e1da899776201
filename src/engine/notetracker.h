#pragma once

// Which notes an output has left sounding, so that an engine that stops can
// release every one of them.

#include <map>
#include <utility>
#include <vector>

namespace Fuzzy {

using MidiBytes = std::vector<unsigned char>;

class NoteTracker {
public:
    // Notes a message that was sent: a note-on (velocity above 0) adds a
    // sounding note, a note-off or a note-on with velocity 0 releases one.
    // Other messages change nothing.
    void sent(const MidiBytes &message);

    // One note-off for every note-on still sounding (a note struck twice
    // without release gets two), in channel and note order.
    std::vector<MidiBytes> releases() const;

    bool silent() const { return m_sounding.empty(); }

private:
    std::map<std::pair<int, int>, int> m_sounding; // (channel, note) -> times struck
};

} // namespace Fuzzy
