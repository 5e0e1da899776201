#include "beattracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Fuzzy {
namespace {

// Note-ons this close to the first of an onset are one chord.
constexpr double ChordSpread = 0.035;
// The scatter of a player's onsets around the grid, in seconds: on the beat,
// and (wider, for the looser off-beats) on the eighth between.
constexpr double BeatScatter = 0.012;
constexpr double OffBeatScatter = 0.02;
// How unsure of the start tempo the filter is (a share of the period), and
// of the first note's time.
constexpr double StartTempoDoubt = 0.12;
constexpr double StartPhaseDoubt = 0.01;
// After a silence the tempo is still believed, a little less.
constexpr double RestartTempoDoubt = 0.03;
// Process noise a beat: how far the period (a share of it) and the phase
// (seconds) may wander between two beats.
constexpr double PeriodDrift = 0.03;
constexpr double PhaseDrift = 0.006;
// An onset is used only within this many beats of a beat or, stricter (so
// that a swung off-beat is left out), of an off-beat eighth, and within this
// many standard deviations (squared) of where the filter expects it.
constexpr double BeatWindow = 0.3;
constexpr double OffBeatWindow = 0.1;
constexpr double Gate = 12.0;
// What an off-beat costs against a beat when both would fit (a log
// likelihood, doubled): the player is taken to mark the beat more often.
constexpr double OffBeatPrior = 2.0;
// A swung off-beat (two thirds into the beat) is an eighth too; it costs a
// little more, and it keeps a swung first bar from being heard as a faster
// tempo in straight time.
constexpr double SwungOffBeat = 2.0 / 3.0;
constexpr double SwungPrior = 3.0;
constexpr double SwungWindow = 0.1;
// The tempi the filter keeps to, as seconds a beat.
constexpr double ShortestPeriod = 60.0 / 300.0;
constexpr double LongestPeriod = 60.0 / 30.0;

} // namespace

BeatTracker::BeatTracker(double beatsPerMinute, bool follow)
    : m_follow(follow)
{
    m_state.period = std::clamp(60.0 / std::max(beatsPerMinute, 1.0), ShortestPeriod, LongestPeriod);
    m_state.ppp = std::pow(StartTempoDoubt * m_state.period, 2);
}

bool BeatTracker::silentAt(double seconds) const
{
    return !m_started || seconds - m_lastOnset > SilenceBeats * m_state.period;
}

BeatTracker::Heard BeatTracker::hear(double seconds)
{
    if (silentAt(seconds)) {
        // Beat 0 of a new start: the phase is this note, the period is kept.
        const double doubt = m_started ? RestartTempoDoubt : StartTempoDoubt;
        m_started = true;
        m_state.anchorBeat = 0.0;
        m_state.anchor = seconds;
        m_state.paa = StartPhaseDoubt * StartPhaseDoubt;
        m_state.pap = 0.0;
        m_state.ppp = std::max(m_state.ppp, std::pow(doubt * m_state.period, 2));
        m_lastOnset = seconds;
        m_chordStart = seconds;
        m_chordSum = seconds;
        m_chordNotes = 1;
        m_beforeChord = m_state;
        m_chordHeard = Heard::Downbeat;
        return Heard::Downbeat;
    }
    m_lastOnset = seconds;
    if (seconds - m_chordStart <= ChordSpread) {
        // One more note of the chord: the onset is heard again at the
        // chord's mean time, from the state before it.
        m_chordSum += seconds;
        ++m_chordNotes;
        const double mean = m_chordSum / m_chordNotes;
        m_state = m_beforeChord;
        if (m_chordHeard == Heard::Downbeat) {
            // The downbeat was taken at its first note; the phase moves.
            m_state.anchor = mean;
            return Heard::Used;
        }
        m_chordHeard = update(mean);
        return m_chordHeard;
    }
    m_chordStart = seconds;
    m_chordSum = seconds;
    m_chordNotes = 1;
    m_beforeChord = m_state;
    m_chordHeard = update(seconds);
    return m_chordHeard;
}

BeatTracker::Heard BeatTracker::update(double seconds)
{
    if (!m_follow)
        return Heard::Ignored;
    // The variance of the anchor's time predicted `m` beats on.
    const auto predictedPaa = [this](double m) {
        return m_state.paa + 2 * m * m_state.pap + m * m * m_state.ppp + PhaseDrift * PhaseDrift * m;
    };
    // The eighths around where the onset falls, each predicted from the
    // anchor; the likeliest within the gates wins.
    const double x = beatAt(seconds);
    const double nearest = std::round(2 * x) / 2;
    double bestCost = std::numeric_limits<double>::infinity();
    double bestBeat = 0.0;
    double bestResidual = 0.0;
    double bestS = 0.0;
    bool bestSwung = false;
    enum Kind { Beat, OffBeat, Swung };
    struct Candidate {
        double beat;
        Kind kind;
    };
    const double whole = std::floor(x);
    const bool nearestOnBeat = std::fmod(nearest, 1.0) == 0.0;
    const Candidate candidates[] = {
        {nearest, nearestOnBeat ? Beat : OffBeat},
        {nearest - 0.5, nearestOnBeat ? OffBeat : Beat},
        {nearest + 0.5, nearestOnBeat ? OffBeat : Beat},
        {whole + SwungOffBeat, Swung},
        {whole - 1 + SwungOffBeat, Swung},
    };
    for (const Candidate &candidate : candidates) {
        const double k = candidate.beat;
        const double m = k - m_state.anchorBeat;
        if (m < 0)
            continue;
        const bool onBeat = candidate.kind == Beat;
        const bool swung = candidate.kind == Swung;
        const double residual = seconds - (m_state.anchor + m * m_state.period);
        if (std::abs(residual) > (onBeat ? BeatWindow : swung ? SwungWindow : OffBeatWindow) * m_state.period)
            continue;
        const double paa = predictedPaa(m);
        const double scatter = onBeat ? BeatScatter : OffBeatScatter;
        const double s = paa + scatter * scatter;
        const double z2 = residual * residual / s;
        if (z2 > Gate)
            continue;
        const double cost = z2 + std::log(s) + (onBeat ? 0.0 : swung ? SwungPrior : OffBeatPrior);
        if (cost < bestCost) {
            bestCost = cost;
            bestBeat = k;
            bestResidual = residual;
            bestS = s;
            bestSwung = swung;
        }
    }
    if (!std::isfinite(bestCost) || bestSwung)
        return Heard::Ignored;

    // Predict the state at the chosen eighth, then correct it by the onset.
    const double m = bestBeat - m_state.anchorBeat;
    const double drift = PeriodDrift * m_state.period;
    const double paa = predictedPaa(m);
    const double pap = m_state.pap + m * m_state.ppp;
    const double ppp = m_state.ppp + drift * drift * m;
    const double gainPhase = paa / bestS;
    const double gainPeriod = pap / bestS;
    m_state.anchorBeat = bestBeat;
    m_state.anchor = m_state.anchor + m * m_state.period + gainPhase * bestResidual;
    m_state.period = std::clamp(m_state.period + gainPeriod * bestResidual, ShortestPeriod, LongestPeriod);
    const double newPaa = (1 - gainPhase) * paa;
    const double newPap = (1 - gainPhase) * pap;
    const double newPpp = ppp - gainPeriod * pap;
    m_state.paa = newPaa;
    m_state.pap = newPap;
    m_state.ppp = std::max(newPpp, 1e-12);
    return Heard::Used;
}

} // namespace Fuzzy
