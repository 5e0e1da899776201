#include "notetracker.h"

namespace Fuzzy {

void NoteTracker::sent(const unsigned char *bytes, std::size_t size)
{
    if (size < 3)
        return;
    const int kind = bytes[0] & 0xf0;
    std::uint32_t &count = m_sounding[static_cast<std::size_t>((bytes[0] & 0x0f) * 128 + (bytes[1] & 0x7f))];
    if (kind == 0x90 && bytes[2] > 0) {
        ++count;
        ++m_total;
    } else if ((kind == 0x80 || kind == 0x90) && count > 0) {
        --count;
        --m_total;
    }
}

std::vector<MidiBytes> NoteTracker::releases() const
{
    std::vector<MidiBytes> offs;
    for (std::size_t key = 0; key < m_sounding.size(); ++key) {
        for (std::uint32_t i = 0; i < m_sounding[key]; ++i)
            offs.push_back({static_cast<unsigned char>(0x80 | (key / 128)), static_cast<unsigned char>(key % 128), 0});
    }
    return offs;
}

} // namespace Fuzzy
