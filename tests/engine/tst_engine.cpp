// The engine's plain logic: reading rule texts against the vocabulary, the
// groove and its loudness, released notes, the playback time line, and
// reading MIDI files with drumstick.

#include "engine/groove.h"
#include "engine/notetracker.h"
#include "engine/rulecheck.h"
#include "engine/schedule.h"
#include "engine/song.h"
#include "engine/velloran.h"
#include "smfbytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace Fuzzy;

Q_DECLARE_METATYPE(std::vector<Fuzzy::Hit>)
Q_DECLARE_METATYPE(std::vector<Fuzzy::MidiBytes>)

namespace {

// Tempo changes as (tick, microseconds a quarter).
using Tempos = QList<QPair<qulonglong, uint>>;

MidiBytes on(int channel, int note, int velocity = 100)
{
    return {static_cast<unsigned char>(0x90 | channel), static_cast<unsigned char>(note),
            static_cast<unsigned char>(velocity)};
}

MidiBytes off(int channel, int note)
{
    return {static_cast<unsigned char>(0x80 | channel), static_cast<unsigned char>(note), 0};
}

Song song(std::uint16_t division, std::uint64_t endTick, std::vector<Song::Event> events = {},
          std::vector<Song::Tempo> tempos = {})
{
    Song s;
    s.division = division;
    s.endTick = endTick;
    s.events = std::move(events);
    s.tempos = std::move(tempos);
    return s;
}

std::vector<double> noteOnTimes(const std::vector<Cue> &cues, Port port, int note)
{
    std::vector<double> times;
    for (const Cue &cue : cues) {
        if (cue.port == port && (cue.bytes[0] & 0xf0) == 0x90 && cue.bytes[1] == note && cue.bytes[2] > 0)
            times.push_back(cue.at);
    }
    return times;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const std::string &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
}

} // namespace

class TestEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ruleTexts_data();
    void ruleTexts();
    void deepNestingIsRefusedNotFollowed();
    void checkRulesNamesEachUnreadableRule();

    void grooveSteps_data();
    void grooveSteps();
    void grooveVelocitiesStayInRange();
    void loudnessFollowsPlaying_data();
    void loudnessFollowsPlaying();

    void releases_data();
    void releases();

    void tempoMap_data();
    void tempoMap();
    void playbackFollowsTheSongsTempoAndEnds_data();
    void playbackFollowsTheSongsTempoAndEnds();
    void playbackLeavesNothingSounding();
    void playbackLoudnessFollowsTheSong();
    void instrumentCuesOnlyWithTheOption();

    void argumentsTheModeNeeds_data();
    void argumentsTheModeNeeds();

    void readsTracksTemposAndMessages();
    void unreadableFiles_data();
    void unreadableFiles();
};

