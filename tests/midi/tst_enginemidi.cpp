// The engine on real MIDI ports: a JACK server with the dummy driver (the
// test fixture), ports of the test's own for the engine to play to and to
// listen on.

#include "engine/accompanist.h"
#include "midi/midibackend.h"
#include "midi/notetracker.h"
#include "jacktest.h"
#include "smfbytes.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

using namespace Fuzzy;
using JackTest::EngineThread;
using JackTest::liveArgs;
using JackTest::Musician;
using JackTest::Player;
using JackTest::settled;
using JackTest::Sink;
using JackTest::stopAndJoin;

namespace {

// A drum note-on on channel 10, in the General MIDI percussion map.
bool isDrumNote(const MidiBytes &m)
{
    return m[0] == (0x90 | Drum::Channel) && m[1] >= 35 && m[1] <= 81;
}

// The kit's program change comes before the first drum note.
bool kitBeforeTheFirstNote(const std::vector<MidiBytes> &messages, int program)
{
    for (const MidiBytes &m : messages) {
        if (m.size() == 2 && m[0] == (0xc0 | Drum::Channel))
            return m[1] == program;
        if (JackTest::isNoteOn(m))
            return false;
    }
    return false;
}

// The client a port name ("client:port") belongs to.
std::string clientOf(const std::string &port)
{
    return port.substr(0, port.find(':'));
}

} // namespace

class TestEngineMidi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void liveDrumsFollowThePlayingAndStopClean();
    void liveDrumsFollowThePlayersTempo();
    void mutedDrumNeverArrives_data();
    void mutedDrumNeverArrives();
    void liveInstrumentHearsThePlayingAndIsReleased();
    void playbackPlaysTheFileAndEndsByItself();
    void playbackStopsEarly();
    void playbackFallingBehindSeesTheStop();
    void drumsArriveOnTheFramesMeant();
    void twoEnginesShareOneFlag();
    void stopBeforeRunPlaysNothing();
    void stopWhileStarting_data();
    void stopWhileStarting();
    void engineErrors_data();
    void engineErrors();
    void unreadableRulesAreReportedByText();

private:
    unsigned long m_xruns = 0;
};

void TestEngineMidi::initTestCase()
{
    Midi::enumeratePorts();
    QCOMPARE(Midi::chosenApi(), RtMidi::UNIX_JACK);
}

void TestEngineMidi::init()
{
    m_xruns = Midi::jackXruns();
}

// A message lost between two clients is the server's when it reported a
// cycle it could not complete: a failure says how many there were.
void TestEngineMidi::cleanup()
{
    if (QTest::currentTestFailed())
        qWarning("the JACK server reported %lu xrun(s) to this test's clients while it ran",
                 Midi::jackXruns() - m_xruns);
}

// Catches drums on the wrong channel or notes, drums before anybody plays,
// loudness that ignores the playing, a stop that is not seen, drum notes left
// hanging at the stop, and notes arriving after the engine is gone.
void TestEngineMidi::liveDrumsFollowThePlayingAndStopClean()
{
    Sink drums("tst-live-drums", "in");
    Player player("tst-live-player", "notes");
    auto flags = makeStopFlags();
    EngineArgs args = liveArgs(player.name(), drums.name(), flags);
    args.style = "BrushesSwing";
    EngineThread engine(std::move(args));

    // Nobody plays: no drums.
    QTest::qWait(1500);
    QVERIFY2(!engine.ended(), engine.error().c_str());
    QVERIFY(drums.noteOns().empty());

    Musician musician(player, 100);
    QTRY_VERIFY_WITH_TIMEOUT(drums.noteOns().size() >= 8 || engine.ended(), 15000);
    QVERIFY2(!engine.ended(), engine.error().c_str());
    QVERIFY(kitBeforeTheFirstNote(drums.messages(), 40)); // the brush kit
    for (const MidiBytes &m : drums.noteOns())
        QVERIFY2(isDrumNote(m), qPrintable(QString::number(m[0], 16) + " " + QString::number(m[1])));

    const auto loudestSince = [&](std::size_t from) {
        const std::vector<MidiBytes> ons = drums.noteOns();
        int loudest = 0;
        for (std::size_t i = from; i < ons.size(); ++i)
            loudest = std::max<int>(loudest, ons[i][2]);
        return loudest;
    };
    const auto softestSince = [&](std::size_t from) {
        const std::vector<MidiBytes> ons = drums.noteOns();
        int softest = 128;
        for (std::size_t i = from; i < ons.size(); ++i)
            softest = std::min<int>(softest, ons[i][2]);
        return softest;
    };
    // The drums follow within some bars; the time-outs only guard against a
    // hang.
    musician.setVelocity(127);
    const std::size_t beforeLoud = drums.noteOns().size();
    QTRY_VERIFY_WITH_TIMEOUT(loudestSince(beforeLoud) >= 110, 20000);
    musician.setVelocity(8);
    const std::size_t beforeSoft = drums.noteOns().size();
    QTRY_VERIFY_WITH_TIMEOUT(softestSince(beforeSoft) <= 25, 20000);

    const std::string stopped = stopAndJoin(*flags, {&engine}, "live");
    QVERIFY2(stopped.empty(), stopped.c_str());
    musician.stop();
    const std::string left = settled({&drums});
    QVERIFY2(left.empty(), left.c_str());
}

