// The accompaniment core against the music: a few bars of steady playing,
// accompanied with the built-in rules and with one custom rule, compared by a
// statistic with a margin (never by exact velocities); seeds, styles, swing,
// kits, meters and the ending.

#include "engine/accompanist.h"
#include "midi/notetracker.h"
#include "engine/rendering.h"
#include "midi/songfile.h"

#include <QTest>

#include <algorithm>
#include <numeric>
#include <set>

using namespace Fuzzy;

namespace {

constexpr int PerQuarter = 480;
constexpr int Bars = 8;

// Bars of steady quarter-note chords (C3, C4, E4), each held for an eighth,
// at 120 beats a minute in 4/4 unless a meter is given.
Song steadySong(int velocity = 80, int bars = Bars, int beatsPerBar = 4, int meterDenominator = 4)
{
    Song song;
    song.division = PerQuarter;
    const int beatTicks = PerQuarter * 4 / meterDenominator;
    if (beatsPerBar != 4 || meterDenominator != 4)
        song.meters.push_back({0, beatsPerBar, meterDenominator});
    for (int beat = 0; beat < bars * beatsPerBar; ++beat) {
        const auto tick = static_cast<std::uint64_t>(beat * beatTicks);
        for (unsigned char pitch : {48, 60, 64})
            song.events.push_back({tick, {0x90, pitch, static_cast<unsigned char>(velocity)}});
        for (unsigned char pitch : {48, 60, 64})
            song.events.push_back({tick + beatTicks / 2, {0x80, pitch, 0}});
    }
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const Song::Event &a, const Song::Event &b) { return a.tick < b.tick; });
    song.endTick = static_cast<std::uint64_t>(bars * beatsPerBar * beatTicks);
    return song;
}

std::optional<RuleGroups> oneRule(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const std::string rule = text.toStdString();
    const std::string consequent = rule.substr(rule.find(',') + 1, rule.find('[', rule.find(',')) - rule.find(',') - 1);
    return RuleGroups{{consequent, {rule}}};
}

AccompanimentResult accompanySong(const Song &song, const std::optional<RuleGroups> &rules,
                                  const Style &style = *styleNamed("NuJazz"), std::uint32_t seed = 1)
{
    return accompany(timedMessages(song), Timeline::of(song), style, rules, seed,
                     TempoMap(song).seconds(static_cast<double>(song.endTick)));
}

std::vector<DrumEvent> noteOns(const std::vector<DrumEvent> &events, double fromBeat = 0.0,
                               double untilBeat = 1e9)
{
    std::vector<DrumEvent> ons;
    std::copy_if(events.begin(), events.end(), std::back_inserter(ons),
                 [&](const DrumEvent &e) { return e.isNoteOn() && e.beat >= fromBeat && e.beat < untilBeat; });
    return ons;
}

// The statistic a row compares, over the bars the input plays after the
// first (the first bar is decided before the rules have heard much).
double statistic(const QString &measure, const std::vector<DrumEvent> &events)
{
    const std::vector<DrumEvent> ons = noteOns(events, 4.0, Bars * 4.0);
    if (measure == QLatin1String("velocity")) {
        double sum = 0;
        for (const DrumEvent &e : ons)
            sum += e.bytes[2];
        return ons.empty() ? 0.0 : sum / ons.size();
    }
    if (measure == QLatin1String("notesPerBar"))
        return static_cast<double>(ons.size()) / (Bars - 1);
    const auto count = [&](bool (*which)(int)) {
        return static_cast<double>(std::count_if(ons.begin(), ons.end(), [&](const DrumEvent &e) { return which(e.bytes[1]); }));
    };
    if (measure == QLatin1String("kicks"))
        return count(&isKick);
    if (measure == QLatin1String("snares"))
        return count(&isSnareFamily);
    // Every drum note, the first bar and the ending included.
    return static_cast<double>(noteOns(events).size());
}

} // namespace