// Catches rules the engine would misread: names looked up outside the rule's
// consequent, terms of the wrong list, broken items and clauses accepted, and
// well-formed composed rules refused.
void TestEngine::ruleTexts_data()
{
    QTest::addColumn<QString>("consequent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem"); // a part of the reason; empty when readable

    QTest::newRow("and-not") << "Intensity" << "Avg_Velocity['High'] &~Sudden_Shift['Up'] ,Intensity['Max']" << "";
    QTest::newRow("group") << "Pattern" << "Mode['Play'] & (Bar['8th'] |Bar['16th'] ) ,Pattern['Fill-1']" << "";
    QTest::newRow("negated group") << "Pattern" << "Mode['Play'] | ~ (Hype['Coming'] ) ,Pattern['Outro']" << "";
    QTest::newRow("group first") << "Pattern" << "( ~Mode['Play'] &Bar['8th'] ) ,Pattern['Chorus-1']" << "";
    QTest::newRow("nested") << "Pattern" << "Mode['Play'] & (Bar['8th'] | (Bar['16th'] ) ) ,Pattern['Outro']" << "";
    QTest::newRow("two groups") << "Pattern"
                                << "Mode['Play'] & (Bar['8th'] ) & ~ (Hype['Coming'] ) ,Pattern['Outro']" << "";
    QTest::newRow("mute uses pattern table") << "Mute_Kick" << "History_Mute_Kick['True'] ,Mute_Kick['No-Change']"
                                             << "";
    QTest::newRow("None under Pattern") << "Pattern" << "High_Avg_Density['None'] ,Pattern['None']" << "";
    QTest::newRow("None not under Complexity") << "Complexity" << "High_Avg_Density['None'] ,Complexity['Low']"
                                               << "\"None\" is not a term of High_Avg_Density";
    QTest::newRow("antecedent of another consequent") << "Pattern" << "Avg_Velocity['High'] ,Pattern['Outro']"
                                                      << "\"Avg_Velocity\" is not an antecedent of Pattern rules";
    QTest::newRow("case matters") << "Pattern" << "mode['Play'] ,Pattern['Outro']" << "\"mode\" is not an antecedent";
    QTest::newRow("32nd is no term") << "Pattern" << "Bar['32nd'] ,Pattern['Outro']"
                                     << "\"32nd\" is not a term of Bar";
    QTest::newRow("consequent term") << "Pattern" << "Mode['Play'] ,Pattern['Fill-2']"
                                     << "\"Fill-2\" is not a term of Pattern";
    QTest::newRow("unknown consequent") << "Tempo" << "Mode['Play'] ,Tempo['High']" << "\"Tempo\" is not a consequent";
    QTest::newRow("filed elsewhere") << "Intensity" << "Mode['Play'] ,Pattern['Outro']"
                                     << "filed under \"Intensity\" but concludes \"Pattern\"";
    QTest::newRow("no clause") << "Mode" << "Mode['Play'] " << "does not end with a consequent clause";
    QTest::newRow("empty text") << "" << "" << "does not end with a consequent clause";
    QTest::newRow("clause without term") << "Patter" << "Mode['Play'] ,Pattern"
                                         << "cannot read its consequent clause \",Pattern\"";
    QTest::newRow("two spaces") << "Pattern" << "Mode['Play']  ,Pattern['Outro']" << "item 2 is empty";
    QTest::newRow("space first") << "Pattern" << " Mode['Play'] ,Pattern['Outro']" << "item 1 is empty";
    QTest::newRow("only a clause") << "Pattern" << ",Pattern['Outro']" << "has no condition";
    QTest::newRow("unbalanced") << "Pattern" << "( Mode['Play'] ,Pattern['Outro']" << "parentheses do not balance";
    QTest::newRow("odd composed item") << "Pattern" << "Mode['Play'] & ~ ( ~ )Bar['8th'] ,Pattern['Outro']"
                                       << "cannot read the item \")Bar['8th']\"";
    QTest::newRow("negation of nothing") << "Pattern"
                                         << "Mode['Play'] & ~ ( ~ ) ~ (Bar['8th'] ) &Hype['Coming'] ,Pattern['Outro']"
                                         << "do not join up at item 6 \")\"";
    QTest::newRow("missing connective") << "Pattern" << "Mode['Play'] Bar['8th'] ,Pattern['Outro']"
                                        << "do not join up at item 2";
    QTest::newRow("connective inside group start") << "Pattern" << "( &Bar['8th'] ) ,Pattern['Outro']"
                                                   << "do not join up at item 2";
    QTest::newRow("trailing connective") << "Pattern" << "Mode['Play'] & ,Pattern['Outro']"
                                         << "end before they are complete";
    QTest::newRow("quote inside term") << "Pattern" << "Mode['Pl'ay'] ,Pattern['Outro']" << "cannot read the item";
}

void TestEngine::ruleTexts()
{
    QFETCH(QString, consequent);
    QFETCH(QString, text);
    QFETCH(QString, problem);
    const std::optional<std::string> reason = ruleProblem(consequent.toStdString(), text.toStdString());
    if (problem.isEmpty()) {
        QVERIFY2(!reason, reason ? reason->c_str() : "");
    } else {
        QVERIFY2(reason, "read as a good rule");
        QVERIFY2(QString::fromStdString(*reason).contains(problem), reason->c_str());
    }
}

// Catches a reader that follows parentheses down the stack until it
// overflows on a hostile rule text.
void TestEngine::deepNestingIsRefusedNotFollowed()
{
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "( ";
    text += "Mode['Play'] ";
    for (int i = 0; i < 100000; ++i)
        text += ") ";
    text += ",Pattern['Outro']";
    const std::optional<std::string> reason = ruleProblem("Pattern", text);
    QVERIFY(reason);
    QVERIFY2(reason->find("do not join up") != std::string::npos, reason->c_str());
}