// Catches live drums that keep the window's tempo (120) against a player at
// 100, come in a bar late, or leave a note sounding at the stop. What the
// player plays is heard by a sink of the test's own at the time the engine
// hears it, so that both sides of the comparison pass through the server;
// both are timed by the server's frame clock, on which the drums are heard.
void TestEngineMidi::liveDrumsFollowThePlayersTempo()
{
    Sink drums("tst-follow-drums", "in");
    Sink heard("tst-follow-heard", "in");
    Player player("tst-follow-player", "notes");
    QVERIFY(player.connectTo(heard.name()));
    auto flags = makeStopFlags();
    EngineArgs args = liveArgs(player.name(), drums.name(), flags);
    QCOMPARE(args.tempo, 120.0);
    EngineThread engine(std::move(args));
    // Until the engine listens: its input, opened after its output, hears
    // the player beside the test's own sink (nothing plays before the player
    // anyway). The time-out only guards against a hang.
    QTRY_VERIFY_WITH_TIMEOUT(player.connections().size() >= 2 || engine.ended(), 30000);
    QVERIFY2(!engine.ended(), engine.error().c_str());

    // Six bars at 100: three notes a beat.
    constexpr int Beats = 24;
    Musician musician(player, 90, 100);
    QTRY_VERIFY_WITH_TIMEOUT(heard.noteOnCount() >= 3 * Beats || engine.ended(), 30000);
    QVERIFY2(!engine.ended(), engine.error().c_str());
    const std::string stopped = stopAndJoin(*flags, {&engine}, "live at 100");
    QVERIFY2(stopped.empty(), stopped.c_str());
    musician.stop();
    const std::string left = settled({&drums});
    QVERIFY2(left.empty(), left.c_str());

    // The player's beats: the first note of each chord; milliseconds on the
    // server's clock, from the player's first note.
    const double msPerFrame = 1000.0 / player.sampleRate();
    const std::vector<std::uint32_t> heardOns = heard.noteOnFrames();
    QVERIFY(!heardOns.empty());
    const auto msOf = [&](std::uint32_t frame) {
        return static_cast<std::int32_t>(frame - heardOns.front()) * msPerFrame;
    };
    std::vector<double> beats;
    for (const std::uint32_t frame : heardOns) {
        if (beats.empty() || msOf(frame) - beats.back() > 100)
            beats.push_back(msOf(frame));
    }
    std::vector<double> hits;
    for (const std::uint32_t frame : drums.noteOnFrames())
        hits.push_back(msOf(frame));
    QVERIFY(beats.size() >= Beats && !hits.empty());
    const double beatMs = 600.0;
    const double firstMs = hits.front() - beats.front();
    qInfo("first drum note %.1f ms after the player's first note", firstMs);
    QVERIFY2(firstMs > -beatMs && firstMs < beatMs, qPrintable(QString::number(firstMs)));

    // From the third bar on, the drum note nearest each of the player's beats.
    std::vector<double> errors;
    for (std::size_t b = 8; b < Beats; ++b) {
        double nearest = 1e9;
        for (const double hit : hits)
            nearest = std::min(nearest, std::abs(hit - beats[b]));
        errors.push_back(nearest);
    }
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    qInfo("drum beat against the player's, bars 3 to 6: median %.1f ms, worst %.1f ms", median, errors.back());
    QVERIFY2(median <= 25, qPrintable(QString::number(median)));
    QVERIFY2(errors[errors.size() * 3 / 4] <= 40, qPrintable(QString::number(errors[errors.size() * 3 / 4])));
}

