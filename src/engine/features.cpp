#include "features.h"

#include <algorithm>

namespace Fuzzy {
namespace {

constexpr int MiddleC = 60;
constexpr double ShortBeats = 1.0;    // the short average of Sudden_Shift
constexpr double ShiftThreshold = 0.15;
constexpr double DensityScale = 4.0;  // four note-ons a beat count as 1

double since(double now, double then)
{
    return then < 0 ? FeatureTracker::Longest : std::clamp(now - then, 0.0, FeatureTracker::Longest);
}

} // namespace

void FeatureTracker::hear(double beat, const unsigned char *bytes, std::size_t size)
{
    if (size < 3)
        return;
    const int kind = bytes[0] & 0xf0;
    unsigned char &key = m_keys[static_cast<std::size_t>((bytes[0] & 0x0f) * 128 + (bytes[1] & 0x7f))];
    if (kind == 0x90 && bytes[2] > 0) {
        m_notes[m_count % Capacity] = {beat, bytes[1], bytes[2]};
        ++m_count;
        m_lastNote = beat;
        m_lastSound = beat;
        if (key < 255) {
            ++key;
            ++m_held;
        }
    } else if (kind == 0x80 || kind == 0x90) {
        if (key > 0) {
            --key;
            --m_held;
            m_lastSound = beat;
        }
    } else if (kind == 0xb0 && bytes[1] == 64) {
        const bool down = bytes[2] >= 64;
        if (down && !m_pedal)
            m_pedalDown = beat;
        m_pedal = down;
    }
}

FeatureTracker::Window FeatureTracker::window(double from, double to) const
{
    Window w;
    const std::size_t kept = std::min(m_count, Capacity);
    for (std::size_t i = 0; i < kept; ++i) {
        const Note &note = m_notes[(m_count - 1 - i) % Capacity];
        if (note.beat <= from)
            break;
        if (note.beat > to)
            continue;
        ++w.notes;
        w.velocitySum += note.velocity;
        if (note.pitch < MiddleC)
            ++w.low;
        else
            ++w.high;
    }
    return w;
}

bool FeatureTracker::playing(double beat, double barBeats) const
{
    if (m_lastNote < 0)
        return false;
    if (m_held > 0 && beat - m_lastNote < HeldBars * barBeats)
        return true;
    return beat - m_lastSound < SilentBars * barBeats;
}

void FeatureTracker::measure(double beat, double barBeats, Measures &m)
{
    barBeats = std::max(barBeats, 1.0);
    const Window bar = window(beat - barBeats, beat);
    const Window twoBars = window(beat - 2 * barBeats, beat);
    const Window lastBeat = window(beat - ShortBeats, beat);
    const Window barBefore = window(beat - 2 * barBeats, beat - barBeats);

    m[Antecedent::Time_Since_Note] = since(beat, m_lastNote);
    // In a break (no note in the last bar) the music's loudness is the one it
    // had before, not silence.
    m[Antecedent::Avg_Velocity] = bar.notes > 0 ? bar.meanVelocity() : twoBars.meanVelocity();
    // No notes in the last beat is no shift, whatever came before.
    const double shift = lastBeat.notes > 0 ? lastBeat.meanVelocity() - twoBars.meanVelocity() : 0.0;
    m[Antecedent::Sudden_Shift] = std::clamp(shift, -1.0, 1.0);
    if (shift >= ShiftThreshold)
        m_shiftUp = beat;
    if (shift <= -ShiftThreshold)
        m_shiftDown = beat;
    m[Antecedent::Time_Since_Shift_Up] = since(beat, m_shiftUp);
    m[Antecedent::Time_Since_Shift_Down] = since(beat, m_shiftDown);

    const double perBeat = 1.0 / (2 * barBeats * DensityScale);
    m[Antecedent::Full_Avg_Density] = std::min(1.0, twoBars.notes * perBeat);
    m[Antecedent::Low_Avg_Density] = std::min(1.0, twoBars.low * perBeat);
    m[Antecedent::High_Avg_Density] = std::min(1.0, twoBars.high * perBeat);

    m[Antecedent::Pedal] = m_pedal ? 1.0 : 0.0;
    m[Antecedent::Time_Since_Pedal] = since(beat, m_pedalDown);
    m[Antecedent::Mode] = playing(beat, barBeats) ? 1.0 : 0.0;

    // Hype: the last bar both louder and busier than the one before it; the
    // smaller of the two rises decides, 0.2 of velocity or of density (in
    // the density scale) counting as fully rising.
    const double louder = bar.meanVelocity() - barBefore.meanVelocity();
    const double busier = (bar.notes - barBefore.notes) / (barBeats * DensityScale);
    m[Antecedent::Hype] = (bar.notes > 0 && barBefore.notes > 0) ? std::clamp(std::min(louder, busier) / 0.2, 0.0, 1.0)
                                                                  : 0.0;
}

} // namespace Fuzzy
