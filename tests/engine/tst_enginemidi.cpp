// The engine on real MIDI ports: a JACK server with the dummy driver (the
// test fixture), ports of the test's own for the engine to play to and to
// listen on.

#include "engine/groove.h"
#include "engine/jackmidi.h"
#include "engine/midibackend.h"
#include "engine/notetracker.h"
#include "engine/velloran.h"
#include "smfbytes.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace Fuzzy;
using Clock = std::chrono::steady_clock;

namespace {

// A port of the test's own on the JACK server (made with the engine's JACK
// layer, which closes ports safely) that records everything arriving at it.
class Sink {
public:
    Sink(const std::string &client, const std::string &port)
        : m_in(client, port, &Sink::onMessage, this)
    {
    }

    std::string name() const { return m_in.name(); }

    std::vector<MidiBytes> messages() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

    std::vector<MidiBytes> noteOns() const
    {
        std::vector<MidiBytes> ons;
        for (const MidiBytes &m : messages()) {
            if (m.size() == 3 && (m[0] & 0xf0) == 0x90 && m[2] > 0)
                ons.push_back(m);
        }
        return ons;
    }

    // The notes left sounding: (channel, note) -> note-ons not followed by a
    // note-off; empty when every note-on has had its note-off. (A note-off
    // without a note-on is harmless and not counted.)
    std::map<std::pair<int, int>, int> sounding() const
    {
        std::map<std::pair<int, int>, int> open;
        for (const MidiBytes &m : messages()) {
            if (m.size() != 3)
                continue;
            const std::pair<int, int> key{m[0] & 0x0f, m[1]};
            if ((m[0] & 0xf0) == 0x90 && m[2] > 0)
                ++open[key];
            else if (((m[0] & 0xf0) == 0x80 || (m[0] & 0xf0) == 0x90) && open[key] > 0)
                --open[key];
            if (open[key] == 0)
                open.erase(key);
        }
        return open;
    }

    QString describeSounding() const
    {
        QStringList parts;
        for (const auto &[key, count] : sounding())
            parts << QStringLiteral("ch%1 note %2: %3").arg(key.first + 1).arg(key.second).arg(count);
        return parts.join(QStringLiteral(", "));
    }

private:
    static void onMessage(const unsigned char *bytes, std::size_t size, void *self)
    {
        auto *sink = static_cast<Sink *>(self);
        const std::lock_guard<std::mutex> lock(sink->m_mutex);
        sink->m_messages.emplace_back(bytes, bytes + size);
    }

    mutable std::mutex m_mutex;
    std::vector<MidiBytes> m_messages;
    Midi::JackMidiInput m_in; // last, so it closes before the record goes
};

// A port the test plays into, standing for a musician.
class Player {
public:
    Player(const std::string &client, const std::string &port)
        : m_out(client, port)
    {
    }
    std::string name() const { return m_out.name(); }
    void send(const MidiBytes &message) { m_out.send(message.data(), message.size()); }

private:
    Midi::JackMidiOutput m_out;
};

// An engine run on a thread of its own, the way an accompaniment runs it.
class EngineThread {
public:
    explicit EngineThread(EngineArgs args, SongReader reader = defaultSongReader())
        : m_flags(args.flags)
    {
        m_thread = std::thread([this, args = std::move(args), reader = std::move(reader)]() mutable {
            try {
                Velloran engine(std::move(args), std::move(reader));
                engine.run();
                m_returnedAt = Clock::now();
            } catch (const std::exception &e) {
                m_returnedAt = Clock::now();
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_error = e.what();
            }
            m_endedAt = Clock::now();
            m_returned = true;
        });
    }

