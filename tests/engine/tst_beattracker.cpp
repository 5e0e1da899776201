// The beat tracker on performances made here: a player's onsets with a
// scatter of +-10 ms (three notes a chord), against the beats the player
// meant. Each row says from which beat on the tracker must have the beat
// (counted from the first note), its tempo and its phase, and which beats
// after a sudden change it may take to catch up.

#include "engine/beattracker.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

using namespace Fuzzy;

namespace {

constexpr int Bars = 32;
// How early, before a beat, the tracker's belief is looked at: the drums
// are worked out this far ahead.
constexpr double Lookahead = 0.03;

enum class Shape { Steady, Ramp, StepUp, StepDown, Rubato, Rest };
enum class Figure { Comping, Quarters, Halves, Sixteenths, Swing };

// Beats a minute of the player at `beat`.
double tempoAt(Shape shape, double base, double beat)
{
    switch (shape) {
    case Shape::Ramp:
        return base + 0.2 * base * std::min(beat, 64.0) / 64.0;
    case Shape::StepUp:
        return beat < 32 ? base : base * 1.1;
    case Shape::StepDown:
        return beat < 32 ? base : base * 0.9;
    case Shape::Rubato:
        return base * (1 + 0.08 * std::sin(2 * M_PI * beat / 32));
    default:
        return base;
    }
}

struct Performance {
    std::vector<double> beatSeconds; // when each beat falls, beat 0 first
    std::vector<double> onsets;      // in time order
};

Performance perform(Shape shape, Figure figure, double base, std::uint32_t seed)
{
    Performance p;
    const int beats = Bars * 4;
    p.beatSeconds.push_back(0.0);
    for (int b = 0; b < beats + 1; ++b) {
        // The tempo within the beat, in small steps.
        double t = p.beatSeconds.back();
        for (int i = 0; i < 16; ++i)
            t += 60.0 / tempoAt(shape, base, b + (i + 0.5) / 16) / 16;
        p.beatSeconds.push_back(t);
    }
    const auto at = [&](double beat) {
        const int whole = static_cast<int>(std::floor(beat));
        return p.beatSeconds[whole] + (beat - whole) * (p.beatSeconds[whole + 1] - p.beatSeconds[whole]);
    };
    std::vector<double> positions;
    switch (figure) {
    case Figure::Comping:
        positions = {0, 1, 1.5, 2, 3, 3.5};
        break;
    case Figure::Quarters:
        positions = {0, 1, 2, 3};
        break;
    case Figure::Halves:
        positions = {0, 2};
        break;
    case Figure::Sixteenths:
        for (int i = 0; i < 16; ++i)
            positions.push_back(i * 0.25);
        break;
    case Figure::Swing:
        for (int i = 0; i < 4; ++i)
            positions.insert(positions.end(), {double(i), i + 2.0 / 3});
        break;
    }
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> scatter(-0.01, 0.01);
    for (int bar = 0; bar < Bars; ++bar) {
        if (shape == Shape::Rest && (bar == 12 || bar == 13))
            continue;
        for (double position : positions) {
            const int notes = figure == Figure::Sixteenths ? 1 : 3;
            for (int n = 0; n < notes; ++n)
                p.onsets.push_back(at(bar * 4 + position) + scatter(random));
        }
    }
    // The first note is the player's beat 0.
    std::sort(p.onsets.begin(), p.onsets.end());
    return p;
}

} // namespace

class TestBeatTracker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsThePlayer_data();
    void followsThePlayer();
    void keepsItsTempoWhenNotFollowing();
    void aNoteAfterSilenceIsADownbeat();
};

void TestBeatTracker::followsThePlayer_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("figure");
    QTest::addColumn<double>("tempo");   // the player's, at the start
    QTest::addColumn<double>("start");   // the tracker's start tempo
    QTest::addColumn<int>("settled");    // from this beat on it has the beat
    QTest::addColumn<int>("changeBeat"); // a change here may take two bars (-1: none)
    QTest::addColumn<double>("phaseMs"); // every settled beat this close
    QTest::addColumn<double>("tempoShare"); // and its tempo this close, as a share

    const auto row = [](const char *name, Shape shape, Figure figure, double tempo, double start, int settled,
                        int change, double phase, double share = 0.04) {
        QTest::newRow(name) << int(shape) << int(figure) << tempo << start << settled << change << phase << share;
    };
    row("steady at its start tempo", Shape::Steady, Figure::Comping, 100, 100, 2, -1, 20);
    row("steady, started 10% fast", Shape::Steady, Figure::Comping, 100, 110, 4, -1, 20);
    row("steady, started 10% slow", Shape::Steady, Figure::Comping, 100, 90, 4, -1, 20);
    row("ramp 100 to 120 over 16 bars", Shape::Ramp, Figure::Comping, 100, 100, 4, -1, 20);
    row("step up 10% at bar 9", Shape::StepUp, Figure::Comping, 100, 100, 4, 32, 20);
    row("step down 10% at bar 9", Shape::StepDown, Figure::Comping, 100, 100, 4, 32, 20);
    // Rubato: the tempo is always moving, and the filter's lags a little.
    row("rubato 8%", Shape::Rubato, Figure::Comping, 100, 100, 4, -1, 30, 0.07);
    row("two bars of rest", Shape::Rest, Figure::Comping, 100, 110, 4, -1, 25);
    row("half notes, started fast", Shape::Steady, Figure::Halves, 100, 110, 8, -1, 20);
    row("half notes, started slow", Shape::Steady, Figure::Halves, 100, 90, 8, -1, 20);
    row("sixteenths, started fast", Shape::Steady, Figure::Sixteenths, 100, 110, 8, -1, 20);
    row("sixteenths, started slow", Shape::Steady, Figure::Sixteenths, 100, 90, 8, -1, 20);
    row("swing at 160, started fast", Shape::Steady, Figure::Swing, 160, 176, 4, -1, 20);
    row("swing at 160, started slow", Shape::Steady, Figure::Swing, 160, 144, 4, -1, 20);
    row("player 25% slower than the start", Shape::Steady, Figure::Comping, 100, 125, 4, -1, 20);
    row("player 25% faster than the start", Shape::Steady, Figure::Quarters, 100, 80, 4, -1, 20);
}