// Catches a mute rule that lets its drum through, even once, and a stop that
// then leaves anything sounding.
void TestEngineMidi::mutedDrumNeverArrives_data()
{
    QTest::addColumn<QString>("consequent");
    QTest::addColumn<QString>("rule");
    QTest::newRow("kick") << "Mute_Kick" << "Mode['Play'] ,Mute_Kick['True']";
    QTest::newRow("snare family") << "Mute_Snare" << "Mode['Play'] ,Mute_Snare['True']";
}

void TestEngineMidi::mutedDrumNeverArrives()
{
    QFETCH(QString, consequent);
    QFETCH(QString, rule);
    Sink drums("tst-mute-drums", "in");
    Player player("tst-mute-player", "notes");
    auto flags = makeStopFlags();
    EngineArgs args = liveArgs(player.name(), drums.name(), flags);
    args.style = "JazzBossa";
    args.custom_rules = RuleGroups{{consequent.toStdString(), {rule.toStdString()}}};
    EngineThread engine(std::move(args));
    Musician musician(player, 90);
    // Some bars of drums.
    QTRY_VERIFY_WITH_TIMEOUT(drums.noteOns().size() >= 40 || engine.ended(), 30000);
    QVERIFY2(!engine.ended(), engine.error().c_str());

    const std::string stopped = stopAndJoin(*flags, {&engine}, "live, " + consequent.toStdString() + " muted");
    QVERIFY2(stopped.empty(), stopped.c_str());
    musician.stop();
    const std::string left = settled({&drums});
    QVERIFY2(left.empty(), left.c_str());
    const bool kick = consequent == QLatin1String("Mute_Kick");
    const std::vector<MidiBytes> ons = drums.noteOns();
    for (const MidiBytes &m : ons)
        QVERIFY2(kick ? !isKick(m[1]) : !isSnareFamily(m[1]), qPrintable(QString::number(m[1])));
    const std::size_t others = ons.size();
    QVERIFY(others >= 40);
}

// Catches the playing not passed on to the instrument port, notes the
// musician left held sounding on after the stop, and anything arriving at
// either port after the engine is gone.
void TestEngineMidi::liveInstrumentHearsThePlayingAndIsReleased()
{
    Sink drums("tst-thru-drums", "in");
    Sink instrument("tst-thru-instrument", "in");
    Player player("tst-thru-player", "notes");
    auto flags = makeStopFlags();
    EngineArgs args = liveArgs(player.name(), drums.name(), flags);
    args.instrument_port = instrument.name();
    args.play_instrument = "yes";
    EngineThread engine(std::move(args));

    // Drums show that the engine listens; then the musician leaves off.
    {
        Musician musician(player, 90);
        QTRY_VERIFY_WITH_TIMEOUT(!drums.noteOns().empty() || engine.ended(), 15000);
        QVERIFY2(!engine.ended(), engine.error().c_str());
    }
    // All three of the engine's ports are one JACK client's: one process
    // thread serves them.
    const std::vector<std::string> drumsFrom = drums.connections();
    const std::vector<std::string> instrumentFrom = instrument.connections();
    const std::vector<std::string> heardBy = player.connections();
    QCOMPARE(drumsFrom.size(), size_t(1));
    QCOMPARE(instrumentFrom.size(), size_t(1));
    QCOMPARE(heardBy.size(), size_t(1));
    QCOMPARE(clientOf(instrumentFrom[0]), clientOf(drumsFrom[0]));
    QCOMPARE(clientOf(heardBy[0]), clientOf(drumsFrom[0]));
    // The musician's last messages may still be on their way through the
    // engine: a pedal release sent after them comes through last, as the
    // engine passes the playing on in order.
    const MidiBytes marker{0xb0, 64, 0};
    player.send(marker);
    const auto markerPassed = [&] {
        const std::vector<MidiBytes> passed = instrument.messages();
        return std::find(passed.begin(), passed.end(), marker) != passed.end();
    };
    QTRY_VERIFY_WITH_TIMEOUT(markerPassed(), 30000);
    instrument.clear();
    player.send({0x90, 60, 90});
    player.send({0x91, 64, 70});
    player.send({0xb0, 64, 127});
    QTRY_COMPARE_WITH_TIMEOUT(instrument.messages().size(), size_t(3), 5000);
    QVERIFY(instrument.messages()[0] == (MidiBytes{0x90, 60, 90}));
    QVERIFY(instrument.messages()[2] == (MidiBytes{0xb0, 64, 127}));

    const std::string stopped = stopAndJoin(*flags, {&engine}, "live with instrument");
    QVERIFY2(stopped.empty(), stopped.c_str());
    const std::string left = settled({&instrument, &drums});
    QVERIFY2(left.empty(), left.c_str());
}

