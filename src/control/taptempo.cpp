#include "taptempo.h"

#include <QtGlobal>

#include <cmath>

namespace TapTempo {

void tap(QVector<qint64> &taps, qint64 ms)
{
    if (!taps.isEmpty() && (ms - taps.last() > LongestGapMs || ms <= taps.last()))
        taps.clear();
    taps.append(ms);
    while (taps.size() > TapsKept)
        taps.removeFirst();
}

int tempoOf(const QVector<qint64> &taps)
{
    if (taps.size() < 2)
        return 0;
    const double interval = static_cast<double>(taps.last() - taps.first()) / (taps.size() - 1);
    return qBound(Fuzzy::SlowestTempo, static_cast<int>(std::lround(60000.0 / interval)), Fuzzy::FastestTempo);
}

} // namespace TapTempo