// Catches a tracker that loses the beat, locks on to a double, half or other
// multiple of it (the beat count would be off), lags a ramp, does not take
// back a step, or drifts through a rest.
void TestBeatTracker::followsThePlayer()
{
    QFETCH(int, shape);
    QFETCH(int, figure);
    QFETCH(double, tempo);
    QFETCH(double, start);
    QFETCH(int, settled);
    QFETCH(int, changeBeat);
    QFETCH(double, phaseMs);
    QFETCH(double, tempoShare);

    const Performance p = perform(Shape(shape), Figure(figure), tempo, 7);
    BeatTracker tracker(start);
    std::size_t heard = 0;
    double worst = 0.0;
    for (int beat = 1; beat < Bars * 4; ++beat) {
        const double due = p.beatSeconds[beat];
        for (; heard < p.onsets.size() && p.onsets[heard] <= due - Lookahead; ++heard)
            tracker.hear(p.onsets[heard]);
        if (beat < settled || (changeBeat >= 0 && beat >= changeBeat && beat < changeBeat + 8))
            continue;
        // The beat it believes in nearest the player's, counted from the
        // first note, and how far from it.
        const double believed = tracker.beatAt(due);
        QVERIFY2(std::lround(believed) == beat,
                 qPrintable(QStringLiteral("beat %1 taken for %2").arg(beat).arg(believed)));
        const double error = std::abs(tracker.secondsAt(std::round(believed)) - due) * 1000;
        worst = std::max(worst, error);
        const double trueTempo = 60.0 / (p.beatSeconds[beat + 1] - p.beatSeconds[beat]);
        QVERIFY2(std::abs(tracker.beatsPerMinute() / trueTempo - 1) < tempoShare,
                 qPrintable(QStringLiteral("beat %1: %2 beats a minute for %3")
                                .arg(beat)
                                .arg(tracker.beatsPerMinute())
                                .arg(trueTempo)));
    }
    QVERIFY2(worst <= phaseMs, qPrintable(QStringLiteral("%1 ms").arg(worst)));
}

// Catches a tracker that moves its tempo when told not to follow.
void TestBeatTracker::keepsItsTempoWhenNotFollowing()
{
    const Performance p = perform(Shape::Steady, Figure::Comping, 100, 3);
    BeatTracker tracker(120, false);
    for (double onset : p.onsets)
        tracker.hear(onset);
    QCOMPARE(tracker.beatsPerMinute(), 120.0);
    QVERIFY(std::abs(tracker.secondsAt(0) - p.onsets.front()) < 0.02);
}

// Catches a tracker that does not start anew after a long silence, or that
// forgets the tempo it had.
void TestBeatTracker::aNoteAfterSilenceIsADownbeat()
{
    BeatTracker tracker(120);
    QCOMPARE(tracker.hear(1.0), BeatTracker::Heard::Downbeat);
    // The rest of the chord is the same downbeat, not a new one.
    QCOMPARE(tracker.hear(1.004), BeatTracker::Heard::Used);
    QCOMPARE(tracker.hear(0.996 + 0.01), BeatTracker::Heard::Used);
    QVERIFY(std::abs(tracker.secondsAt(0) - 1.0033) < 0.001);
    for (int beat = 1; beat < 16; ++beat)
        QCOMPARE(tracker.hear(1.0 + beat * 0.6), BeatTracker::Heard::Used);
    QVERIFY(std::abs(tracker.beatsPerMinute() - 100) < 3);
    // Two bars of rest: still the same beat.
    QCOMPARE(tracker.hear(1.0 + 23 * 0.6), BeatTracker::Heard::Used);
    // Three bars more: a new start, at the tempo it had.
    QCOMPARE(tracker.hear(1.0 + 36.3 * 0.6), BeatTracker::Heard::Downbeat);
    QVERIFY(std::abs(tracker.beatAt(1.0 + 36.3 * 0.6)) < 1e-9);
    QVERIFY(std::abs(tracker.beatsPerMinute() - 100) < 3);
}

QTEST_GUILESS_MAIN(TestBeatTracker)
#include "tst_beattracker.moc"
