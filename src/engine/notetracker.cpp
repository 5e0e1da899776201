#include "notetracker.h"

namespace Fuzzy {

void NoteTracker::sent(const MidiBytes &message)
{
    if (message.size() < 3)
        return;
    const int kind = message[0] & 0xf0;
    const std::pair<int, int> key{message[0] & 0x0f, message[1] & 0x7f};
    if (kind == 0x90 && message[2] > 0) {
        ++m_sounding[key];
    } else if (kind == 0x80 || kind == 0x90) {
        const auto it = m_sounding.find(key);
        if (it != m_sounding.end() && --it->second == 0)
            m_sounding.erase(it);
    }
}

std::vector<MidiBytes> NoteTracker::releases() const
{
    std::vector<MidiBytes> offs;
    for (const auto &[key, count] : m_sounding) {
        for (int i = 0; i < count; ++i)
            offs.push_back({static_cast<unsigned char>(0x80 | key.first), static_cast<unsigned char>(key.second), 0});
    }
    return offs;
}

} // namespace Fuzzy
