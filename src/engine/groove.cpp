#include "groove.h"

#include <algorithm>

namespace Fuzzy {
namespace {

int velocity(int level, int percent)
{
    return std::clamp((level * percent + 50) / 100, 1, 127);
}

} // namespace

std::vector<Hit> grooveStep(long long step, int level)
{
    level = std::clamp(level, 1, 127);
    const int inBar = static_cast<int>(((step % StepsPerBar) + StepsPerBar) % StepsPerBar);
    std::vector<Hit> hits;
    // Kick on the one and the three, with a push on the and of two.
    if (inBar == 0 || inBar == 4)
        hits.push_back({Drums::Kick, velocity(level, 100)});
    else if (inBar == 3)
        hits.push_back({Drums::Kick, velocity(level, 70)});
    // Backbeat on two and four.
    if (inBar == 2 || inBar == 6)
        hits.push_back({Drums::Snare, velocity(level, 100)});
    // Eighths on the hi-hat, the beats louder than the offbeats.
    hits.push_back({Drums::ClosedHiHat, velocity(level, inBar % StepsPerBeat == 0 ? 75 : 50)});
    return hits;
}

int followVelocity(int level, int velocity)
{
    if (velocity <= 0)
        return level;
    velocity = std::min(velocity, 127);
    const int moved = level + (velocity - level) / 2;
    return std::clamp(moved, 1, 127);
}

} // namespace Fuzzy