// Catches problems reported without the rule's text, out of mapping order, or
// good rules reported.
void TestEngine::checkRulesNamesEachUnreadableRule()
{
    const RuleGroups rules = {
        {"Pattern", {"Mode['Play'] ,Pattern['Outro']", "Bar['33th'] ,Pattern['Outro']"}},
        {"Intensity", {"Avg_Velocity['High'] ,Intensity['Max']"}},
        {"", {""}},
    };
    const std::vector<RuleProblem> problems = checkRules(rules);
    QCOMPARE(problems.size(), size_t(2));
    QCOMPARE(problems[0].rule, std::string("Bar['33th'] ,Pattern['Outro']"));
    QCOMPARE(problems[1].rule, std::string(""));
}

// Catches a groove on the wrong notes or steps: kick on one and three (and a
// push on the and of two), snare on two and four, hi-hat on every eighth.
void TestEngine::grooveSteps_data()
{
    QTest::addColumn<long long>("step");
    QTest::addColumn<std::vector<Hit>>("hits");
    using namespace Drums;
    QTest::newRow("one") << 0LL << std::vector<Hit>{{Kick, 100}, {ClosedHiHat, 75}};
    QTest::newRow("and of one") << 1LL << std::vector<Hit>{{ClosedHiHat, 50}};
    QTest::newRow("two") << 2LL << std::vector<Hit>{{Snare, 100}, {ClosedHiHat, 75}};
    QTest::newRow("and of two") << 3LL << std::vector<Hit>{{Kick, 70}, {ClosedHiHat, 50}};
    QTest::newRow("three") << 4LL << std::vector<Hit>{{Kick, 100}, {ClosedHiHat, 75}};
    QTest::newRow("four") << 6LL << std::vector<Hit>{{Snare, 100}, {ClosedHiHat, 75}};
    QTest::newRow("next bar") << 10LL << std::vector<Hit>{{Snare, 100}, {ClosedHiHat, 75}};
    QTest::newRow("negative step") << -6LL << std::vector<Hit>{{Snare, 100}, {ClosedHiHat, 75}};
}

void TestEngine::grooveSteps()
{
    QFETCH(long long, step);
    QFETCH(std::vector<Hit>, hits);
    QVERIFY(grooveStep(step, 100) == hits);
}

// Catches velocities outside MIDI's 1..127 (a 0 would be a note-off) at
// extreme levels.
void TestEngine::grooveVelocitiesStayInRange()
{
    for (int level : {-5, 0, 1, 2, 64, 127, 128, 1000}) {
        for (long long step = 0; step < StepsPerBar; ++step) {
            for (const Hit &hit : grooveStep(step, level))
                QVERIFY2(hit.velocity >= 1 && hit.velocity <= 127, qPrintable(QString::number(level)));
        }
    }
}

// Catches a level that ignores what is played, jumps past it, or takes a
// note-off for a quiet note.
void TestEngine::loudnessFollowsPlaying_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QList<int>>("played");
    QTest::addColumn<int>("expected");
    QTest::newRow("one soft note") << 80 << QList<int>{20} << 50;
    QTest::newRow("one loud note") << 80 << QList<int>{120} << 100;
    QTest::newRow("note-off") << 80 << QList<int>{0} << 80;
    QTest::newRow("velocity beyond 127") << 80 << QList<int>{300} << 103;
    QTest::newRow("eight soft notes reach them") << 127 << QVector<int>(8, 20).toList() << 20;
    QTest::newRow("eight loud notes reach them") << 1 << QVector<int>(8, 127).toList() << 126;
}

void TestEngine::loudnessFollowsPlaying()
{
    QFETCH(int, level);
    QFETCH(QList<int>, played);
    QFETCH(int, expected);
    for (int velocity : played)
        level = followVelocity(level, velocity);
    QVERIFY2(qAbs(level - expected) <= 1, qPrintable(QString::number(level)));
}

// Catches hanging notes: a note struck twice released once, a note-on with
// velocity 0 not taken as a release, and releases for notes never struck.
void TestEngine::releases_data()
{
    QTest::addColumn<std::vector<MidiBytes>>("sent");
    QTest::addColumn<std::vector<MidiBytes>>("released");
    QTest::newRow("nothing") << std::vector<MidiBytes>{} << std::vector<MidiBytes>{};
    QTest::newRow("one sounding") << std::vector<MidiBytes>{on(9, 36)} << std::vector<MidiBytes>{off(9, 36)};
    QTest::newRow("released") << std::vector<MidiBytes>{on(9, 36), off(9, 36)} << std::vector<MidiBytes>{};
    QTest::newRow("velocity 0 releases") << std::vector<MidiBytes>{on(9, 36), on(9, 36, 0)} << std::vector<MidiBytes>{};
    QTest::newRow("struck twice") << std::vector<MidiBytes>{on(0, 60), on(0, 60)}
                                  << std::vector<MidiBytes>{off(0, 60), off(0, 60)};
    QTest::newRow("release never struck") << std::vector<MidiBytes>{off(0, 60), on(0, 61)}
                                          << std::vector<MidiBytes>{off(0, 61)};
    QTest::newRow("channels apart") << std::vector<MidiBytes>{on(0, 60), on(1, 60), off(0, 60)}
                                    << std::vector<MidiBytes>{off(1, 60)};
    QTest::newRow("other messages") << std::vector<MidiBytes>{{0xc0, 5}, {0xb0, 7, 100}, {0xe0, 0, 64}}
                                    << std::vector<MidiBytes>{};
}