    // A test that failed half-way has not stopped the engine: stop it, so
    // that the join cannot wait for ever.
    ~EngineThread()
    {
        if (m_flags)
            m_flags->at("stop").store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

    bool returned() const { return m_returned; }

    // Joins; the time from `stopAt` until run() returned.
    double millisecondsAfter(Clock::time_point stopAt)
    {
        m_thread.join();
        return std::chrono::duration<double, std::milli>(m_returnedAt - stopAt).count();
    }
    // After a join: the time from `stopAt` until the engine was destroyed and
    // its ports closed.
    double closedAfter(Clock::time_point stopAt) const
    {
        return std::chrono::duration<double, std::milli>(m_endedAt - stopAt).count();
    }

    QString error() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return QString::fromStdString(m_error);
    }

private:
    std::shared_ptr<StopFlags> m_flags;
    std::thread m_thread;
    std::atomic<bool> m_returned{false};
    Clock::time_point m_returnedAt;
    Clock::time_point m_endedAt;
    mutable std::mutex m_mutex;
    std::string m_error;
};

EngineArgs liveArgs(const std::string &in, const std::string &out, std::shared_ptr<StopFlags> flags)
{
    EngineArgs args;
    args.mode = "live";
    args.in_port = in;
    args.out_port = out;
    args.flags = std::move(flags);
    return args;
}

bool isDrumNote(const MidiBytes &m)
{
    return m[0] == (0x90 | Drums::Channel)
        && (m[1] == Drums::Kick || m[1] == Drums::Snare || m[1] == Drums::ClosedHiHat);
}

int countNote(const std::vector<MidiBytes> &ons, int note)
{
    return int(std::count_if(ons.begin(), ons.end(), [&](const MidiBytes &m) { return m[1] == note; }));
}

// Sets the flag and reports how long run() took to return.
double stopAndMeasure(StopFlags &flags, EngineThread &engine, const char *what)
{
    const Clock::time_point stopAt = Clock::now();
    flags.at("stop") = true;
    const double ms = engine.millisecondsAfter(stopAt);
    qInfo("%s: run() returned %.2f ms after the stop flag was set; ports closed after %.2f ms", what, ms,
          engine.closedAfter(stopAt));
    return ms;
}

QString writeSong(const QTemporaryDir &dir, const std::string &bytes)
{
    const QString path = dir.filePath(QStringLiteral("song.mid"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes.data(), qint64(bytes.size()));
    return path;
}

// Generous: the stop flag is looked at every 5 ms; this only catches an engine
// that waits out a step or a bar before it returns.
constexpr double StopBoundMs = 500.0;

} // namespace

class TestEngineMidi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void liveGrooveFollowsThePlayingAndStopsClean();
    void liveInstrumentHearsThePlayingAndIsReleased();
    void playbackPlaysTheFileAndEndsByItself();
    void playbackStopsEarly();
    void twoEnginesShareOneFlag();
    void stopBeforeRunPlaysNothing();
    void stopWhileStarting_data();
    void stopWhileStarting();
    void engineErrors_data();
    void engineErrors();
    void unreadableRulesAreReportedByText();
};

void TestEngineMidi::initTestCase()
{
    Midi::enumeratePorts();
    QCOMPARE(Midi::chosenApi(), RtMidi::UNIX_JACK);
}

