#pragma once

// Follows the beat of a live player from the times of the note-ons alone:
// strictly causal, it knows only what it has heard so far.
//
// The method is a Kalman filter on onset times (as in Cemgil, Kappen,
// Desain & Honing, "On tempo tracking: Tempogram representation and Kalman
// filtering", J. New Music Research 29(4), 2000): the state is the time of
// the last beat position heard and the beat period, the onsets are noisy
// measurements of positions on an eighth-note grid. Each onset is matched to
// the eighth near its predicted place that is most likely given how sure the
// filter is (nearest-neighbour data association with a small preference for
// the beat over the off-beat); an onset far from every eighth (a sixteenth, a
// swung off-beat, a grace note) is not used. The gain weights each onset by
// how sure the filter is of its period and phase against the onset's own
// scatter; process noise on the period lets the filter follow a ramp and take
// back a sudden step within a few beats. Because the grid never gets finer
// than an eighth and the period is only corrected in proportion to the
// distance in beats, neither sixteenth runs nor half-note comping can double
// or halve the tempo.
//
// The first note-on after silence (nothing for three bars: a rest of two
// bars is held through) is beat 0; the period is kept across silences. Notes of one chord (within a few tens of
// milliseconds) count as one onset at their mean time.

namespace Fuzzy {

class BeatTracker {
public:
    // Starts from `beatsPerMinute`; with `follow` false it keeps that tempo
    // and only takes the first note after silence as beat 0.
    explicit BeatTracker(double beatsPerMinute, bool follow = true);

    enum class Heard {
        Downbeat, // the first note after silence: beat 0 is now (once a chord)
        Used,     // it moved the period and the phase
        Ignored,  // too far from every eighth to tell anything
    };
    // A note-on at `seconds`; times never go back.
    Heard hear(double seconds);

    double period() const { return m_state.period; }
    double beatsPerMinute() const { return 60.0 / m_state.period; }
    // Beats since the last downbeat note (the grid the filter believes in
    // now), and its inverse.
    double beatAt(double seconds) const { return m_state.anchorBeat + (seconds - m_state.anchor) / m_state.period; }
    double secondsAt(double beat) const { return m_state.anchor + (beat - m_state.anchorBeat) * m_state.period; }

private:
    // Beats of silence after which the next note is a downbeat again.
    static constexpr double SilenceBeats = 12.0;

    // The filter's state.
    struct State {
        double anchorBeat = 0.0; // an eighth-note position
        double anchor = 0.0;     // its time
        double period = 0.5;
        double paa = 0.0, pap = 0.0, ppp = 0.0; // covariance of (anchor, period)
    };
    // A note-on at `seconds` would start anew (nothing heard for three bars).
    bool silentAt(double seconds) const;
    Heard update(double seconds);

    bool m_follow = true;
    bool m_started = false;
    State m_state;
    double m_lastOnset = -1.0; // the last note-on; negative before the first
    // The onset being heard (a chord): its first time, the sum of its
    // times, its notes, the state before it and what it did.
    double m_chordStart = -1.0;
    double m_chordSum = 0.0;
    int m_chordNotes = 0;
    State m_beforeChord;
    Heard m_chordHeard = Heard::Ignored;
};

} // namespace Fuzzy