void TestEngine::releases()
{
    QFETCH(std::vector<MidiBytes>, sent);
    QFETCH(std::vector<MidiBytes>, released);
    NoteTracker tracker;
    for (const MidiBytes &message : sent)
        tracker.sent(message);
    QVERIFY(tracker.releases() == released);
    QCOMPARE(tracker.silent(), released.empty());
}

// Catches ticks turned into time with the wrong tempo: before the first
// change, across changes, two changes at one tick, and SMPTE divisions.
void TestEngine::tempoMap_data()
{
    QTest::addColumn<int>("division");
    QTest::addColumn<Tempos>("tempos");
    QTest::addColumn<qulonglong>("tick");
    QTest::addColumn<double>("seconds");
    QTest::newRow("default 120") << 480 << Tempos{} << 480ULL << 0.5;
    QTest::newRow("change at the start") << 96 << Tempos{{0, 1000000}} << 192ULL << 2.0;
    QTest::newRow("change later") << 480 << Tempos{{960, 1000000}} << 1440ULL << 2.0;
    QTest::newRow("before a change") << 480 << Tempos{{960, 1000000}} << 480ULL << 0.5;
    QTest::newRow("two changes at one tick") << 480 << Tempos{{480, 250000}, {480, 1000000}} << 960ULL << 1.5;
    QTest::newRow("three segments") << 100 << Tempos{{100, 250000}, {300, 2000000}} << 400ULL << 3.0;
    // 25 frames of 40 ticks: 1000 ticks a second.
    QTest::newRow("smpte 25") << int(0xE728) << Tempos{{0, 1000000}} << 2500ULL << 2.5;
}

void TestEngine::tempoMap()
{
    QFETCH(int, division);
    QFETCH(Tempos, tempos);
    QFETCH(qulonglong, tick);
    QFETCH(double, seconds);
    Song s = song(static_cast<std::uint16_t>(division), tick);
    for (const auto &change : tempos)
        s.tempos.push_back({change.first, change.second});
    QVERIFY2(qAbs(TempoMap(s).seconds(tick) - seconds) < 1e-9, qPrintable(QString::number(TempoMap(s).seconds(tick))));
}

// Catches a groove in a fixed tempo instead of the song's, one that runs past
// the song's end, or stops short of it.
void TestEngine::playbackFollowsTheSongsTempoAndEnds_data()
{
    QTest::addColumn<int>("microsPerQuarter");
    QTest::addColumn<qulonglong>("endTick");
    QTest::addColumn<int>("steps");
    QTest::addColumn<double>("stepSeconds");
    QTest::newRow("one bar at 120") << 500000 << 384ULL << 8 << 0.25;
    QTest::newRow("one bar at 60") << 1000000 << 384ULL << 8 << 0.5;
    QTest::newRow("a bar and a half at 240") << 250000 << 576ULL << 12 << 0.125;
    QTest::newRow("ends inside a step") << 500000 << 100ULL << 3 << 0.25;
    QTest::newRow("empty song") << 500000 << 0ULL << 0 << 0.25;
}

void TestEngine::playbackFollowsTheSongsTempoAndEnds()
{
    QFETCH(int, microsPerQuarter);
    QFETCH(qulonglong, endTick);
    QFETCH(int, steps);
    QFETCH(double, stepSeconds);
    const Song s = song(96, endTick, {}, {{0, static_cast<std::uint32_t>(microsPerQuarter)}});
    const std::vector<Cue> cues = playbackCues(s, false);
    const std::vector<double> hats = noteOnTimes(cues, Port::Drums, Drums::ClosedHiHat);
    QCOMPARE(int(hats.size()), steps);
    for (int i = 0; i < steps; ++i)
        QVERIFY(qAbs(hats[size_t(i)] - i * stepSeconds) < 1e-9);
    const double length = songLength(s);
    for (const Cue &cue : cues)
        QVERIFY2(cue.at <= length + 1e-9, qPrintable(QString::number(cue.at)));
}