// Catches a playback that loses the file's notes, plays other drums than the
// core does for the file (in its tempo), leaves the file's unreleased note
// sounding, or never ends by itself.
void TestEngineMidi::playbackPlaysTheFileAndEndsByItself()
{
    using namespace SmfBytes;
    // One bar at 240 beats a minute: a second.
    const Track conductor = {tempo(0, 250000), endOfTrack(384)};
    const Track melody = {noteOn(0, 0, 60, 100), noteOff(48, 0, 60), noteOn(48, 0, 62, 100), noteOff(48, 0, 62),
                          noteOn(48, 0, 64, 100) /* never released by the file */, endOfTrack(192)};
    const std::string bytes = file(1, 96, {conductor, melody});
    QTemporaryDir dir;
    const QString path = TestSupport::writtenFile(dir.filePath("song.mid"), QByteArray::fromStdString(bytes));

    Sink drums("tst-play-drums", "in");
    Sink instrument("tst-play-instrument", "in");
    auto flags = makeStopFlags();
    EngineArgs args;
    args.mode = "playback";
    args.file = path.toStdString();
    args.out_port = drums.name();
    args.instrument_port = instrument.name();
    args.play_instrument = "yes";
    args.flags = flags;
    const EngineThread::Clock::time_point start = EngineThread::Clock::now();
    EngineThread engine(std::move(args));

    // Nothing sets the stop flag: the time-out only guards against a
    // playback that never ends.
    QVERIFY2(engine.join(), "the playback did not end by itself");
    qInfo("playback of a 1.000 s song: run() returned after %.3f s",
          JackTest::msBetween(start, engine.returnedAt()) / 1000);
    QVERIFY2(engine.returned(), engine.error().c_str());
    const std::string left = settled({&instrument, &drums});
    QVERIFY2(left.empty(), left.c_str());
    const std::vector<MidiBytes> played = instrument.noteOns();
    QCOMPARE(played.size(), size_t(3));
    QCOMPARE(int(played[0][1]), 60);
    QCOMPARE(int(played[1][1]), 62);
    QCOMPARE(int(played[2][1]), 64);

    // The drums the core plays for this file, note for note (the dummy
    // driver may drop a message in a cycle it overran).
    const Song song = songOf(parseSmf(bytes, "song"));
    const AccompanimentResult core = accompany(timedMessages(song), Timeline::of(song), *styleNamed("NuJazz"),
                                               std::nullopt, Accompanist::DefaultSeed, 1.0);
    std::multiset<int> expected;
    for (const DrumEvent &event : core.events) {
        if (event.isNoteOn())
            expected.insert(event.bytes[1]);
    }
    QVERIFY(kitBeforeTheFirstNote(drums.messages(), 0));
    std::multiset<int> arrived;
    for (const MidiBytes &m : drums.noteOns())
        arrived.insert(m[1]);
    QVERIFY2(std::includes(expected.begin(), expected.end(), arrived.begin(), arrived.end()),
             JackTest::describe(drums.noteOns()).c_str());
    QVERIFY2(arrived.size() * 10 >= expected.size() * 9,
             qPrintable(QStringLiteral("%1 of %2 drum notes arrived").arg(arrived.size()).arg(expected.size())));
}

