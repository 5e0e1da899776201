#include "styles.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace Fuzzy {
namespace {

// A lane is one voice written as a string of steps:
//   "."        no hit
//   "0" to "3" a hit in that layer, normal (velocity 90 at a middle Intensity)
//   "A" to "D" the same, accented (115)
//   "a" to "d" the same, soft (60)
struct Lane {
    Voice voice;
    const char *steps;
    int from = 0; // the step the string starts at
};

void addLane(BarPattern &pattern, const Lane &lane, int fromStep = 0, int toStep = 16)
{
    const std::string steps(lane.steps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const int step = lane.from + static_cast<int>(i);
        const char c = steps[i];
        if (c == '.' || step < fromStep || step >= toStep)
            continue;
        Hit hit;
        hit.step = step;
        hit.voice = lane.voice;
        if (c >= '0' && c <= '3') {
            hit.layer = c - '0';
            hit.accent = 90;
        } else if (c >= 'A' && c <= 'D') {
            hit.layer = c - 'A';
            hit.accent = 115;
        } else {
            hit.layer = c - 'a';
            hit.accent = 60;
        }
        pattern.push_back(hit);
    }
}

BarPattern lanes(std::initializer_list<Lane> list, int fromStep = 0, int toStep = 16)
{
    BarPattern pattern;
    for (const Lane &lane : list)
        addLane(pattern, lane, fromStep, toStep);
    return pattern;
}

void append(BarPattern &to, const BarPattern &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// Everything of `pattern` before `step`.
BarPattern before(const BarPattern &pattern, int step)
{
    BarPattern out;
    std::copy_if(pattern.begin(), pattern.end(), std::back_inserter(out), [&](const Hit &h) { return h.step < step; });
    return out;
}

// Everything of `pattern` from `step` on.
BarPattern from(const BarPattern &pattern, int step)
{
    BarPattern out;
    std::copy_if(pattern.begin(), pattern.end(), std::back_inserter(out), [&](const Hit &h) { return h.step >= step; });
    return out;
}

struct Parts {
    BarPattern groove;             // Chorus-1
    BarPattern intro;              // Intro-To-Chorus-1
    BarPattern outro;              // Outro
    std::array<BarPattern, 4> fills; // two-beat figures, steps 8 to 15
    BarPattern build;              // one beat leading into a long fill, steps 4 to 7
};

// Every Pattern term's bar from the parts of a style: the groove, with the
// end of the bar given to a fill (one beat for Fill-1 and Fill-3, two for
// Fill-4 and the first fills to the chorus, three for the longer ones).
std::array<BarPattern, PatternTerm::Count> patternsOf(const Parts &p)
{
    std::array<BarPattern, PatternTerm::Count> patterns;
    patterns[PatternTerm::Chorus1] = p.groove;
    patterns[PatternTerm::IntroToChorus1] = p.intro;
    patterns[PatternTerm::Outro] = p.outro;

    const auto fill = [&](int grooveUntil, int figure, bool withBuild) {
        BarPattern bar = before(p.groove, grooveUntil);
        if (withBuild)
            append(bar, p.build);
        append(bar, from(p.fills[static_cast<std::size_t>(figure)], grooveUntil <= 8 ? 8 : grooveUntil));
        return bar;
    };
    patterns[PatternTerm::Fill1] = fill(12, 0, false);
    patterns[PatternTerm::Fill3] = fill(12, 1, false);
    patterns[PatternTerm::Fill4] = fill(8, 2, false);
    for (int k = 1; k <= 7; ++k) {
        const int term = PatternTerm::FillToChorus1 + k - 1;
        patterns[static_cast<std::size_t>(term)] = k <= 3 ? fill(8, (k + 2) % 4, false) : fill(4, (k + 2) % 4, true);
    }
    return patterns;
}

Style nuJazz()
{
    Parts p;
    p.groove = lanes({
        {Voice::Keeper, "A303A303A303A303"},
        {Voice::Kick, "A.....1.0.1...2."},
        {Voice::Snare, "....A.......A..."},
        {Voice::Ghost, "..c....c..c..c.d"},
        {Voice::OpenHat, "..............2."},
    });
    p.intro = lanes({
        {Voice::Keeper, "0.a.0.a.0.a.0.a."},
        {Voice::Kick, "0.......a......."},
        {Voice::SideStick, "....0.......0..."},
        {Voice::Snare, "...............1"},
    });
    p.outro = lanes({
        {Voice::Crash, "A..............."},
        {Voice::Kick, "A..............."},
        {Voice::Snare, "A..............."},
    });
    p.fills = {
        lanes({{Voice::Snare, "0.0.0000", 8}, {Voice::Kick, "0...0...", 8}, {Voice::Ghost, ".c.c....", 8}}),
        lanes({{Voice::Snare, "A.0.A...", 8}, {Voice::TomHigh, "....0...", 8}, {Voice::TomMid, ".....0..", 8},
               {Voice::TomLow, "......0.", 8}, {Voice::TomFloor, ".......0", 8}, {Voice::Kick, "0.......", 8}}),
        lanes({{Voice::Snare, "0..0..0.", 8}, {Voice::TomFloor, ".0..0..0", 8}, {Voice::Kick, "0...0...", 8},
               {Voice::Ghost, "..c..c..", 8}}),
        lanes({{Voice::Snare, "A0a0A0a0", 8}, {Voice::Kick, "0.......", 8}, {Voice::TomFloor, "......A.", 8}}),
    };
    p.build = lanes({{Voice::Snare, "a.a.", 4}, {Voice::Ghost, ".c.c", 4}, {Voice::Kick, "0...", 4}});
    Style style;
    style.name = "NuJazz";
    style.swing = 0.5;
    style.patterns = patternsOf(p);
    return style;
}

// The bossa nova: the clave (3-2, on sixteenths of one bar) in the base
// layer, the surdo-like kick on each beat and its "a", the hi-hat foot on 2
// and 4 from the second layer.
Parts bossaParts(Voice clave, Voice time, const char *timeSteps)
{
    Parts p;
    p.groove = lanes({
        {time, timeSteps},
        {clave, "A..0..0...0..0.."},
        {Voice::Kick, "A..1a..1A..1a..1"},
        {Voice::HatFoot, "....1.......1..."},
        {Voice::Ghost, "........c.....c."},
    });
    p.intro = lanes({
        {time, "0...0...0...0..."},
        {clave, "A..0..0...0..0.."},
        {Voice::Kick, "a.......a......."},
    });
    p.outro = lanes({
        {Voice::Crash, "A..............."},
        {Voice::Kick, "A..............."},
        {clave, "A..............."},
    });
    p.fills = {
        lanes({{clave, "0..0..0.", 8}, {Voice::TomLow, ".....0.0", 8}, {Voice::Kick, "0..1a..1", 8}}),
        lanes({{Voice::TomHigh, "0.0.....", 8}, {Voice::TomMid, "....0.0.", 8}, {Voice::TomFloor, ".......0", 8},
               {Voice::Kick, "0...0...", 8}}),
        lanes({{Voice::Snare, "a.a.0.0.", 8}, {Voice::TomFloor, ".a.a.0.0", 8}, {Voice::Kick, "0...0...", 8}}),
        lanes({{Voice::Snare, "0.0.A.0A", 8}, {Voice::TomLow, ".0.0....", 8}, {Voice::Kick, "0.....0.", 8}}),
    };
    p.build = lanes({{clave, "0..0", 4}, {Voice::Kick, "0...", 4}});
    return p;
}

Style jazzBossa()
{
    Style style;
    style.name = "JazzBossa";
    style.swing = 0.5;
    style.patterns = patternsOf(bossaParts(Voice::SideStick, Voice::Keeper, "A.03A.03A.03A.03"));
    return style;
}

Style bossaBrushes()
{
    Parts p = bossaParts(Voice::Slap, Voice::Keeper, "0...0...0...0...");
    // The brushes sweep the eighths.
    addLane(p.groove, {Voice::Swirl, "a.a.a.a.a.a.a.a."});
    addLane(p.intro, {Voice::Swirl, "a...a...a...a..."});
    Style style;
    style.name = "BossaBrushes";
    style.swing = 0.5;
    style.brushes = true;
    style.patterns = patternsOf(p);
    return style;
}

// Swung brushes: a sweep on every beat, taps on 2 and 4, the ride's
// spang-a-lang (1, 2, and-of-2, 3, 4, and-of-4, the "and"s swung), the
// hi-hat foot on 2 and 4, the kick feathered from the second layer.
Style brushesSwing()
{
    Parts p;
    p.groove = lanes({
        {Voice::Keeper, "A...A.0.A...A.0."},
        {Voice::Swirl, "a...a...a...a..."},
        {Voice::Snare, "....a.......a..."},
        {Voice::HatFoot, "....0.......0..."},
        {Voice::Kick, "b...b...b...b..."},
        {Voice::Ghost, "......c.....c.d."},
        {Voice::Slap, "..........2....."},
    });
    p.intro = lanes({
        {Voice::Swirl, "a...a...a...a..."},
        {Voice::HatFoot, "....0.......0..."},
        {Voice::Keeper, "0...0...0...0.0."},
    });
    p.outro = lanes({
        {Voice::Crash, "A..............."},
        {Voice::Kick, "A..............."},
        {Voice::Slap, "A..............."},
        {Voice::Swirl, "....a..........."},
    });
    p.fills = {
        lanes({{Voice::Snare, "0.0.0.0.", 8}, {Voice::Kick, "b...b...", 8}, {Voice::Swirl, "a.......", 8}}),
        lanes({{Voice::Slap, "0.....0.", 8}, {Voice::TomMid, "..0.....", 8}, {Voice::TomFloor, "....0...", 8},
               {Voice::Kick, "......0.", 8}}),
        lanes({{Voice::Snare, "a.0.a.0.", 8}, {Voice::TomFloor, "..a...a.", 8}, {Voice::Kick, "0...0...", 8}}),
        lanes({{Voice::Snare, "0.0.0.A.", 8}, {Voice::TomLow, "..0.....", 8}, {Voice::Kick, "0.....0.", 8},
               {Voice::Swirl, "a...a...", 8}}),
    };
    p.build = lanes({{Voice::Swirl, "a...", 4}, {Voice::Snare, "..a.", 4}});
    Style style;
    style.name = "BrushesSwing";
    style.swing = 0.64;
    style.brushes = true;
    style.patterns = patternsOf(p);
    return style;
}

} // namespace

int Style::note(Voice voice, double intensity) const
{
    switch (voice) {
    case Voice::Keeper:
        // Soft playing keeps time on the closed hi-hat, anything louder on
        // the ride.
        return intensity < 0.4 ? Drum::ClosedHiHat : Drum::Ride;
    case Voice::Kick:
        return Drum::Kick;
    case Voice::Snare:
    case Voice::Ghost:
        return Drum::Snare;
    case Voice::SideStick:
        return Drum::SideStick;
    case Voice::Swirl:
        return brushes ? Drum::BrushSwirl : Drum::Snare;
    case Voice::Slap:
        return brushes ? Drum::BrushSlap : Drum::SideStick;
    case Voice::HatFoot:
        return Drum::PedalHiHat;
    case Voice::OpenHat:
        return Drum::OpenHiHat;
    case Voice::Crash:
        return Drum::Crash;
    case Voice::TomHigh:
        return Drum::HighTom;
    case Voice::TomMid:
        return Drum::MidTom;
    case Voice::TomLow:
        return Drum::LowTom;
    case Voice::TomFloor:
        return Drum::FloorTom;
    }
    return Drum::Snare;
}

const std::vector<const Style *> &allStyles()
{
    static const Style styles[] = {nuJazz(), jazzBossa(), brushesSwing(), bossaBrushes()};
    static const std::vector<const Style *> list = {&styles[0], &styles[1], &styles[2], &styles[3]};
    return list;
}

const Style *styleNamed(std::string_view name)
{
    for (const Style *style : allStyles()) {
        if (style->name == name)
            return style;
    }
    return nullptr;
}

int patternStep(int inBar, int barSteps)
{
    if (barSteps == 16)
        return inBar;
    if (inBar >= barSteps - 4)
        return 12 + inBar - (barSteps - 4);
    return inBar % 12;
}

int layersAt(double complexity)
{
    return 1 + std::clamp(static_cast<int>(std::lround(complexity * 3.0)), 0, 3);
}

bool isKick(int note)
{
    return note == 35 || note == 36;
}

bool isSnareFamily(int note)
{
    return note >= 37 && note <= 40;
}

} // namespace Fuzzy