class TestAccompanist : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rulesChangeTheDrums_data();
    void rulesChangeTheDrums();
    void louderPlayingLouderDrums();
    void unreadableRulesAreLeftOutTheRestPlay();
    void sameSeedSameBytes();
    void stylesSoundApart();
    void everyNoteEndsOnTheDrumChannel_data();
    void everyNoteEndsOnTheDrumChannel();
    void swingPlacesTheOffBeat_data();
    void swingPlacesTheOffBeat();
    void barsFollowTheMeterAndTempo();
    void silentUntilTheMusicianPlaysAndEndsAfter();
    void beatDecisionsHoldTheirRulesBetweenBeats_data();
    void beatDecisionsHoldTheirRulesBetweenBeats();
};

// Catches rules that change nothing, consequents that act on the wrong part
// of the drums, mutes that leave a drum playing, custom rules that do not
// replace the built-in ones or that change the drums without firing.
void TestAccompanist::rulesChangeTheDrums_data()
{
    QTest::addColumn<QString>("rule");     // the custom rule
    QTest::addColumn<QString>("against");  // another rule, or empty: the built-in rules
    QTest::addColumn<QString>("measure");  // see statistic()
    QTest::addColumn<QString>("relation"); // "above", "below" (by `factor`), "none", "same"
    QTest::addColumn<double>("factor");

    QTest::newRow("Intensity Max plays louder") << "Avg_Velocity['Anything'] ,Intensity['Max']" << "" << "velocity"
                                                << "above" << 1.15;
    QTest::newRow("Intensity Low plays quieter") << "Avg_Velocity['Anything'] ,Intensity['Low']" << "" << "velocity"
                                                 << "below" << 0.85;
    QTest::newRow("Complexity Max busier than Low") << "Full_Avg_Density['Anything'] ,Complexity['Max']"
                                                    << "Full_Avg_Density['Anything'] ,Complexity['Low']"
                                                    << "notesPerBar" << "above" << 1.3;
    QTest::newRow("Complexity Low sparser than built-in") << "Full_Avg_Density['Anything'] ,Complexity['Low']" << ""
                                                          << "notesPerBar" << "below" << 0.85;
    QTest::newRow("kick muted") << "Mode['Play'] ,Mute_Kick['True']" << "" << "kicks" << "none" << 0.0;
    QTest::newRow("kick muted by a negation") << "~Mode['Stop'] ,Mute_Kick['True']" << "" << "kicks" << "none" << 0.0;
    QTest::newRow("snare family muted") << "Mode['Play'] ,Mute_Snare['True']" << "" << "snares" << "none" << 0.0;
    QTest::newRow("Pattern None: no drums") << "History_Pattern['Anything'] ,Pattern['None']" << "" << "all"
                                            << "none" << 0.0;
    QTest::newRow("never holds, changes nothing") << "Pedal['Down'] ,Complexity['Max']" << "" << "all" << "same"
                                                  << 0.0;
    QTest::newRow("No-Change keeps the drums") << "Mode['Play'] ,Mute_Snare['No-Change']" << "" << "snares" << "same"
                                               << 0.0;
}

void TestAccompanist::rulesChangeTheDrums()
{
    QFETCH(QString, rule);
    QFETCH(QString, against);
    QFETCH(QString, measure);
    QFETCH(QString, relation);
    QFETCH(double, factor);
    const Song song = steadySong();
    const AccompanimentResult custom = accompanySong(song, oneRule(rule));
    QVERIFY(custom.problems.empty());
    const AccompanimentResult baseline = accompanySong(song, oneRule(against));
    const double got = statistic(measure, custom.events);
    const double base = statistic(measure, baseline.events);
    const QByteArray figures = QStringLiteral("%1 against %2").arg(got).arg(base).toUtf8();
    QVERIFY2(base > 0, figures.constData());
    if (relation == QLatin1String("above"))
        QVERIFY2(got > base * factor, figures.constData());
    else if (relation == QLatin1String("below"))
        QVERIFY2(got < base * factor, figures.constData());
    else if (relation == QLatin1String("none"))
        QVERIFY2(got == 0, figures.constData());
    else
        QVERIFY(custom.events == baseline.events);
}

