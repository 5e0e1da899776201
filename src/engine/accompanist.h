#pragma once

// The accompaniment core: input events with their times, a style, a rule set
// and a seed in; drum events with their times out. Pure: it touches no port,
// clock or file, and the same input, style, rules and seed give the same
// drums to the byte. Live play, playback, the renderer and the server all
// drive it; only where the events come from and go to differs.
//
// On every sixteenth step it measures the input, runs stages 1 and 2
// (Intensity, Complexity); on every beat it also runs stage 3 (Pattern and
// the mutes). What stage 3 decides takes effect at the next bar line: on a
// downbeat it runs before the bar starts, so each bar plays what was decided
// at its bar line, and the history antecedents (History_Pattern, the mutes'
// history, History_Mode) are the previous bar's.

#include "engine/engine.h"
#include "engine/features.h"
#include "engine/inference.h"
#include "engine/styles.h"
#include "engine/timeline.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace Fuzzy {

struct DrumEvent {
    double beat = 0.0;    // quarter notes from the start
    double seconds = 0.0; // from the start
    // At one time: the kit's program change first, then note-offs, then
    // note-ons.
    int order = 2;
    unsigned char size = 3;
    std::array<unsigned char, 3> bytes{};

    bool isNoteOn() const { return size == 3 && (bytes[0] & 0xf0) == 0x90 && bytes[2] > 0; }
    bool operator==(const DrumEvent &other) const
    {
        return beat == other.beat && seconds == other.seconds && order == other.order && size == other.size
            && bytes == other.bytes;
    }
};

// Time order, then the order at one time.
bool earlier(const DrumEvent &a, const DrumEvent &b);

// What the engine measured and decided at one step; plain data, so that it
// can be copied across threads as it is.
struct StepRecord {
    static constexpr int StrongestKept = 8;

    double seconds = 0.0;
    long long bar = 0;   // from the start, 0 first
    int beat = 0;        // in the bar, 0 first
    int step = 0;        // in the bar
    int barSteps = 16;   // steps of the bar
    bool stage3 = false; // stage 3 ran at this step
    Measures measures;
    Decisions decisions; // the latest decisions
    // The strongest rules behind the latest decisions, strongest first: the
    // Intensity and Complexity rules that fired at this step, and the Pattern
    // and mute rules of the latest beat (stage 3 decides only on beats, and
    // what it decided holds until the next beat decides again).
    std::array<FiredRule, StrongestKept> strongest{};
    int strongestCount = 0;
};

class Accompanist {
public:
    static constexpr std::uint32_t DefaultSeed = 1;

    Accompanist(const Style &style, const std::optional<RuleGroups> &rules, std::uint32_t seed, Timeline timeline,
                const Inference::Abandon &abandon = {});

    // The rules that could not be read (left out), and every rule it plays by.
    const std::vector<RuleProblem> &problems() const { return m_inference.problems(); }
    const std::vector<RuleInfo> &rules() const { return m_inference.rules(); }
    const Timeline &timeline() const { return m_timeline; }

    // An input message at `seconds` from the start; times never go back.
    void hear(double seconds, const unsigned char *bytes, std::size_t size);

    // Plays every step that starts at or before `seconds`: appends its drum
    // events (not in time order across steps) to `out`.
    void playUntil(double seconds, std::vector<DrumEvent> &out);

    // Where the next step starts, and how many steps were played.
    double nextStepSeconds() const { return m_timeline.step(m_next).seconds; }
    long long stepsPlayed() const { return m_next; }
    // The next step is a bar line.
    bool atBarLine() const;
    // The next step is a bar line and the bar before it played nothing.
    bool silentAtBarLine() const;

    // The last step played, and every rule that fired at it.
    const StepRecord &last() const { return m_last; }
    const std::vector<FiredRule> &lastFired() const { return m_inference.fired(); }

private:
    void playStep(const Step &step, std::vector<DrumEvent> &out);
    void barLine(const Step &step);
    void strike(const Step &step, const Hit &hit, std::vector<DrumEvent> &out);
    double uniform(); // 0..1 from the seeded generator

    const Style &m_style;
    Inference m_inference;
    Timeline m_timeline;
    FeatureTracker m_features;
    std::mt19937 m_random;

    long long m_next = 0; // the next step to play
    Measures m_measures;
    Decisions m_decisions;
    // The bar being played: its pattern and mutes.
    int m_barPattern = PatternTerm::None;
    bool m_barKickMuted = false;
    bool m_barSnareMuted = false;
    bool m_barPlayed = false; // the bar so far sounded a note
    // History across bar lines.
    double m_modeAtBarLine = 0.0;
    long long m_formBar = 0;
    std::array<double, 5> m_intensityAtBarLines{}; // the last bar lines' Intensity, newest first
    long long m_barLines = 0;
    long long m_kickMuteBegan = -1;
    long long m_bothMuted = -1;
    bool m_kitChosen = false;
    // The rules stage 3 fired at the latest beat, and this step's rules with
    // them (members, so that a step does not allocate once they have grown).
    std::vector<FiredRule> m_beatFired;
    std::vector<FiredRule> m_recordFired;
    StepRecord m_last;
};

struct TimedMessage {
    double seconds = 0.0;
    std::vector<unsigned char> bytes;
};

// After the input has ended, the drums go on to the end of their last bar
// with something in it, but no more than this many bars.
constexpr int EndingBars = 8;

// The accompaniment of an input known from start to end (a MIDI file),
// step by step: each step hears the input up to its own time first.
class Playthrough {
public:
    // `input` in time order; the input counts as lasting until `until` if
    // that is later than its last message.
    Playthrough(std::vector<TimedMessage> input, const Timeline &timeline, const Style &style,
                const std::optional<RuleGroups> &rules, std::uint32_t seed, double until = 0.0,
                const Inference::Abandon &abandon = {});

    // Plays the next step into `out`; false, playing nothing, once the
    // drums have ended.
    bool playStep(std::vector<DrumEvent> &out);
    double nextStepSeconds() const { return m_accompanist.nextStepSeconds(); }
    const Accompanist &accompanist() const { return m_accompanist; }
    const std::vector<TimedMessage> &input() const { return m_input; }

private:
    std::vector<TimedMessage> m_input;
    Accompanist m_accompanist;
    double m_inputEnd = 0.0;
    std::size_t m_heard = 0;
    int m_barsAfter = 0;
    bool m_ended = false;
};

// The channel messages of a song with their times.
std::vector<TimedMessage> timedMessages(const Song &song);

struct AccompanimentResult {
    std::vector<DrumEvent> events; // in time order
    std::vector<RuleProblem> problems;
};

// A whole accompaniment at once. `onStep`, when given, sees the accompanist
// after every step.
AccompanimentResult accompany(std::vector<TimedMessage> input, const Timeline &timeline, const Style &style,
                              const std::optional<RuleGroups> &rules, std::uint32_t seed, double until = 0.0,
                              const std::function<void(const Accompanist &)> &onStep = {});

} // namespace Fuzzy