// Catches a playback that only ends with the file, one that stops with drum
// notes hanging, and notes arriving after the engine is gone.
void TestEngineMidi::playbackStopsEarly()
{
    using namespace SmfBytes;
    QTemporaryDir dir;
    const QString path = TestSupport::writtenFile(
        dir.filePath("song.mid"),
        QByteArray::fromStdString(file(0, 96, {{noteOn(0, 0, 60, 80), noteOff(96 * 120, 0, 60), endOfTrack(0)}})));
    Sink drums("tst-early-drums", "in");
    auto flags = makeStopFlags();
    EngineArgs args;
    args.mode = "playback";
    args.file = path.toStdString();
    args.out_port = drums.name();
    args.flags = flags;
    EngineThread engine(std::move(args));

    QTRY_VERIFY_WITH_TIMEOUT(drums.noteOns().size() >= 3 || engine.ended(), 30000);
    QVERIFY2(!engine.ended(), engine.error().c_str());
    const std::string stopped = stopAndJoin(*flags, {&engine}, "playback");
    QVERIFY2(stopped.empty(), stopped.c_str());
    const std::string left = settled({&drums});
    QVERIFY2(left.empty(), left.c_str());
}

// Catches a playback whose steps come due faster than they can be worked
// out (a quarter note of a microsecond) and that then plays on without
// looking at the stop flag, or stops with drums sounding.
void TestEngineMidi::playbackFallingBehindSeesTheStop()
{
    Song song;
    song.division = 96;
    song.tempos = {{0, 1}};
    song.events = {{0, {0x90, 60, 100}}, {(1 << 28) - 1, {0x80, 60, 0}}};
    song.endTick = 1 << 28;
    Sink drums("tst-behind-drums", "in");
    auto flags = makeStopFlags();
    EngineArgs args;
    args.mode = "playback";
    args.file = "/in/memory.mid";
    args.out_port = drums.name();
    args.flags = flags;
    EngineThread engine(std::move(args), [song](const std::string &) { return song; });

    QTRY_VERIFY_WITH_TIMEOUT(drums.noteOnCount() >= 3 || engine.ended(), 10000);
    QVERIFY2(!engine.ended(), engine.error().c_str());
    // The guard is far shorter than working out every step would take.
    const std::string stopped = stopAndJoin(*flags, {&engine}, "playback fallen behind", std::chrono::seconds(10));
    QVERIFY2(stopped.empty(), stopped.c_str());
    const std::string left = settled({&drums});
    QVERIFY2(left.empty(), left.c_str());
}