// Catches built-in rules that ignore how hard the musician plays.
void TestAccompanist::louderPlayingLouderDrums()
{
    const double soft = statistic("velocity", accompanySong(steadySong(40), std::nullopt).events);
    const double loud = statistic("velocity", accompanySong(steadySong(120), std::nullopt).events);
    QVERIFY2(loud > soft * 1.3, qPrintable(QStringLiteral("%1 against %2").arg(loud).arg(soft)));
}

// Catches an unreadable rule that stops the others, or goes unreported.
void TestAccompanist::unreadableRulesAreLeftOutTheRestPlay()
{
    const RuleGroups rules = {{"Mute_Kick", {"Bar['33th'] ,Mute_Kick['False']", "Mode['Play'] ,Mute_Kick['True']"}},
                              {"Tempo", {"Mode['Play'] ,Tempo['Up']"}}};
    const AccompanimentResult result = accompanySong(steadySong(), rules);
    QCOMPARE(result.problems.size(), size_t(2));
    QCOMPARE(result.problems[0].rule, std::string("Bar['33th'] ,Mute_Kick['False']"));
    QCOMPARE(result.problems[1].rule, std::string("Mode['Play'] ,Tempo['Up']"));
    QCOMPARE(statistic("kicks", result.events), 0.0);
}

// Catches a render that differs from run to run, and a seed that changes
// nothing.
void TestAccompanist::sameSeedSameBytes()
{
    SmfFile input;
    input.division = PerQuarter;
    const Song song = steadySong();
    SmfTrack track;
    for (const Song::Event &event : song.events)
        track.events.push_back({event.tick, SmfEvent::Kind::Channel, 0, event.bytes});
    track.endTick = song.endTick;
    input.tracks.push_back(track);
    const Style &style = *styleNamed("BrushesSwing");
    const auto bytes = [&](std::uint32_t seed) { return writeSmf(renderDrums(input, style, std::nullopt, seed).file); };
    QCOMPARE(bytes(7), bytes(7));
    QVERIFY(bytes(7) != bytes(8));
}

// Catches two styles that render alike, and a brush style on the standard
// kit (or the other way round).
void TestAccompanist::stylesSoundApart()
{
    const Song song = steadySong();
    std::vector<std::vector<DrumEvent>> renders;
    for (const Style *style : allStyles()) {
        const std::vector<DrumEvent> events = accompanySong(song, std::nullopt, *style).events;
        QVERIFY(!events.empty());
        // The kit is chosen before the first note.
        QCOMPARE(int(events.front().bytes[0]), 0xc9);
        QCOMPARE(int(events.front().bytes[1]), style->brushes ? 40 : 0);
        for (const std::vector<DrumEvent> &other : renders)
            QVERIFY2(other != events, style->name.data());
        renders.push_back(events);
    }
    QCOMPARE(renders.size(), size_t(4));
}

// Catches notes left sounding, velocities outside 1..127, and drums off
// channel 10, in every style and at the extremes of loudness.
void TestAccompanist::everyNoteEndsOnTheDrumChannel_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("velocity");
    for (const Style *style : allStyles()) {
        for (int velocity : {1, 127})
            QTest::addRow("%s, velocity %d", style->name.data(), velocity) << QString::fromLatin1(style->name.data())
                                                                            << velocity;
    }
}