// Catches groove notes left sounding at the end of a song, and note-offs
// sorted after the note-ons of the same moment.
void TestEngine::playbackLeavesNothingSounding()
{
    const Song s = song(96, 200, {{0, on(0, 60)}, {96, off(0, 60)}, {96, on(0, 60)}, {192, off(0, 60)}});
    const std::vector<Cue> cues = playbackCues(s, true);
    NoteTracker drums;
    NoteTracker instrument;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        (cues[i].port == Port::Drums ? drums : instrument).sent(cues[i].bytes);
        if (i > 0)
            QVERIFY(cues[i - 1].at <= cues[i].at);
    }
    QVERIFY(drums.silent());
    QVERIFY(instrument.silent());
    // At tick 96 the release comes before the new strike.
    const auto at96 = std::find_if(cues.begin(), cues.end(),
                                   [](const Cue &c) { return c.port == Port::Instrument && c.at == 0.5; });
    QVERIFY(at96 != cues.end());
    QCOMPARE(int(at96->bytes[0] & 0xf0), 0x80);
}

// Catches playback drums that ignore how loud the song plays.
void TestEngine::playbackLoudnessFollowsTheSong()
{
    std::vector<Song::Event> soft;
    std::vector<Song::Event> loud;
    for (std::uint64_t tick = 0; tick < 384; tick += 24) {
        soft.push_back({tick, on(0, 60, 10)});
        loud.push_back({tick, on(0, 60, 127)});
    }
    const auto lastKick = [](const Song &s) {
        int velocity = 0;
        for (const Cue &cue : playbackCues(s, false)) {
            if (cue.bytes[0] == 0x99 && cue.bytes[1] == Drums::Kick)
                velocity = cue.bytes[2];
        }
        return velocity;
    };
    const int softKick = lastKick(song(96, 384, soft));
    const int loudKick = lastKick(song(96, 384, loud));
    QVERIFY2(softKick <= 15, qPrintable(QString::number(softKick)));
    QVERIFY2(loudKick >= 120, qPrintable(QString::number(loudKick)));
}

// Catches the song's own notes sent without the instrument option, or lost
// with it.
void TestEngine::instrumentCuesOnlyWithTheOption()
{
    const Song s = song(96, 96, {{0, on(3, 64)}, {48, off(3, 64)}});
    const auto instrumentCues = [&](bool option) {
        const std::vector<Cue> cues = playbackCues(s, option);
        return std::count_if(cues.begin(), cues.end(), [](const Cue &c) { return c.port == Port::Instrument; });
    };
    QCOMPARE(instrumentCues(false), 0L);
    QCOMPARE(instrumentCues(true), 2L);
}

// Catches an engine that starts without what its mode needs and fails later,
// on the MIDI system or with a null flag.
void TestEngine::argumentsTheModeNeeds_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("inPort");
    QTest::addColumn<bool>("file");
    QTest::addColumn<bool>("flags");
    QTest::addColumn<QString>("problem"); // empty: constructed
    QTest::newRow("live") << "live" << true << false << true << "";
    QTest::newRow("playback") << "playback" << false << true << true << "";
    QTest::newRow("live without input") << "live" << false << true << true << "needs an input port";
    QTest::newRow("playback without file") << "playback" << true << false << true << "needs a MIDI file";
    QTest::newRow("unknown mode") << "Live" << true << true << true << "\"Live\" is no play type";
    QTest::newRow("no stop flag") << "live" << true << false << false << "no stop flag";
}

void TestEngine::argumentsTheModeNeeds()
{
    QFETCH(QString, mode);
    QFETCH(bool, inPort);
    QFETCH(bool, file);
    QFETCH(bool, flags);
    QFETCH(QString, problem);
    EngineArgs args;
    args.mode = mode.toStdString();
    args.out_port = "drums";
    if (inPort)
        args.in_port = "keys";
    if (file)
        args.file = "/song.mid";
    if (flags)
        args.flags = makeStopFlags();
    try {
        Velloran engine(std::move(args));
        QVERIFY2(problem.isEmpty(), "constructed");
    } catch (const std::invalid_argument &e) {
        QVERIFY2(!problem.isEmpty() && QString::fromStdString(e.what()).contains(problem), e.what());
    }
}

