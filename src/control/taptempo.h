#pragma once

// The tempo a musician taps: from the last four taps (three intervals), or as
// many as there are once there are two. A pause of more than two seconds
// starts a new count.

#include "engine/engine.h"

#include <QVector>

namespace TapTempo {

constexpr qint64 LongestGapMs = 2000;
constexpr int TapsKept = 4;

// Adds a tap at `ms` (a monotonic clock) to `taps`, keeping the last four of
// the current count.
void tap(QVector<qint64> &taps, qint64 ms);
// The tempo the taps give, whole beats a minute within 40..240; 0 while there
// are fewer than two.
int tempoOf(const QVector<qint64> &taps);

} // namespace TapTempo