void TestAccompanist::everyNoteEndsOnTheDrumChannel()
{
    QFETCH(QString, style);
    QFETCH(int, velocity);
    const std::vector<DrumEvent> events = accompanySong(steadySong(velocity), std::nullopt,
                                                        *styleNamed(style.toStdString()))
                                              .events;
    NoteTracker notes;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const DrumEvent &e = events[i];
        QCOMPARE(int(e.bytes[0] & 0x0f), Drum::Channel);
        if (e.isNoteOn())
            QVERIFY(e.bytes[2] >= 1 && e.bytes[2] <= 127);
        notes.sent(e.bytes.data(), e.size);
        QVERIFY(i == 0 || !earlier(e, events[i - 1]));
    }
    QVERIFY(notes.silent());
}

// Catches swing placed wrong: straight styles put the off-beat eighth at half
// the beat, swung ones at 60 to 67% of it.
void TestAccompanist::swingPlacesTheOffBeat_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<double>("lowest");
    QTest::addColumn<double>("highest");
    QTest::newRow("NuJazz") << "NuJazz" << 0.48 << 0.52;
    QTest::newRow("JazzBossa") << "JazzBossa" << 0.48 << 0.52;
    QTest::newRow("BrushesSwing") << "BrushesSwing" << 0.60 << 0.67;
    QTest::newRow("BossaBrushes") << "BossaBrushes" << 0.48 << 0.52;
}

void TestAccompanist::swingPlacesTheOffBeat()
{
    QFETCH(QString, style);
    QFETCH(double, lowest);
    QFETCH(double, highest);
    const Style &chosen = *styleNamed(style.toStdString());
    const std::vector<DrumEvent> ons = noteOns(accompanySong(steadySong(), std::nullopt, chosen).events, 4.0, 32.0);
    // The off-beat notes: those between a third and three quarters of a beat.
    std::vector<double> offBeats;
    for (const DrumEvent &e : ons) {
        const double within = e.beat - std::floor(e.beat);
        if (within > 0.4 && within < 0.72)
            offBeats.push_back(within);
    }
    QVERIFY(offBeats.size() >= 8);
    const double mean = std::accumulate(offBeats.begin(), offBeats.end(), 0.0) / offBeats.size();
    QVERIFY2(mean >= lowest && mean <= highest, qPrintable(QString::number(mean)));
}

// Catches playback in 4/4 whatever the song's meter, or in a fixed tempo.
void TestAccompanist::barsFollowTheMeterAndTempo()
{
    Song song = steadySong(80, 6, 3, 4); // 3/4
    song.tempos.push_back({PerQuarter * 6, 1000000}); // 60 beats a minute from bar 3
    const TempoMap map(song);
    std::vector<std::pair<long long, double>> downbeats;
    accompany(timedMessages(song), Timeline::of(song), *styleNamed("NuJazz"), std::nullopt, 1,
              map.seconds(static_cast<double>(song.endTick)), [&](const Accompanist &a) {
                  if (a.last().step == 0)
                      downbeats.emplace_back(a.last().bar, a.last().seconds);
              });
    QVERIFY(downbeats.size() >= 6);
    for (const auto &[bar, seconds] : downbeats)
        QVERIFY2(qAbs(seconds - map.seconds(bar * 3.0 * PerQuarter)) < 1e-9, qPrintable(QString::number(bar)));
    QCOMPARE(downbeats[3].second, 6.0);
}

