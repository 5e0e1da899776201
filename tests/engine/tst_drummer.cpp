// The accompaniment judged as a drummer's playing, by statistics with margins
// over songs the test makes, in every style where it applies: the ending on
// the band's last chord, breaks that are not endings, crashes that mark
// phrases, fills that grow with them, the bossa at its own rate, grooves that
// vary, dynamics that span the player's, and a waltz written for 3/4.

#include "engine/accompanist.h"

#include <QTest>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

using namespace Fuzzy;

namespace {

constexpr int PerQuarter = 480;

// A piano part: chords (C3, C4, E4) on every beat (or every eighth), each
// held for half its length. `velocityOf(bar)` gives a bar's velocity, 0 for a
// bar of rest; the song ends with a chord held for a whole bar.
struct Part {
    int bars = 16;
    int perBeat = 1;
    int beatsPerBar = 4;
    double bpm = 120;
    std::function<int(int)> velocityOf = [](int) { return 90; };
};

Song songOf(const Part &part)
{
    Song song;
    song.division = PerQuarter;
    song.tempos.push_back({0, static_cast<std::uint32_t>(60e6 / part.bpm)});
    if (part.beatsPerBar != 4)
        song.meters.push_back({0, part.beatsPerBar, 4});
    const int each = PerQuarter / part.perBeat;
    const auto chord = [&](std::uint64_t tick, int velocity, int length) {
        for (unsigned char pitch : {48, 60, 64}) {
            song.events.push_back({tick, {0x90, pitch, static_cast<unsigned char>(velocity)}});
            song.events.push_back({tick + static_cast<std::uint64_t>(length), {0x80, pitch, 0}});
        }
    };
    for (int bar = 0; bar < part.bars; ++bar) {
        const int velocity = part.velocityOf(bar);
        for (int i = 0; velocity > 0 && i < part.beatsPerBar * part.perBeat; ++i)
            chord(static_cast<std::uint64_t>((bar * part.beatsPerBar * part.perBeat + i) * each), velocity, each / 2);
    }
    const auto last = static_cast<std::uint64_t>(part.bars * part.beatsPerBar * PerQuarter);
    chord(last, part.velocityOf(part.bars - 1), part.beatsPerBar * PerQuarter);
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const Song::Event &a, const Song::Event &b) { return a.tick < b.tick; });
    song.endTick = last + static_cast<std::uint64_t>(part.beatsPerBar * PerQuarter);
    return song;
}

struct Render {
    std::vector<DrumEvent> ons;   // drum note-ons in time order
    std::vector<StepRecord> steps; // every step
    double lastChord = 0.0;        // the band's last note-on, in beats
    double barBeats = 4.0;
};

Render render(const Part &part, const Style &style, const std::optional<RuleGroups> &rules = std::nullopt,
              std::uint32_t seed = 1)
{
    const Song song = songOf(part);
    Render r;
    r.barBeats = part.beatsPerBar;
    r.lastChord = static_cast<double>(part.bars * part.beatsPerBar);
    const AccompanimentResult result = accompany(timedMessages(song), Timeline::of(song), style, rules, seed,
                                                 TempoMap(song).seconds(static_cast<double>(song.endTick)),
                                                 [&](const Accompanist &a) { r.steps.push_back(a.last()); });
    for (const DrumEvent &e : result.events) {
        if (e.isNoteOn())
            r.ons.push_back(e);
    }
    return r;
}

// The bar a note is in, a hit played a little early on a downbeat counted in
// the bar it starts.
int barOf(const Render &r, const DrumEvent &e)
{
    return static_cast<int>(std::floor(std::round(e.beat * 4) / 4 / r.barBeats + 1e-9));
}

// The pattern each bar started with.
std::vector<int> barPatterns(const Render &r)
{
    std::vector<int> patterns;
    for (const StepRecord &s : r.steps) {
        if (s.step == 0)
            patterns.push_back(s.decisions.pattern);
    }
    return patterns;
}

bool isFill(int pattern)
{
    return pattern == PatternTerm::Fill1 || pattern == PatternTerm::Fill3 || pattern == PatternTerm::Fill4
        || (pattern >= PatternTerm::FillToChorus1 && pattern < PatternTerm::Chorus1);
}