// Catches drums written at the start of a cycle instead of at their frame
// (up to a period late), an engine keeping a clock other than the server's,
// and note lengths rounded to whole cycles: every drum message arrives on the
// frame the engine meant for it, to within a frame.
void TestEngineMidi::drumsArriveOnTheFramesMeant()
{
    // Two bars at 120 beats a minute, a chord on every beat.
    Song song;
    song.division = 96;
    song.tempos = {{0, 500000}};
    for (std::uint64_t beat = 0; beat < 8; ++beat) {
        song.events.push_back({beat * 96, {0x90, 60, 90}});
        song.events.push_back({beat * 96 + 48, {0x80, 60, 0}});
    }
    song.endTick = 8 * 96;
    Sink drums("tst-frames-drums", "in");
    EngineArgs args;
    args.mode = "playback";
    args.file = "/in/memory.mid";
    args.out_port = drums.name();
    args.flags = makeStopFlags();
    args.style = "BrushesSwing"; // swung, so that hits fall between steps
    EngineThread engine(std::move(args), [song](const std::string &) { return song; });
    QVERIFY2(engine.join(), "the playback did not end by itself");
    QVERIFY2(engine.returned(), engine.error().c_str());
    const Velloran::FrameOrigin origin = engine.frameOrigin();
    QVERIFY(origin.rate > 0);

    const AccompanimentResult core =
        accompany(timedMessages(song), Timeline::of(song), *styleNamed("BrushesSwing"), std::nullopt,
                  Accompanist::DefaultSeed, TempoMap(song).seconds(static_cast<double>(song.endTick)));
    const JackTest::FrameFit fit = JackTest::fitToFrames(drums.arrivals(), core.events, origin);
    const std::size_t noteOns = fit.noteOns;
    const long furthest = fit.furthest;
    std::string problem;
    for (const MidiBytes &message : fit.unplayed)
        problem += " not played by the core:" + JackTest::describe({message}) + ";";
    qInfo("%zu drum note-ons; the furthest message arrived %ld frame(s) from the frame meant", noteOns, furthest);
    if (furthest > 1)
        problem += " a message arrived " + std::to_string(furthest) + " frames off;";
    // A machine too busy to keep the server's own cycles (an xrun) can keep
    // no engine to its frames, nor its steps from falling behind: timing is
    // judged only where the server kept time.
    if (!problem.empty() && Midi::jackXruns() != m_xruns)
        QSKIP(qPrintable(QStringLiteral("the server reported %1 xrun(s); not judged:").arg(Midi::jackXruns() - m_xruns)
                         + QString::fromStdString(problem)));
    QVERIFY2(problem.empty(), problem.c_str());
    std::size_t expected = 0;
    for (const DrumEvent &event : core.events)
        expected += event.isNoteOn();
    QVERIFY2(noteOns * 10 >= expected * 9,
             qPrintable(QStringLiteral("%1 of %2 drum notes arrived").arg(noteOns).arg(expected)));
}

// Catches a second engine that does not see the shared flag, ports that clash
// when two engines play at once, and notes left sounding by either.
void TestEngineMidi::twoEnginesShareOneFlag()
{
    Sink drums("tst-pair-drums", "in");
    Player player("tst-pair-player", "notes");
    auto flags = makeStopFlags();
    EngineThread first(liveArgs(player.name(), drums.name(), flags));
    EngineThread second(liveArgs(player.name(), drums.name(), flags));
    Musician musician(player);
    QTRY_VERIFY_WITH_TIMEOUT(drums.noteOnCount(Drum::Kick) >= 4 || first.ended() || second.ended(), 15000);
    QVERIFY2(!first.ended() && !second.ended(), (first.error() + second.error()).c_str());

    const std::string stopped = stopAndJoin(*flags, {&first, &second}, "two engines");
    QVERIFY2(stopped.empty(), stopped.c_str());
    const std::string left = settled({&drums});
    QVERIFY2(left.empty(), left.c_str());
}

// Catches an engine that plays a first step before it looks at the flag.
void TestEngineMidi::stopBeforeRunPlaysNothing()
{
    Sink drums("tst-before-drums", "in");
    Player player("tst-before-player", "notes");
    auto flags = makeStopFlags();
    flags->at("stop") = true;
    EngineThread engine(liveArgs(player.name(), drums.name(), flags));
    QVERIFY2(engine.join(), "run() did not return");
    QVERIFY2(engine.returned(), engine.error().c_str());
    QTest::qWait(50);
    QVERIFY(drums.messages().empty());
}

// Catches a stop that is lost while the engine is still starting (some ports
// open, others not, no step played yet), and notes it leaves sounding.
void TestEngineMidi::stopWhileStarting_data()
{
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<bool>("instrument");
    for (int ms : {0, 2, 10, 25})
        QTest::addRow("after %d ms", ms) << ms << true;
    QTest::newRow("after 10 ms, no instrument") << 10 << false;
}

void TestEngineMidi::stopWhileStarting()
{
    QFETCH(int, afterMs);
    QFETCH(bool, instrument);
    Sink drums("tst-start-drums", "in");
    Sink keys("tst-start-instrument", "in");
    Player player("tst-start-player", "notes");
    auto flags = makeStopFlags();
    EngineArgs args = liveArgs(player.name(), drums.name(), flags);
    if (instrument) {
        args.instrument_port = keys.name();
        args.play_instrument = "yes";
    }
    EngineThread engine(std::move(args));
    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
    const std::string stopped =
        stopAndJoin(*flags, {&engine}, "stop " + std::to_string(afterMs) + " ms after the start");
    QVERIFY2(stopped.empty(), stopped.c_str());
    const std::string left = settled({&drums, &keys});
    QVERIFY2(left.empty(), left.c_str());
}