// Catches a groove on the wrong channel or notes, loudness that ignores the
// playing, a slow stop, and drum notes left hanging at the stop.
void TestEngineMidi::liveGrooveFollowsThePlayingAndStopsClean()
{
    Sink drums("tst-live-drums", "in");
    Player player("tst-live-player", "notes");
    auto flags = makeStopFlags();
    EngineThread engine(liveArgs(player.name(), drums.name(), flags));

    QTRY_VERIFY_WITH_TIMEOUT(drums.noteOns().size() >= 4 || engine.returned(), 5000);
    QVERIFY2(!engine.returned(), qPrintable(engine.error()));
    for (const MidiBytes &m : drums.noteOns())
        QVERIFY2(isDrumNote(m), qPrintable(QString::number(m[0], 16)));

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
    // Before anything is played the loudest hit is the start level.
    QVERIFY(loudestSince(0) <= StartLevel);

    // The dummy driver drops messages in a cycle it overran, as a loaded
    // machine makes it do: go on playing until the groove has followed.
    const auto playUntil = [&](unsigned char velocity, const std::function<bool()> &followed) {
        for (int attempt = 0; attempt < 50 && !followed(); ++attempt) {
            player.send({0x90, 60, velocity});
            player.send({0x80, 60, 0});
            QTest::qWait(100);
        }
        return followed();
    };
    const std::size_t beforeLoud = drums.noteOns().size();
    QVERIFY(playUntil(127, [&] { return loudestSince(beforeLoud) >= 110; }));
    const std::size_t beforeSoft = drums.noteOns().size();
    QVERIFY(playUntil(5, [&] { return softestSince(beforeSoft) <= 20; }));

    QVERIFY(stopAndMeasure(*flags, engine, "live") < StopBoundMs);
    QVERIFY2(engine.error().isEmpty(), qPrintable(engine.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(drums.sounding().empty(), qPrintable(drums.describeSounding()), 2000);
}

// Catches the playing not passed on to the instrument port, and notes the
// musician left held sounding on after the stop.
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

    QTRY_VERIFY_WITH_TIMEOUT(!drums.noteOns().empty() || engine.returned(), 5000);
    QVERIFY2(!engine.returned(), qPrintable(engine.error()));
    player.send({0x90, 60, 90});
    player.send({0x91, 64, 70});
    player.send({0xb0, 64, 127});
    QTRY_COMPARE_WITH_TIMEOUT(instrument.messages().size(), size_t(3), 5000);
    QVERIFY(instrument.messages()[0] == (MidiBytes{0x90, 60, 90}));
    QVERIFY(instrument.messages()[2] == (MidiBytes{0xb0, 64, 127}));

    stopAndMeasure(*flags, engine, "live with instrument");
    QTRY_VERIFY2_WITH_TIMEOUT(instrument.sounding().empty(), qPrintable(instrument.describeSounding()), 2000);
    QTRY_VERIFY2_WITH_TIMEOUT(drums.sounding().empty(), qPrintable(drums.describeSounding()), 2000);
}

// Catches a playback that loses the file's notes, plays a groove of the wrong
// length for the file's tempo, leaves the file's unreleased note sounding, or
// never ends by itself.
void TestEngineMidi::playbackPlaysTheFileAndEndsByItself()
{
    using namespace SmfBytes;
    // One bar at 240 beats a minute: a second, eight eighth-note steps.
    const Track conductor = {tempo(0, 250000), endOfTrack(384)};
    const Track melody = {noteOn(0, 0, 60, 100), noteOff(48, 0, 60), noteOn(48, 0, 62, 100), noteOff(48, 0, 62),
                          noteOn(48, 0, 64, 100) /* never released by the file */, endOfTrack(192)};
    QTemporaryDir dir;
    const QString path = writeSong(dir, file(1, 96, {conductor, melody}));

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
    const Clock::time_point start = Clock::now();
    EngineThread engine(std::move(args));

    QTRY_VERIFY_WITH_TIMEOUT(engine.returned(), 10000);
    qInfo("playback of a 1.000 s song: run() returned after %.3f s",
          std::chrono::duration<double>(Clock::now() - start).count());
    QVERIFY2(engine.error().isEmpty(), qPrintable(engine.error()));

    QTRY_VERIFY2_WITH_TIMEOUT(instrument.sounding().empty(), qPrintable(instrument.describeSounding()), 2000);
    QTRY_VERIFY2_WITH_TIMEOUT(drums.sounding().empty(), qPrintable(drums.describeSounding()), 2000);
    const std::vector<MidiBytes> played = instrument.noteOns();
    QCOMPARE(played.size(), size_t(3));
    QCOMPARE(int(played[0][1]), 60);
    QCOMPARE(int(played[1][1]), 62);
    QCOMPARE(int(played[2][1]), 64);
    const std::vector<MidiBytes> groove = drums.noteOns();
    QCOMPARE(countNote(groove, Drums::ClosedHiHat), 8);
    QCOMPARE(countNote(groove, Drums::Snare), 2);
    QCOMPARE(countNote(groove, Drums::Kick), 3);
}

// Catches a playback that only ends with the file, and one that stops with
// drum notes hanging.
void TestEngineMidi::playbackStopsEarly()
{
    using namespace SmfBytes;
    QTemporaryDir dir;
    const QString path = writeSong(dir, file(0, 96, {{noteOn(0, 0, 60, 80), noteOff(96 * 120, 0, 60),
                                                      endOfTrack(0)}}));
    Sink drums("tst-early-drums", "in");
    auto flags = makeStopFlags();
    EngineArgs args;
    args.mode = "playback";
    args.file = path.toStdString();
    args.out_port = drums.name();
    args.flags = flags;
    EngineThread engine(std::move(args));

    QTRY_VERIFY_WITH_TIMEOUT(drums.noteOns().size() >= 3 || engine.returned(), 5000);
    QVERIFY2(!engine.returned(), qPrintable(engine.error()));
    QVERIFY(stopAndMeasure(*flags, engine, "playback") < StopBoundMs);
    QTRY_VERIFY2_WITH_TIMEOUT(drums.sounding().empty(), qPrintable(drums.describeSounding()), 2000);
}

// Catches a second engine that does not see the shared flag, or ports that
// clash when two engines play at once.
void TestEngineMidi::twoEnginesShareOneFlag()
{
    Sink drums("tst-pair-drums", "in");
    Player player("tst-pair-player", "notes");
    auto flags = makeStopFlags();
    EngineThread first(liveArgs(player.name(), drums.name(), flags));
    EngineThread second(liveArgs(player.name(), drums.name(), flags));
    QTRY_VERIFY_WITH_TIMEOUT(countNote(drums.noteOns(), Drums::Kick) >= 2 || first.returned() || second.returned(),
                             5000);
    QVERIFY2(!first.returned() && !second.returned(), qPrintable(first.error() + second.error()));

    const Clock::time_point stopAt = Clock::now();
    flags->at("stop") = true;
    const double a = first.millisecondsAfter(stopAt);
    const double b = second.millisecondsAfter(stopAt);
    qInfo("two engines: run() returned %.2f ms and %.2f ms after the stop flag was set; ports closed after %.2f ms "
          "and %.2f ms",
          a, b, first.closedAfter(stopAt), second.closedAfter(stopAt));
    QVERIFY(a < StopBoundMs && b < StopBoundMs);
    QTRY_VERIFY2_WITH_TIMEOUT(drums.sounding().empty(), qPrintable(drums.describeSounding()), 2000);
}

// Catches an engine that plays a first step before it looks at the flag.
void TestEngineMidi::stopBeforeRunPlaysNothing()
{
    Sink drums("tst-before-drums", "in");
    Player player("tst-before-player", "notes");
    auto flags = makeStopFlags();
    flags->at("stop") = true;
    EngineThread engine(liveArgs(player.name(), drums.name(), flags));
    engine.millisecondsAfter(Clock::now());
    QVERIFY2(engine.error().isEmpty(), qPrintable(engine.error()));
    QTest::qWait(50);
    QVERIFY(drums.messages().empty());
}

// Catches a stop that waits for the engine to finish starting (all ports
// open, a first step played) before it is seen.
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
    QVERIFY(stopAndMeasure(*flags, engine, qPrintable(QStringLiteral("stop %1 ms after the start").arg(afterMs)))
            < StopBoundMs);
    QVERIFY2(engine.error().isEmpty(), qPrintable(engine.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(drums.sounding().empty(), qPrintable(drums.describeSounding()), 2000);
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
    const QString song = writeSong(dir, file(0, 96, {{noteOn(0, 0, 60, 80), noteOff(96, 0, 60), endOfTrack(0)}}));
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
    engine.millisecondsAfter(Clock::now());
    QVERIFY2(engine.error().contains(message), qPrintable(engine.error()));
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
        engine.millisecondsAfter(Clock::now());
        QVERIFY2(engine.error().isEmpty(), qPrintable(engine.error()));
        written = err.take();
    }
    const QList<QByteArray> lines = written.trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("velloran: engine: cannot read the custom rule \"Mode['Play'] ,Pattern['Fill-9']\""),
             lines[0].constData());
}

QTEST_GUILESS_MAIN(TestEngineMidi)
#include "tst_enginemidi.moc"