bool isCymbal(int note)
{
    return note == 42 || note == 44 || note == 46 || note == 49 || note == 51 || note == 53 || note == 57
        || note == 59;
}

// Kick, snare family, hi-hat, ride, crash, toms.
int familyOf(int note)
{
    if (isKick(note))
        return 0;
    if (isSnareFamily(note))
        return 1;
    if (note == 42 || note == 44 || note == 46)
        return 2;
    if (note == 51 || note == 53 || note == 59)
        return 3;
    if (note == 49 || note == 57)
        return 4;
    return 5;
}

// The (step, note) pairs of each bar, the step to the nearest sixteenth.
std::map<int, std::set<std::pair<int, int>>> barSets(const Render &r)
{
    std::map<int, std::set<std::pair<int, int>>> bars;
    for (const DrumEvent &e : r.ons) {
        const int bar = barOf(r, e);
        const int step = static_cast<int>(std::lround((e.beat - bar * r.barBeats) * 4));
        bars[bar].insert({step, e.bytes[1]});
    }
    return bars;
}

template <typename T>
double jaccard(const std::set<T> &a, const std::set<T> &b)
{
    std::vector<T> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    const double all = static_cast<double>(a.size() + b.size() - both.size());
    return all > 0 ? both.size() / all : 1.0;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void addStyleRows()
{
    QTest::addColumn<QString>("style");
    for (const Style *style : allStyles())
        QTest::newRow(style->name.data()) << QString::fromLatin1(style->name.data());
}

const Style &styleOf(const QString &name)
{
    return *styleNamed(name.toStdString());
}

QByteArray figures(const QString &text)
{
    return text.toUtf8();
}

} // namespace

class TestDrummer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void endsWithTheBand_data();
    void endsWithTheBand();
    void liveEndsAfterTwoBarsOfSilence_data();
    void liveEndsAfterTwoBarsOfSilence();
    void aBreakIsNotAnEnding_data() { addStyleRows(); }
    void aBreakIsNotAnEnding();
    void aLongRestEndsTheSong_data() { addStyleRows(); }
    void aLongRestEndsTheSong();
    void patternNoneIsNoDrums_data() { addStyleRows(); }
    void patternNoneIsNoDrums();
    void crashesMarkPhrasesFillsGrow_data() { addStyleRows(); }
    void crashesMarkPhrasesFillsGrow();
    void bossaAtItsOwnRate_data();
    void bossaAtItsOwnRate();
    void groovesVary_data() { addStyleRows(); }
    void groovesVary();
    void bossaStylesArrangedApart();
    void dynamicsSpanThePlayers_data() { addStyleRows(); }
    void dynamicsSpanThePlayers();
    void waltzWrittenForThree_data() { addStyleRows(); }
    void waltzWrittenForThree();
};

// Catches drums that end a bar or more after the band, softer than they
// played, or at the wrong place in a bar.
void TestDrummer::endsWithTheBand_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("bars");
    QTest::addColumn<int>("velocity");
    for (const Style *style : allStyles()) {
        for (int bars : {6, 13}) {
            for (int velocity : {50, 110})
                QTest::addRow("%s, %d bars, velocity %d", style->name.data(), bars, velocity)
                    << QString::fromLatin1(style->name.data()) << bars << velocity;
        }
    }
}

void TestDrummer::endsWithTheBand()
{
    QFETCH(QString, style);
    QFETCH(int, bars);
    QFETCH(int, velocity);
    Part part;
    part.bars = bars;
    part.velocityOf = [velocity](int) { return velocity; };
    const Render r = render(part, styleOf(style));
    QVERIFY(!r.ons.empty());
    const DrumEvent &last = r.ons.back();
    std::vector<double> before;
    for (const DrumEvent &e : r.ons) {
        if (e.beat >= r.lastChord - 4 * r.barBeats && e.beat < r.lastChord - 0.5)
            before.push_back(e.bytes[2]);
    }
    const double typical = median(before);
    QVERIFY2(qAbs(last.beat - r.lastChord) <= 1.0, figures(QStringLiteral("last hit at %1").arg(last.beat)));
    QVERIFY2(last.bytes[2] >= 0.8 * typical,
             figures(QStringLiteral("last hit %1 against a median of %2").arg(last.bytes[2]).arg(typical)));
}