// Catches an absent port or unreadable file that is not reported, or
// reported without naming it, and notes sent before the failure.
void TestEngineMidi::engineErrors_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("absent"); // "out", "in", "instrument" or "file"
    QTest::addColumn<QString>("message");
    QTest::newRow("live output") << "live" << "out" << "the MIDI output port \"tst-nobody:none\" is not present";
    QTest::newRow("live input") << "live" << "in" << "the MIDI input port \"tst-nobody:none\" is not present";
    QTest::newRow("live instrument") << "live" << "instrument"
                                     << "the instrument port \"tst-nobody:none\" is not present";
    QTest::newRow("playback output") << "playback" << "out"
                                     << "the MIDI output port \"tst-nobody:none\" is not present";
    QTest::newRow("playback instrument") << "playback" << "instrument"
                                         << "the instrument port \"tst-nobody:none\" is not present";
    QTest::newRow("playback file") << "playback" << "file" << "cannot read the MIDI file \"/nonexistent/x.mid\"";
}

void TestEngineMidi::engineErrors()
{
    QFETCH(QString, mode);
    QFETCH(QString, absent);
    QFETCH(QString, message);
    using namespace SmfBytes;
    QTemporaryDir dir;
    const QString song = TestSupport::writtenFile(
        dir.filePath("song.mid"),
        QByteArray::fromStdString(file(0, 96, {{noteOn(0, 0, 60, 80), noteOff(96, 0, 60), endOfTrack(0)}})));
    Sink drums("tst-error-drums", "in");
    Sink instrument("tst-error-instrument", "in");
    Player player("tst-error-player", "notes");
    const std::string nobody = "tst-nobody:none";

    EngineArgs args;
    args.mode = mode.toStdString();
    args.flags = makeStopFlags();
    args.out_port = absent == "out" ? nobody : drums.name();
    if (mode == "live")
        args.in_port = absent == "in" ? nobody : player.name();
    else
        args.file = absent == "file" ? "/nonexistent/x.mid" : song.toStdString();
    args.instrument_port = absent == "instrument" ? nobody : instrument.name();
    args.play_instrument = "yes";

    EngineThread engine(std::move(args));
    QVERIFY2(engine.join(), "the engine did not give up");
    QVERIFY2(QString::fromStdString(engine.error()).contains(message), engine.error().c_str());
    QTest::qWait(50);
    QVERIFY(drums.noteOns().empty());
    QVERIFY(instrument.noteOns().empty());
}

// Catches unreadable custom rules that go unreported, reports that do not
// name the rule, and good rules reported.
void TestEngineMidi::unreadableRulesAreReportedByText()
{
    Sink drums("tst-rules-drums", "in");
    Player player("tst-rules-player", "notes");
    EngineArgs args = liveArgs(player.name(), drums.name(), makeStopFlags());
    args.flags->at("stop") = true;
    args.custom_rules = RuleGroups{
        {"Pattern", {"Mode['Play'] ,Pattern['Outro']", "Mode['Play'] ,Pattern['Fill-9']"}},
        {"Intensity", {"Avg_Velocity['High'] &~Sudden_Shift['Up'] ,Intensity['Max']"}},
    };
    QByteArray written;
    {
        TestSupport::StreamCapture err(2);
        EngineThread engine(std::move(args));
        QVERIFY2(engine.join(), "run() did not return");
        QVERIFY2(engine.returned(), engine.error().c_str());
        written = err.take();
    }
    const QList<QByteArray> lines = written.trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("velloran: engine: cannot read the custom rule \"Mode['Play'] ,Pattern['Fill-9']\""),
             lines[0].constData());
}

QTEST_GUILESS_MAIN(TestEngineMidi)
#include "tst_enginemidi.moc"