// Catches tracks not merged on one time line, tempo changes of the conductor
// track lost, running status misread, and pitch bend shifted off centre.
void TestEngine::readsTracksTemposAndMessages()
{
    using namespace SmfBytes;
    const Track conductor = {tempo(0, 400000), tempo(192, 800000), endOfTrack(192)};
    const Track notes = {noteOn(0, 2, 60, 90), {48, {62, 70}} /* running status */, {0, {0xe2, 0x00, 0x40}},
                         noteOff(48, 2, 60), {0, {0xc2, 7}}, noteOff(48, 2, 62), endOfTrack(0)};
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("song.mid"), file(1, 96, {conductor, notes}));
    const Song s = defaultSongReader()(path.toStdString());

    QCOMPARE(int(s.division), 96);
    QCOMPARE(s.endTick, std::uint64_t(384));
    QCOMPARE(s.tempos.size(), size_t(2));
    QCOMPARE(s.tempos[0].tick, std::uint64_t(0));
    QCOMPARE(s.tempos[0].microsPerQuarter, 400000u);
    QCOMPARE(s.tempos[1].tick, std::uint64_t(192));
    QCOMPARE(s.tempos[1].microsPerQuarter, 800000u);

    std::vector<std::pair<std::uint64_t, MidiBytes>> events;
    for (const Song::Event &event : s.events)
        events.emplace_back(event.tick, event.bytes);
    const std::vector<std::pair<std::uint64_t, MidiBytes>> expected = {
        {0, {0x92, 60, 90}}, {48, {0x92, 62, 70}}, {48, {0xe2, 0x00, 0x40}},
        {96, {0x82, 60, 0x40}}, {96, {0xc2, 7}}, {144, {0x82, 62, 0x40}},
    };
    QVERIFY(events == expected);
}

// Catches files the reader hangs on (a chunk longer than the file), takes for
// songs, or fails on without saying which file and why.
void TestEngine::unreadableFiles_data()
{
    using namespace SmfBytes;
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // empty: the name is a folder or nothing
    QTest::addColumn<QString>("reason");
    const std::string good = file(0, 96, {{noteOn(0, 0, 60, 100), noteOff(96, 0, 60), endOfTrack(0)}});
    const auto bytes = [](const std::string &s) { return QByteArray(s.data(), int(s.size())); };

    QTest::newRow("nothing there") << "missing.mid" << QByteArray() << "nothing is there";
    QTest::newRow("folder") << "x.mid" << QByteArray("folder") << "it is a folder";
    QTest::newRow("not midi") << "text.mid" << QByteArray("Mode['Play'] ,Pattern['Outro']\n") << "not a MIDI file";
    QTest::newRow("cut short") << "cut.mid" << bytes(good.substr(0, good.size() - 4)) << "chunk 1 is cut short";
    QTest::newRow("inside a chunk header") << "head.mid" << bytes(good.substr(0, 14) + "MTr") << "inside a chunk header";
    QTest::newRow("no track") << "empty.mid" << bytes(chunk("MThd", be(0, 2) + be(0, 2) + be(96, 2))) << "no track";
    QTest::newRow("no division") << "div.mid" << bytes(chunk("MThd", be(0, 2) + be(1, 2) + be(0, 2)))
                                 << "no time division";
    QTest::newRow("running status first") << "status.mid"
                                          << bytes(file(0, 96, {{{0, {60, 100}}, endOfTrack(0)}}))
                                          << "running status";
    // A meta event that claims more bytes than its track holds.
    QTest::newRow("meta past the track") << "meta.mid"
                                         << bytes(chunk("MThd", be(0, 2) + be(1, 2) + be(96, 2))
                                                  + chunk("MTrk", std::string("\x00\xff\x01\x7f" "abc", 7)))
                                         << "";
}

void TestEngine::unreadableFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath(name);
    if (bytes == "folder")
        QVERIFY(QDir(dir.path()).mkdir(name));
    else if (!bytes.isEmpty())
        path = writeFile(dir, name, bytes.toStdString());

    try {
        const Song s = defaultSongReader()(path.toStdString());
        // Some broken files read as a song; what matters is that reading ends.
        QVERIFY2(reason.isEmpty(), "read as a song");
    } catch (const std::runtime_error &e) {
        const QString message = QString::fromStdString(e.what());
        QVERIFY2(message.contains(path), qPrintable(message));
        QVERIFY2(reason.isEmpty() || message.contains(reason), qPrintable(message));
    }
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