// Catches live drums that end at a short rest, play on into a long silence,
// end softly, come back with an Intro after a break, or stay silent when the
// player comes back after two bars of rest or more: live, the end is not
// known ahead. The player plays bars of quarter chords with a rest of `rest`
// beats after bar 6, then 6 more bars and stops.
void TestDrummer::liveEndsAfterTwoBarsOfSilence_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("rest");
    for (const Style *style : allStyles()) {
        for (int rest : {4, 6, 8, 9, 12})
            QTest::addRow("%s, rest of %d beats", style->name.data(), rest)
                << QString::fromLatin1(style->name.data()) << rest;
    }
}

void TestDrummer::liveEndsAfterTwoBarsOfSilence()
{
    QFETCH(QString, style);
    QFETCH(int, rest);
    Accompanist live(styleOf(style), std::nullopt, 1, Timeline::steady(120));
    std::vector<DrumEvent> out;
    std::vector<int> patterns; // at each bar line
    double beat = 0.0;
    const auto play = [&](double seconds) {
        while (live.nextStepSeconds() <= seconds) {
            live.playUntil(live.nextStepSeconds(), out);
            if (live.last().step == 0)
                patterns.push_back(live.last().decisions.pattern);
        }
    };
    const auto chords = [&](int beats) {
        for (int i = 0; i < beats; ++i, beat += 1.0) {
            play(beat * 0.5);
            for (unsigned char pitch : {48, 60, 64}) {
                const unsigned char on[] = {0x90, pitch, 90};
                live.hear(beat * 0.5, on, 3);
            }
            play(beat * 0.5 + 0.25);
            for (unsigned char pitch : {48, 60, 64}) {
                const unsigned char off[] = {0x80, pitch, 0};
                live.hear(beat * 0.5 + 0.25, off, 3);
            }
        }
    };
    chords(24);
    beat += rest;
    chords(24);
    const double lastRelease = beat - 1.0 + 0.5;
    play((beat + 16.0) * 0.5);

    std::vector<DrumEvent> ons;
    std::copy_if(out.begin(), out.end(), std::back_inserter(ons), [](const DrumEvent &e) { return e.isNoteOn(); });
    std::sort(ons.begin(), ons.end(), earlier);
    const double back = 24.0 + rest;
    if (rest < 8) {
        // Through the rest the drums went on, and there was no Intro but the
        // first.
        QVERIFY(std::any_of(ons.begin(), ons.end(), [&](const DrumEvent &e) { return e.beat > 24.5 && e.beat < back; }));
        QCOMPARE(int(std::count(patterns.begin(), patterns.end(), PatternTerm::IntroToChorus1)), 1);
    }
    // Whatever the rest, the drums play with the player once the player is
    // back: in each of the bars from the second after the return on.
    for (double bar = std::ceil(back / 4.0) * 4.0 + 4.0; bar + 4.0 <= back + 24.0; bar += 4.0) {
        QVERIFY2(std::any_of(ons.begin(), ons.end(), [&](const DrumEvent &e) { return e.beat >= bar && e.beat < bar + 4.0; }),
                 figures(QStringLiteral("no drums in the bar from beat %1, the player back at %2").arg(bar).arg(back)));
    }
    // The end: on the beat after two bars of silence, then nothing.
    const DrumEvent &last = ons.back();
    QVERIFY2(last.beat >= lastRelease + 8.0 - 0.05 && last.beat <= lastRelease + 9.05,
             figures(QStringLiteral("last hit at %1, the player released at %2").arg(last.beat).arg(lastRelease)));
    std::vector<double> before;
    for (const DrumEvent &e : ons) {
        if (e.beat >= lastRelease - 16.0 && e.beat < lastRelease)
            before.push_back(e.bytes[2]);
    }
    QVERIFY2(last.bytes[2] >= 0.8 * median(before),
             figures(QStringLiteral("last hit %1 against a median of %2").arg(last.bytes[2]).arg(median(before))));
}

