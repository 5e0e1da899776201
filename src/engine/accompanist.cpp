#include "accompanist.h"

#include <algorithm>
#include <cmath>

namespace Fuzzy {
namespace {

constexpr int FormBars = 32;
constexpr int IntensityBarLines = 5; // the current bar line and the four before it
// Humanisation: how far a hit may move, in beats (about 5 ms at 120 beats a
// minute), and how far its velocity.
constexpr double TimingSpread = 0.01;
constexpr double VelocitySpread = 5.0;
// Intensity scales every velocity from about a third (Low) to a little over
// the written accent (Max).
constexpr double QuietestScale = 0.35;
constexpr double ScaleRange = 0.8;
constexpr double CrashIntensity = 0.8;

double gainOf(Voice voice)
{
    switch (voice) {
    case Voice::Ghost:
        return 0.5;
    case Voice::Swirl:
        return 0.75;
    case Voice::HatFoot:
        return 0.8;
    default:
        return 1.0;
    }
}

// Where the sixteenths of a beat fall, as parts of the beat: the off-beat
// eighth at `swing` (a half when straight), the other two halfway between.
double positionInBeat(int sixteenth, double swing)
{
    switch (sixteenth) {
    case 1:
        return swing / 2;
    case 2:
        return swing;
    case 3:
        return swing + (1 - swing) / 2;
    default:
        return 0.0;
    }
}

bool leadsIntoChorus(int pattern)
{
    return pattern == PatternTerm::IntroToChorus1
        || (pattern >= PatternTerm::FillToChorus1 && pattern < PatternTerm::FillToChorus1 + 7);
}

DrumEvent channelEvent(double beat, double seconds, int order, unsigned char status, unsigned char a, unsigned char b,
                       unsigned char size)
{
    DrumEvent event;
    event.beat = beat;
    event.seconds = seconds;
    event.order = order;
    event.size = size;
    event.bytes = {status, a, b};
    return event;
}

} // namespace

bool earlier(const DrumEvent &a, const DrumEvent &b)
{
    if (a.seconds != b.seconds)
        return a.seconds < b.seconds;
    return a.order < b.order;
}

Accompanist::Accompanist(const Style &style, const std::optional<RuleGroups> &rules, std::uint32_t seed,
                         Timeline timeline, const Inference::Abandon &abandon)
    : m_style(style)
    , m_inference(rules, abandon)
    , m_timeline(std::move(timeline))
    , m_random(seed)
{
    m_intensityAtBarLines.fill(std::nan(""));
    m_measures[Antecedent::History_Pattern] = PatternTerm::None;
}

double Accompanist::uniform()
{
    return static_cast<double>(m_random() >> 8) * (1.0 / 16777216.0);
}

void Accompanist::hear(double seconds, const unsigned char *bytes, std::size_t size)
{
    m_features.hear(m_timeline.beatAt(seconds), bytes, size);
}

void Accompanist::playUntil(double seconds, std::vector<DrumEvent> &out)
{
    for (;;) {
        const Step step = m_timeline.step(m_next);
        if (step.seconds > seconds)
            return;
        playStep(step, out);
        ++m_next;
    }
}

bool Accompanist::atBarLine() const
{
    return m_timeline.step(m_next).inBar == 0;
}

bool Accompanist::silentAtBarLine() const
{
    return atBarLine() && !m_barPlayed;
}

void Accompanist::barLine(const Step &step)
{
    if (m_barLines > 0) {
        m_measures[Antecedent::History_Pattern] = m_barPattern;
        m_measures[Antecedent::History_Mute_Kick] = m_barKickMuted ? 1.0 : 0.0;
        m_measures[Antecedent::History_Mute_Snare] = m_barSnareMuted ? 1.0 : 0.0;
        m_measures[Antecedent::History_Mode] = m_modeAtBarLine;
    }
    // The form starts where the musician starts playing, and again after a
    // bar line passed in silence.
    const bool playing = m_measures[Antecedent::Mode] > 0.5;
    if (m_barLines == 0 || (playing && m_measures[Antecedent::History_Mode] < 0.5))
        m_formBar = 0;
    else
        ++m_formBar;
    m_modeAtBarLine = playing ? 1.0 : 0.0;

    const auto barsSince = [&](long long bar) {
        return bar < 0 ? FeatureTracker::Longest
                       : std::min(FeatureTracker::Longest, static_cast<double>(step.bar - bar));
    };
    m_measures[Antecedent::Time_Since_Kick_Muted] = barsSince(m_kickMuteBegan);
    m_measures[Antecedent::Time_Since_KS_Muted] = barsSince(m_bothMuted);
    ++m_barLines;
    m_barPlayed = false;
}

void Accompanist::playStep(const Step &step, std::vector<DrumEvent> &out)
{
    const bool downbeat = step.inBar == 0;
    m_inference.clearFired();
    m_features.measure(step.beat, step.barSteps * step.length, m_measures);
    if (downbeat)
        barLine(step);
    m_measures[Antecedent::Bar] = static_cast<double>(m_formBar % FormBars);
    m_measures[Antecedent::Time_In_Bar] = static_cast<double>(step.inBar) / step.barSteps;

    m_inference.continuous(m_measures, m_decisions);
    if (downbeat) {
        std::rotate(m_intensityAtBarLines.rbegin(), m_intensityAtBarLines.rbegin() + 1, m_intensityAtBarLines.rend());
        m_intensityAtBarLines[0] = m_decisions.intensity;
    }
    const auto change = [&](std::size_t barsAgo) {
        // Before there were that many bar lines, against the oldest one.
        double then = m_intensityAtBarLines[barsAgo];
        for (std::size_t i = barsAgo; std::isnan(then) && i > 0; --i)
            then = m_intensityAtBarLines[i - 1];
        return std::isnan(then) ? 0.0 : m_decisions.intensity - then;
    };
    m_measures[Antecedent::Change_Intensity] = change(IntensityBarLines - 1);
    m_measures[Antecedent::Change_Intensity_Short] = change(1);

    const std::size_t continuousFired = m_inference.fired().size();
    const bool stage3 = step.inBar % StepsPerBeat == 0;
    if (stage3) {
        m_inference.categorical(m_measures, m_decisions);
        m_beatFired.assign(m_inference.fired().begin() + static_cast<std::ptrdiff_t>(continuousFired),
                           m_inference.fired().end());
    }

    if (downbeat) {
        const int before = m_barPattern;
        const bool kickWasMuted = m_barKickMuted;
        m_barPattern = m_decisions.pattern;
        m_barKickMuted = m_decisions.muteKick == MuteTerm::Muted;
        m_barSnareMuted = m_decisions.muteSnare == MuteTerm::Muted;
        if (m_barKickMuted && !kickWasMuted)
            m_kickMuteBegan = step.bar;
        if (m_barKickMuted && m_barSnareMuted)
            m_bothMuted = step.bar;
        if (!m_kitChosen) {
            // The kit before the first note.
            out.push_back(channelEvent(step.beat, step.seconds, 0, 0xc0 | Drum::Channel,
                                       static_cast<unsigned char>(m_style.kitProgram()), 0, 2));
            m_kitChosen = true;
        }
        const bool grooves = m_barPattern != PatternTerm::None && m_barPattern != PatternTerm::Outro;
        if (grooves && (m_decisions.intensity >= CrashIntensity || leadsIntoChorus(before)))
            strike(step, Hit{0, Voice::Crash, 0, 110}, out);
    }

    const BarPattern &pattern = m_style.patterns[static_cast<std::size_t>(m_barPattern)];
    const int at = patternStep(step.inBar, step.barSteps);
    const int layers = layersAt(m_decisions.complexity);
    for (const Hit &hit : pattern) {
        if (hit.step == at && hit.layer < layers)
            strike(step, hit, out);
    }

    m_last.seconds = step.seconds;
    m_last.bar = step.bar;
    m_last.beat = step.inBar / StepsPerBeat;
    m_last.step = step.inBar;
    m_last.barSteps = step.barSteps;
    m_last.stage3 = stage3;
    m_last.measures = m_measures;
    m_last.decisions = m_decisions;
    const std::vector<FiredRule> &fired = m_inference.fired();
    m_recordFired.assign(fired.begin(), fired.begin() + static_cast<std::ptrdiff_t>(continuousFired));
    m_recordFired.insert(m_recordFired.end(), m_beatFired.begin(), m_beatFired.end());
    const auto kept = std::min<std::size_t>(m_recordFired.size(), StepRecord::StrongestKept);
    std::partial_sort_copy(m_recordFired.begin(), m_recordFired.end(), m_last.strongest.begin(),
                           m_last.strongest.begin() + kept,
                           [](const FiredRule &a, const FiredRule &b) { return a.strength > b.strength; });
    m_last.strongestCount = static_cast<int>(kept);
}

void Accompanist::strike(const Step &step, const Hit &hit, std::vector<DrumEvent> &out)
{
    const int note = m_style.note(hit.voice, m_decisions.intensity);
    if ((m_barKickMuted && isKick(note)) || (m_barSnareMuted && isSnareFamily(note)))
        return;
    const double timing = (uniform() - 0.5) * 2 * TimingSpread;
    const double loudness = (uniform() - 0.5) * 2 * VelocitySpread;

    const int sixteenth = hit.step % StepsPerBeat;
    const double beatLength = step.length * StepsPerBeat;
    const double offset = (positionInBeat(sixteenth, m_style.swing) - sixteenth / 4.0) * beatLength;
    const double on = std::max(0.0, step.beat + offset + timing);
    const double off = on + step.length / 2;

    const double scale = QuietestScale + ScaleRange * m_decisions.intensity;
    const int velocity = std::clamp(static_cast<int>(std::lround(hit.accent * gainOf(hit.voice) * scale + loudness)), 1,
                                    127);
    const auto n = static_cast<unsigned char>(note);
    out.push_back(channelEvent(on, m_timeline.secondsAt(on), 2, 0x90 | Drum::Channel, n,
                               static_cast<unsigned char>(velocity), 3));
    out.push_back(channelEvent(off, m_timeline.secondsAt(off), 1, 0x80 | Drum::Channel, n, 0, 3));
    m_barPlayed = true;
}

std::vector<TimedMessage> timedMessages(const Song &song)
{
    const TempoMap map(song);
    std::vector<TimedMessage> messages;
    messages.reserve(song.events.size());
    for (const Song::Event &event : song.events)
        messages.push_back({map.seconds(static_cast<double>(event.tick)), event.bytes});
    return messages;
}

Playthrough::Playthrough(std::vector<TimedMessage> input, const Timeline &timeline, const Style &style,
                         const std::optional<RuleGroups> &rules, std::uint32_t seed, double until,
                         const Inference::Abandon &abandon)
    : m_input(std::move(input))
    , m_accompanist(style, rules, seed, timeline, abandon)
    , m_inputEnd(std::max(until, m_input.empty() ? 0.0 : m_input.back().seconds))
{
}

bool Playthrough::playStep(std::vector<DrumEvent> &out)
{
    if (m_ended)
        return false;
    const double at = m_accompanist.nextStepSeconds();
    for (; m_heard < m_input.size() && m_input[m_heard].seconds <= at; ++m_heard)
        m_accompanist.hear(m_input[m_heard].seconds, m_input[m_heard].bytes.data(), m_input[m_heard].bytes.size());
    if (at > m_inputEnd && m_accompanist.atBarLine()
        && (m_accompanist.silentAtBarLine() || ++m_barsAfter > EndingBars)) {
        m_ended = true;
        return false;
    }
    m_accompanist.playUntil(at, out);
    return true;
}

AccompanimentResult accompany(std::vector<TimedMessage> input, const Timeline &timeline, const Style &style,
                              const std::optional<RuleGroups> &rules, std::uint32_t seed, double until,
                              const std::function<void(const Accompanist &)> &onStep)
{
    Playthrough playthrough(std::move(input), timeline, style, rules, seed, until);
    AccompanimentResult result;
    result.problems = playthrough.accompanist().problems();
    while (playthrough.playStep(result.events)) {
        if (onStep)
            onStep(playthrough.accompanist());
    }
    std::stable_sort(result.events.begin(), result.events.end(), earlier);
    return result;
}

} // namespace Fuzzy