// Catches drums that play before anyone plays, go on after the band's last
// chord, or end without the Outro leading into their last hit.
void TestAccompanist::silentUntilTheMusicianPlaysAndEndsAfter()
{
    Song song = steadySong();
    // The musician comes in on bar 3.
    for (Song::Event &event : song.events)
        event.tick += 2 * 4 * PerQuarter;
    song.endTick += 2 * 4 * PerQuarter;
    std::vector<int> patterns; // at each bar line
    std::vector<std::pair<double, int>> steps; // every step's beat and pattern
    const Timeline timeline = Timeline::of(song);
    const AccompanimentResult result = accompany(
        timedMessages(song), timeline, *styleNamed("JazzBossa"), std::nullopt, 1,
        TempoMap(song).seconds(static_cast<double>(song.endTick)), [&](const Accompanist &a) {
            if (a.last().step == 0)
                patterns.push_back(a.last().decisions.pattern);
            steps.emplace_back(timeline.beatAt(a.last().seconds), a.last().decisions.pattern);
        });
    QVERIFY(noteOns(result.events, 0, 7.95).empty());
    QVERIFY(!noteOns(result.events, 8.0, 12.0).empty());
    QCOMPARE(patterns[2], PatternTerm::IntroToChorus1);
    // The band's last chord is on beat 39: the Outro leads into it, the last
    // hit lands on it and nothing follows.
    const double lastChord = 39.0;
    const double lastBeat = noteOns(result.events).back().beat;
    QVERIFY2(qAbs(lastBeat - lastChord) < 1.0, qPrintable(QString::number(lastBeat)));
    QVERIFY(std::any_of(steps.begin(), steps.end(), [&](const std::pair<double, int> &s) {
        return s.second == PatternTerm::Outro && s.first >= lastChord - 2.0 && s.first < lastChord;
    }));
    QCOMPARE(steps.back().second, PatternTerm::None);
}

// Catches a step record that names the Pattern and mute rules only at the
// beats they were decided on (the window would show them a quarter of the
// time), or that keeps them past the next beat's decision.
void TestAccompanist::beatDecisionsHoldTheirRulesBetweenBeats_data()
{
    QTest::addColumn<QString>("rule");
    QTest::newRow("mute") << "Mode['Play'] ,Mute_Kick['True']";
    QTest::newRow("pattern") << "Mode['Play'] ,Pattern['Chorus-1']";
}

void TestAccompanist::beatDecisionsHoldTheirRulesBetweenBeats()
{
    QFETCH(QString, rule);
    const Song song = steadySong();
    int custom = -1;
    int steps = 0;
    int holding = 0;
    std::set<int> beatRules; // the Pattern and mute rules that fired at the latest beat
    std::vector<QString> faults;
    accompany(timedMessages(song), Timeline::of(song), *styleNamed("NuJazz"), oneRule(rule), 1,
              TempoMap(song).seconds(static_cast<double>(song.endTick)), [&](const Accompanist &a) {
                  const std::vector<RuleInfo> &rules = a.rules();
                  if (custom < 0) {
                      const auto found = std::find_if(rules.begin(), rules.end(),
                                                      [](const RuleInfo &info) { return info.custom; });
                      custom = found == rules.end() ? -2 : static_cast<int>(found - rules.begin());
                  }
                  const auto onBeats = [&](int index) {
                      const Consequent c = rules[static_cast<std::size_t>(index)].consequent;
                      return c != Consequent::Intensity && c != Consequent::Complexity;
                  };
                  std::set<int> thisStep;
                  for (const FiredRule &f : a.lastFired())
                      thisStep.insert(f.rule);
                  const StepRecord &step = a.last();
                  if (step.stage3) {
                      beatRules.clear();
                      for (int index : thisStep)
                          if (onBeats(index))
                              beatRules.insert(index);
                  }
                  std::set<int> named;
                  for (int i = 0; i < step.strongestCount; ++i) {
                      const int index = step.strongest[static_cast<std::size_t>(i)].rule;
                      if (!named.insert(index).second || !(onBeats(index) ? beatRules : thisStep).count(index))
                          faults.push_back(QStringLiteral("bar %1 step %2: rule %3")
                                               .arg(step.bar).arg(step.step).arg(index));
                  }
                  // Once the musician has played a bar, every step's record holds it.
                  if (step.bar >= 1 && step.bar < Bars) {
                      ++steps;
                      holding += named.count(custom) ? 1 : 0;
                  }
              });
    QVERIFY(custom >= 0);
    QVERIFY2(faults.empty(), faults.empty() ? "" : qPrintable(faults.front()));
    QVERIFY(steps >= (Bars - 1) * 16);
    QCOMPARE(holding, steps);
}

QTEST_GUILESS_MAIN(TestAccompanist)
#include "tst_accompanist.moc"