// Catches a one-bar rest that ends the song (an Outro, then an Intro), that
// restarts the form (fills moved), or that the drums play straight through.
void TestDrummer::aBreakIsNotAnEnding()
{
    QFETCH(QString, style);
    Part whole;
    whole.bars = 20;
    Part withRest = whole;
    withRest.velocityOf = [](int bar) { return bar == 9 ? 0 : 90; };
    const Render plain = render(whole, styleOf(style));
    const Render rest = render(withRest, styleOf(style));

    const std::vector<int> patterns = barPatterns(rest);
    const std::vector<int> without = barPatterns(plain);
    QVERIFY(patterns.size() >= 20 && without.size() >= 20);
    for (std::size_t bar = 1; bar < 19; ++bar) {
        QVERIFY2(patterns[bar] != PatternTerm::IntroToChorus1 && patterns[bar] != PatternTerm::Outro,
                 figures(QStringLiteral("bar %1").arg(bar + 1)));
        if (bar > 10)
            QVERIFY2(isFill(patterns[bar]) == isFill(without[bar]),
                     figures(QStringLiteral("bar %1: %2 against %3").arg(bar + 1).arg(patterns[bar]).arg(without[bar])));
    }
    for (const StepRecord &s : rest.steps) {
        if (s.bar >= 8 && s.bar <= 11)
            QVERIFY2(s.decisions.pattern != PatternTerm::Outro, figures(QStringLiteral("bar %1").arg(s.bar + 1)));
    }
    // The drums lay out with the band in the middle of the rest.
    const auto inRest = std::count_if(rest.ons.begin(), rest.ons.end(),
                                      [](const DrumEvent &e) { return e.beat >= 37.0 && e.beat < 38.9; });
    QCOMPARE(int(inRest), 0);
}

// Catches a rest of three bars taken for a break (drums through it) or the
// music starting again without an Intro.
void TestDrummer::aLongRestEndsTheSong()
{
    QFETCH(QString, style);
    Part part;
    part.bars = 16;
    part.velocityOf = [](int bar) { return bar >= 6 && bar < 9 ? 0 : 90; };
    const Render r = render(part, styleOf(style));
    // The band's last chord before the rest is on beat 23 (bar 6, beat 4).
    const auto inRest = std::count_if(r.ons.begin(), r.ons.end(),
                                      [](const DrumEvent &e) { return e.beat > 23.5 && e.beat < 35.9; });
    QCOMPARE(int(inRest), 0);
    const auto onTheChord = std::count_if(r.ons.begin(), r.ons.end(), [](const DrumEvent &e) {
        return qAbs(e.beat - 23.0) < 0.1 && (e.bytes[1] == 49 || e.bytes[1] == 57);
    });
    QCOMPARE(int(onTheChord), 1);
    const std::vector<int> patterns = barPatterns(r);
    QCOMPARE(patterns[9], PatternTerm::IntroToChorus1);
    QCOMPARE(patterns[10], PatternTerm::Chorus1);
}

// Catches an ending hit, a lead-in or a break fill played under
// Pattern['None'].
void TestDrummer::patternNoneIsNoDrums()
{
    QFETCH(QString, style);
    Part part;
    part.bars = 12;
    part.velocityOf = [](int bar) { return bar == 5 ? 0 : 90; };
    const Render r = render(part, styleOf(style), RuleGroups{{"Pattern", {"History_Pattern['Anything'] ,Pattern['None']"}}});
    QCOMPARE(int(r.ons.size()), 0);
}

// Catches a crash on every loud bar, and fills that do not grow with the
// phrase (the end of the 8-bar phrase against the end of its first half).
void TestDrummer::crashesMarkPhrasesFillsGrow()
{
    QFETCH(QString, style);
    Part part;
    part.bars = 16;
    part.perBeat = 2;
    part.velocityOf = [](int) { return 115; };
    const Render r = render(part, styleOf(style));
    std::set<int> crashBars;
    std::map<int, int> fillNotes; // in the last two beats of a bar, cymbals left out
    for (const DrumEvent &e : r.ons) {
        const int bar = barOf(r, e);
        if (e.bytes[1] == 49 || e.bytes[1] == 57)
            crashBars.insert(bar);
        if (!isCymbal(e.bytes[1]) && e.beat - bar * r.barBeats >= r.barBeats - 2.0 - 0.05)
            ++fillNotes[bar];
    }
    const auto crashes = std::count_if(crashBars.begin(), crashBars.end(), [](int bar) { return bar < 8; });
    QVERIFY2(crashes <= 3, figures(QStringLiteral("%1 crash bars of 8").arg(crashes)));
    const std::vector<int> patterns = barPatterns(r);
    QVERIFY(isFill(patterns[3]) && isFill(patterns[7]));
    QVERIFY2(fillNotes[7] > fillNotes[3],
             figures(QStringLiteral("bar 8: %1 notes, bar 4: %2").arg(fillNotes[7]).arg(fillNotes[3])));
}

// Catches a bossa played at double speed (the clave on one bar of
// sixteenths): at quarter = 130 at most 5 kicks and 3.5 clave strokes a bar.
void TestDrummer::bossaAtItsOwnRate_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("clave");
    QTest::newRow("JazzBossa") << "JazzBossa" << int(Drum::SideStick);
    QTest::newRow("BossaBrushes") << "BossaBrushes" << int(Drum::BrushSlap);
}

void TestDrummer::bossaAtItsOwnRate()
{
    QFETCH(QString, style);
    QFETCH(int, clave);
    Part part;
    part.bars = 17;
    part.bpm = 130;
    part.perBeat = 2;
    const Render r = render(part, styleOf(style));
    const std::vector<int> patterns = barPatterns(r);
    int bars = 0;
    int kicks = 0;
    int strokes = 0;
    for (int bar = 1; bar < 16; ++bar) {
        if (patterns[static_cast<std::size_t>(bar)] != PatternTerm::Chorus1)
            continue;
        ++bars;
        for (const DrumEvent &e : r.ons) {
            if (barOf(r, e) != bar)
                continue;
            kicks += isKick(e.bytes[1]);
            strokes += e.bytes[1] == clave;
        }
    }
    QVERIFY(bars >= 8);
    const QByteArray text = figures(QStringLiteral("%1 kicks, %2 clave strokes a bar")
                                        .arg(double(kicks) / bars)
                                        .arg(double(strokes) / bars));
    QVERIFY2(kicks <= 5 * bars && strokes <= 3.5 * bars && strokes >= 2 * bars, text.constData());
}

// Catches a groove that repeats itself: consecutive groove bars alike, few
// distinct bars, four bars repeated verbatim; and seeds that do not vary it.
void TestDrummer::groovesVary()
{
    QFETCH(QString, style);
    Part part;
    part.bars = 36;
    part.perBeat = 2;
    const Render r = render(part, styleOf(style));
    const std::vector<int> patterns = barPatterns(r);
    const auto sets = barSets(r);
    std::vector<std::set<std::pair<int, int>>> grooves; // groove bars in a row, as they come
    std::vector<double> overlaps;
    for (int bar = 1; bar < 35; ++bar) {
        if (patterns[static_cast<std::size_t>(bar)] != PatternTerm::Chorus1)
            continue;
        const auto at = sets.find(bar);
        grooves.push_back(at == sets.end() ? std::set<std::pair<int, int>>() : at->second);
        if (patterns[static_cast<std::size_t>(bar - 1)] == PatternTerm::Chorus1 && sets.count(bar - 1))
            overlaps.push_back(jaccard(sets.at(bar - 1), grooves.back()));
    }
    QVERIFY(grooves.size() >= 24 && overlaps.size() >= 16);
    const double mean = std::accumulate(overlaps.begin(), overlaps.end(), 0.0) / overlaps.size();
    const std::set<std::set<std::pair<int, int>>> distinct(grooves.begin(), grooves.end());
    QVERIFY2(mean <= 0.85, figures(QStringLiteral("mean overlap %1").arg(mean)));
    QVERIFY2(distinct.size() >= 6, figures(QStringLiteral("%1 distinct bars").arg(distinct.size())));
    for (std::size_t i = 0; i + 4 <= grooves.size(); ++i) {
        for (std::size_t j = i + 1; j + 4 <= grooves.size(); ++j)
            QVERIFY2(!std::equal(grooves.begin() + i, grooves.begin() + i + 4, grooves.begin() + j),
                     figures(QStringLiteral("groove bars %1 and %2").arg(i).arg(j)));
    }
}

// Catches the two bossa styles playing one arrangement on two kits.
void TestDrummer::bossaStylesArrangedApart()
{
    Part part;
    part.bars = 17;
    const auto families = [&](const char *name) {
        const Render r = render(part, *styleNamed(name));
        std::set<std::tuple<int, int, int>> set;
        for (const DrumEvent &e : r.ons) {
            const int bar = barOf(r, e);
            set.insert({bar, static_cast<int>(std::lround((e.beat - bar * r.barBeats) * 4)), familyOf(e.bytes[1])});
        }
        return set;
    };
    const double overlap = jaccard(families("JazzBossa"), families("BossaBrushes"));
    QVERIFY2(overlap <= 0.6, figures(QStringLiteral("overlap %1").arg(overlap)));
}

// Catches compressed dynamics: a loud section and a soft one, the same notes
// played: the drums at least twice as loud in the loud one, not louder than
// the player in the soft one, and sparser there.
void TestDrummer::dynamicsSpanThePlayers()
{
    QFETCH(QString, style);
    constexpr int Loud = 112;
    constexpr int Soft = 36;
    Part part;
    part.bars = 24;
    part.perBeat = 2;
    part.velocityOf = [](int bar) { return bar >= 8 && bar < 16 ? Soft : Loud; };
    const Render r = render(part, styleOf(style));
    const auto section = [&](int from, int to) {
        std::vector<double> velocities;
        for (const DrumEvent &e : r.ons) {
            const int bar = barOf(r, e);
            if (bar >= from && bar < to)
                velocities.push_back(e.bytes[2]);
        }
        return velocities;
    };
    const std::vector<double> loud = section(1, 8);
    const std::vector<double> soft = section(9, 16);
    const auto mean = [](const std::vector<double> &v) {
        return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / v.size();
    };
    const QByteArray text = figures(QStringLiteral("loud %1 (%2 notes), soft %3 (%4 notes)")
                                        .arg(mean(loud))
                                        .arg(loud.size())
                                        .arg(mean(soft))
                                        .arg(soft.size()));
    QVERIFY2(!soft.empty() && mean(loud) >= 2.0 * mean(soft), text.constData());
    QVERIFY2(mean(soft) <= Soft, text.constData());
    QVERIFY2(soft.size() <= 0.6 * loud.size(), text.constData());
}

// Catches a waltz played as a 4/4 bar cut short: every bar has 12 steps and
// the figure is written for three (no snare on both two and three every bar).
void TestDrummer::waltzWrittenForThree()
{
    QFETCH(QString, style);
    Part part;
    part.bars = 16;
    part.beatsPerBar = 3;
    part.perBeat = 2;
    const Render r = render(part, styleOf(style));
    for (const StepRecord &s : r.steps)
        QCOMPARE(s.barSteps, 12);
    std::map<int, std::set<int>> snareBeats;
    for (const DrumEvent &e : r.ons) {
        const double within = e.beat - barOf(r, e) * r.barBeats;
        if ((e.bytes[1] == Drum::Snare || e.bytes[1] == Drum::BrushSlap) && qAbs(within - std::round(within)) < 0.05)
            snareBeats[barOf(r, e)].insert(static_cast<int>(std::lround(within)));
    }
    int both = 0;
    for (int bar = 1; bar < 15; ++bar)
        both += snareBeats[bar].count(1) && snareBeats[bar].count(2);
    QVERIFY2(both <= 7, figures(QStringLiteral("%1 bars of 14 with the snare on two and three").arg(both)));
    QVERIFY(r.ons.size() > 14 * 6);
}

QTEST_GUILESS_MAIN(TestDrummer)
#include "tst_drummer.moc"
