// play and stop over a local accompaniment, with a recording engine put in
// through the engine factory: what the engine receives, the stop flag, the
// silent local failures and the errors.

#include "control/accompaniment.h"
#include "control/api.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// What the recording engines of one test received, in the order they were
// constructed.
class Recorder {
public:
    struct Record {
        Fuzzy::EngineArgs args;
        bool entered = false;
    };

    // run() of the next engines waits for the stop flag (true) or returns at
    // once (false).
    std::atomic<bool> waitForStop{false};

    std::size_t add(const Fuzzy::EngineArgs &args)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_records.push_back({args, false});
        return m_records.size() - 1;
    }
    void enter(std::size_t index)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_records[index].entered = true;
    }
    std::vector<Record> records() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
};

class RecordingEngine : public Fuzzy::Engine {
public:
    RecordingEngine(std::shared_ptr<Recorder> recorder, std::size_t index, std::shared_ptr<Fuzzy::StopFlags> flags)
        : m_recorder(std::move(recorder))
        , m_index(index)
        , m_flags(std::move(flags))
    {
    }

    void run() override
    {
        m_recorder->enter(m_index);
        if (!m_recorder->waitForStop)
            return;
        // Bounded, so that a test that forgets to stop cannot hang.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_flags->at("stop").load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

private:
    std::shared_ptr<Recorder> m_recorder;
    std::size_t m_index;
    std::shared_ptr<Fuzzy::StopFlags> m_flags;
};

Accompaniment::EngineFactory recordingFactory(const std::shared_ptr<Recorder> &recorder)
{
    return [recorder](Fuzzy::EngineArgs args) -> std::unique_ptr<Fuzzy::Engine> {
        const std::size_t index = recorder->add(args);
        return std::make_unique<RecordingEngine>(recorder, index, args.flags);
    };
}

QString optional(const std::optional<std::string> &value)
{
    return value ? QString::fromStdString(*value) : QStringLiteral("-");
}

// The received arguments in one line, e.g.
//   mode=live in=inB out=outA file=- instrument=outB play_instrument=yes
QString describe(const Fuzzy::EngineArgs &args)
{
    return QStringLiteral("mode=%1 in=%2 out=%3 file=%4 instrument=%5 play_instrument=%6")
        .arg(QString::fromStdString(args.mode), optional(args.in_port), QString::fromStdString(args.out_port),
             optional(args.file), optional(args.instrument_port), optional(args.play_instrument));
}

// "none", "{}", or "{Pattern:a|b;Intensity:c}".
QString describe(const std::optional<Fuzzy::RuleGroups> &rules)
{
    if (!rules)
        return QStringLiteral("none");
    QStringList groups;
    for (const auto &[consequent, texts] : *rules) {
        QStringList list;
        for (const std::string &text : texts)
            list << QString::fromStdString(text);
        groups << QString::fromStdString(consequent) + QLatin1Char(':') + list.join(QLatin1Char('|'));
    }
    return QLatin1Char('{') + groups.join(QLatin1Char(';')) + QLatin1Char('}');
}

const QByteArray ThreeRules = "Mode['Play'] ,Pattern['Outro']\n"
                              "Avg_Velocity['High'] ,Intensity['Max']\n"
                              "Bar['8th'] ,Pattern['Fill-1']\n";

// Waits until every accompaniment thread has ended.
bool allEnded()
{
    for (int i = 0; i < 2000 && Accompaniment::running() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Accompaniment::running() == 0;
}

} // namespace

class TestAccompaniment : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void play_data();
    void play();
    void heldPathUnchangedAcrossStarts();
    void secondStartRunsBesideTheFirst();
    void styleReachesTheEngine_data();
    void styleReachesTheEngine();
    void stop_data();
    void stop();
    void engineFailuresEndTheThreadWithAMessage_data();
    void engineFailuresEndTheThreadWithAMessage();

private:
    // Applies a setup such as "pt=0 loc=0 in=1 out=0 pi=1 file=song flag=1":
    // the selections (a key left out stays unset), the MIDI file ("song" a
    // song.mid, "MID" a song.MID, "folder" a folder x.mid, "missing" a path
    // where nothing is) and the stop flag before the call.
    void apply(const QString &setup);

    std::unique_ptr<TestSupport::TempResources> m_resources;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<Api> m_api;
    std::shared_ptr<Recorder> m_recorder;
    QString m_file; // the MIDI file as the engine should get it
};

void TestAccompaniment::init()
{
    m_resources = std::make_unique<TestSupport::TempResources>();
    m_files = std::make_unique<QTemporaryDir>();
    m_api = std::make_unique<Api>();
    m_recorder = std::make_shared<Recorder>();
    m_api->setEngineFactory(recordingFactory(m_recorder));
    // The lists build() makes, with port names of the test's own.
    m_api->setMidiOut({"outA", "outB"});
    m_api->setMidiIn({"inA", "inB"});
    m_api->setInstrument({"outA", "outB"});
    m_api->setPlayType({"live", "playback"});
    m_api->setPlayInstrument({"yes", "no"});
    m_api->setLocation({"local", "remote"});
    m_api->setStyle({"NuJazz", "JazzBossa", "BrushesSwing", "BossaBrushes"});
    m_file.clear();
}

void TestAccompaniment::cleanup()
{
    m_api->flags()->at("stop") = true;
    QVERIFY(allEnded());
    m_api.reset();
    m_resources.reset();
}

void TestAccompaniment::apply(const QString &setup)
{
    using Slot = void (Api::*)(int);
    const QMap<QString, Slot> slots = {
        {"pt", &Api::setPlayTypeSelection},         {"loc", &Api::setLocationSelection},
        {"in", &Api::setMidiInSelection},           {"out", &Api::setMidiOutSelection},
        {"ins", &Api::setInstrumentSelection},      {"pi", &Api::setPlayInstrumentSelection},
        {"st", &Api::setStyleSelection},
    };
    for (const QString &part : setup.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString key = part.section(QLatin1Char('='), 0, 0);
        const QString value = part.section(QLatin1Char('='), 1);
        if (slots.contains(key)) {
            (m_api.get()->*slots.value(key))(value.toInt());
        } else if (key == QLatin1String("flag")) {
            m_api->flags()->at("stop") = value == QLatin1String("1");
        } else if (key == QLatin1String("file")) {
            QString path;
            if (value == QLatin1String("song") || value == QLatin1String("MID")) {
                path = m_files->filePath(value == QLatin1String("song") ? "song.mid" : "song.MID");
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
            } else if (value == QLatin1String("folder")) {
                path = m_files->filePath("x.mid");
                QVERIFY(QDir().mkdir(path));
            } else {
                path = m_files->filePath("missing.mid");
            }
            // The view hands a file URL; "file:///" takes the path's "/" along.
            m_api->set_MidiFile(QStringLiteral("file://") + path);
            m_file = path;
        } else {
            QFAIL(qPrintable("unknown setup key " + key));
        }
    }
}

// Catches arguments added, missing or wrong for a case, a flag cleared when a
// check fails before it (or left set when one fails after it), local failures
// that start something or say something, a store read after the play type
// test, and a start problem that disagrees with what play() does.
void TestAccompaniment::play_data()
{
    QTest::addColumn<QString>("rules");  // "off", "empty", "three", "missing"
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("args");   // as describe() writes them; <file> is the file's path
    QTest::addColumn<QString>("custom"); // the custom rules received
    QTest::addColumn<bool>("flagAfter");
    QTest::addColumn<QString>("error");  // the start of what is written; empty: nothing

    const QString noInstrument = "instrument=- play_instrument=-";
    // Live.
    QTest::newRow("live, instrument no") << "off" << "pt=0 loc=0 in=1 out=0 pi=1 flag=1" << true
        << "mode=live in=inB out=outA file=- " + noInstrument << "none" << false << "";
    QTest::newRow("live, instrument yes") << "off" << "pt=0 loc=0 in=0 out=1 pi=0 ins=1 flag=1" << true
        << "mode=live in=inA out=outB file=- instrument=outB play_instrument=yes" << "none" << false << "";
    QTest::newRow("live, instrument option -1") << "off" << "pt=0 loc=0 in=0 out=0 pi=-1 ins=1 flag=1" << true
        << "mode=live in=inA out=outA file=- " + noInstrument << "none" << false << "";
    QTest::newRow("live, instrument option unset") << "off" << "pt=0 loc=0 in=0 out=0 flag=1" << false << ""
        << "" << false << "";
    QTest::newRow("live, yes without instrument") << "off" << "pt=0 loc=0 in=0 out=0 pi=0 flag=1" << false << ""
        << "" << false << "";
    QTest::newRow("live, yes with instrument -1") << "off" << "pt=0 loc=0 in=0 out=0 pi=0 ins=-1 flag=1" << false
        << "" << "" << false << "";
    QTest::newRow("live, input -1") << "off" << "pt=0 loc=0 in=-1 out=0 pi=1 flag=1" << false << "" << ""
        << true << "";
    QTest::newRow("live, input unset") << "off" << "pt=0 loc=0 out=0 pi=1 flag=1" << false << "" << "" << true
        << "";
    QTest::newRow("live, output -1") << "off" << "pt=0 loc=0 in=0 out=-1 pi=1 flag=1" << false << "" << ""
        << true << "";
    QTest::newRow("live, output beyond the list") << "off" << "pt=0 loc=0 in=0 out=5 pi=1 flag=1" << false << ""
        << "" << true << "";
    QTest::newRow("live, flag already false") << "off" << "pt=0 loc=0 in=0 out=0 pi=1 flag=0" << true
        << "mode=live in=inA out=outA file=- " + noInstrument << "none" << false << "";

    // Playback.
    QTest::newRow("playback") << "off" << "pt=1 loc=0 out=1 pi=1 file=song flag=1" << true
        << "mode=playback in=- out=outB file=<file> " + noInstrument << "none" << false << "";
    QTest::newRow("playback ignores the input") << "off" << "pt=1 loc=0 in=-1 out=0 pi=1 file=song flag=1"
        << true << "mode=playback in=- out=outA file=<file> " + noInstrument << "none" << false << "";
    QTest::newRow("playback with the instrument") << "off" << "pt=1 loc=0 out=0 pi=0 ins=0 file=song flag=1"
        << true << "mode=playback in=- out=outA file=<file> instrument=outA play_instrument=yes" << "none" << false
        << "";
    QTest::newRow("playback of a folder x.mid") << "off" << "pt=1 loc=0 out=0 pi=1 file=folder flag=1" << true
        << "mode=playback in=- out=outA file=<file> " + noInstrument << "none" << false << "";
    QTest::newRow("playback of .MID") << "off" << "pt=1 loc=0 out=0 pi=1 file=MID flag=1" << false << "" << ""
        << true << "";
    QTest::newRow("playback of nothing") << "off" << "pt=1 loc=0 out=0 pi=1 file=missing flag=1" << false << ""
        << "" << true << "";
    QTest::newRow("playback without a file") << "off" << "pt=1 loc=0 out=0 pi=1 flag=1" << false << "" << ""
        << true << "";
    QTest::newRow("playback, output -1") << "off" << "pt=1 loc=0 out=-1 pi=1 file=song flag=1" << false << ""
        << "" << true << "";
    QTest::newRow("playback, instrument option unset") << "off" << "pt=1 loc=0 out=0 file=song flag=1" << false
        << "" << "" << false << "";

    // Custom rules.
    QTest::newRow("rules on, empty store") << "empty" << "pt=0 loc=0 in=0 out=0 pi=1" << true
        << "mode=live in=inA out=outA file=- " + noInstrument << "{}" << false << "";
    QTest::newRow("rules on, grouped") << "three" << "pt=0 loc=0 in=0 out=0 pi=1" << true
        << "mode=live in=inA out=outA file=- " + noInstrument
        << "{Pattern:Mode['Play'] ,Pattern['Outro']|Bar['8th'] ,Pattern['Fill-1'];"
           "Intensity:Avg_Velocity['High'] ,Intensity['Max']}"
        << false << "";
    QTest::newRow("rules on, store unreadable") << "missing" << "pt=0 loc=0 in=0 out=0 pi=1 flag=1" << false << ""
        << "" << true << "velloran: play: ";
    QTest::newRow("rules on, play type -1 still reads") << "missing" << "pt=-1 loc=0 in=0 out=0 pi=1 flag=1"
        << false << "" << "" << true << "velloran: play: ";

    // The play type and the location.
    QTest::newRow("play type -1") << "three" << "pt=-1 loc=0 in=0 out=0 pi=1 flag=1" << false << "" << "" << true
        << "";
    QTest::newRow("play type unset") << "off" << "loc=0 in=0 out=0 pi=1 flag=1" << false << "" << "" << true
        << "velloran: play: ";
    QTest::newRow("location unset") << "off" << "pt=0 in=0 out=0 pi=1 flag=1" << false << "" << "" << true
        << "velloran: play: ";
    // -1 names the last location, "remote"; with no address given it fails
    // before anything is sent.
    QTest::newRow("location -1 is remote") << "off" << "pt=0 loc=-1 in=0 out=0 pi=1 flag=1" << false << "" << ""
        << true << "velloran: play: ";
    QTest::newRow("location remote") << "off" << "pt=0 loc=1 in=0 out=0 pi=1 flag=1" << false << "" << "" << true
        << "velloran: play: ";
}

void TestAccompaniment::play()
{
    QFETCH(QString, rules);
    QFETCH(QString, setup);
    QFETCH(bool, started);
    QFETCH(QString, args);
    QFETCH(QString, custom);
    QFETCH(bool, flagAfter);
    QFETCH(QString, error);

    if (rules == QLatin1String("missing"))
        QVERIFY(QFile::remove(m_resources->store()));
    else
        m_resources->writeStore(rules == QLatin1String("three") ? ThreeRules : QByteArray());
    m_api->setUseCustomRules(rules != QLatin1String("off"));
    apply(setup);
    const std::thread::id before = m_api->latestAccompaniment();

    QByteArray written;
    {
        TestSupport::StreamCapture err(2);
        m_api->play();
        QVERIFY(allEnded());
        written = err.take();
    }
    QCOMPARE(m_api->flags()->at("stop").load(), flagAfter);
    if (error.isEmpty())
        QVERIFY2(written.isEmpty(), written.constData());
    else
        QVERIFY2(written.startsWith(error.toUtf8()), written.constData());

    const std::vector<Recorder::Record> records = m_recorder->records();
    QCOMPARE(records.size(), size_t(started ? 1 : 0));
    QCOMPARE(m_api->latestAccompaniment() != before, started);
    // The window offers Play exactly for the local starts that go, a file
    // gone from the disk included. It cannot know of a store that cannot be
    // read.
    if (setup.contains(QLatin1String("loc=0")) && rules != QLatin1String("missing"))
        QVERIFY2(m_api->startProblem().isEmpty() == started, qPrintable(m_api->startProblem()));
    if (!started)
        return;
    QVERIFY(records[0].entered);
    QCOMPARE(describe(records[0].args), QString(args).replace("<file>", m_file));
    QCOMPARE(describe(records[0].args.custom_rules), custom);
    // The control surface's own flag mapping, not a copy of it.
    QCOMPARE(records[0].args.flags, m_api->flags());
}

// Catches a start that writes the "/" into the held path, so that a second
// start gets "//...".
void TestAccompaniment::heldPathUnchangedAcrossStarts()
{
    apply("pt=1 loc=0 out=0 pi=1 file=song");
    const std::optional<QString> held = m_api->midiFilePath();
    QVERIFY(held && !held->startsWith(QLatin1Char('/')));
    m_api->play();
    m_api->play();
    QVERIFY(allEnded());
    QCOMPARE(m_api->midiFilePath(), held);
    const std::vector<Recorder::Record> records = m_recorder->records();
    QCOMPARE(records.size(), size_t(2));
    QCOMPARE(optional(records[0].args.file), m_file);
    QCOMPARE(optional(records[1].args.file), m_file);
}

// Catches a second start that waits for the first, gets a flag of its own, or
// is not the one remembered; and a stop that only one of them sees.
void TestAccompaniment::secondStartRunsBesideTheFirst()
{
    m_recorder->waitForStop = true;
    apply("pt=0 loc=0 in=0 out=0 pi=1");
    m_api->play();
    const std::thread::id first = m_api->latestAccompaniment();
    m_api->play();
    const std::thread::id second = m_api->latestAccompaniment();
    QVERIFY(first != second);
    QTRY_COMPARE(m_recorder->records().size(), size_t(2));
    QTRY_VERIFY(m_recorder->records()[0].entered && m_recorder->records()[1].entered);
    QCOMPARE(Accompaniment::running(), 2);
    QCOMPARE(m_recorder->records()[0].args.flags, m_recorder->records()[1].args.flags);

    m_api->stop();
    QVERIFY(allEnded());
}

// Catches a style choice that never reaches a local engine, and a style
// position outside the list that starts anything.
void TestAccompaniment::styleReachesTheEngine_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("style"); // empty: nothing starts
    QTest::newRow("unset plays the first") << "pt=0 loc=0 in=0 out=0 pi=1" << "NuJazz";
    QTest::newRow("-1 plays the first") << "pt=0 loc=0 in=0 out=0 pi=1 st=-1" << "NuJazz";
    QTest::newRow("chosen, live") << "pt=0 loc=0 in=0 out=0 pi=1 st=2" << "BrushesSwing";
    QTest::newRow("chosen, playback") << "pt=1 loc=0 out=0 pi=1 st=3 file=song" << "BossaBrushes";
    QTest::newRow("beyond the list") << "pt=0 loc=0 in=0 out=0 pi=1 st=7" << "";
}

void TestAccompaniment::styleReachesTheEngine()
{
    QFETCH(QString, setup);
    QFETCH(QString, style);
    apply(setup);
    {
        TestSupport::StreamCapture err(2);
        m_api->play();
        QVERIFY(allEnded());
        QCOMPARE(err.take(), QByteArray());
    }
    const std::vector<Recorder::Record> records = m_recorder->records();
    QCOMPARE(records.size(), size_t(style.isEmpty() ? 0 : 1));
    if (!style.isEmpty())
        QCOMPARE(QString::fromStdString(records[0].args.style), style);
}

// Catches a local stop that waits, says something or touches anything but the
// flag, and a remote stop (including -1) that touches the flag.
void TestAccompaniment::stop_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("running");  // a local accompaniment is started first
    QTest::addColumn<QString>("switchTo"); // applied after that start
    QTest::addColumn<bool>("flagAfter");
    QTest::addColumn<QString>("error");
    QTest::newRow("local, nothing runs") << "loc=0 flag=0" << false << "" << true << "";
    QTest::newRow("local, one runs") << "pt=0 loc=0 in=0 out=0 pi=1" << true << "" << true << "";
    QTest::newRow("remote leaves a local one running") << "pt=0 loc=0 in=0 out=0 pi=1" << true << "loc=1" << false
                                                       << "velloran: stop: ";
    QTest::newRow("-1 is remote") << "pt=0 loc=0 in=0 out=0 pi=1" << true << "loc=-1" << false << "velloran: stop: ";
    QTest::newRow("unset location") << "flag=0" << false << "" << false << "velloran: stop: ";
}

void TestAccompaniment::stop()
{
    QFETCH(QString, setup);
    QFETCH(bool, running);
    QFETCH(QString, switchTo);
    QFETCH(bool, flagAfter);
    QFETCH(QString, error);
    m_recorder->waitForStop = true;
    apply(setup);
    if (running) {
        m_api->play();
        QTRY_VERIFY(!m_recorder->records().empty() && m_recorder->records()[0].entered);
    }
    apply(switchTo);

    QByteArray written;
    {
        TestSupport::StreamCapture err(2);
        m_api->stop();
        written = err.take();
    }
    QCOMPARE(m_api->flags()->at("stop").load(), flagAfter);
    if (error.isEmpty())
        QVERIFY2(written.isEmpty(), written.constData());
    else
        QVERIFY2(written.startsWith(error.toUtf8()), written.constData());
    if (flagAfter) {
        QVERIFY(allEnded());
    } else {
        // Still running: nothing told it to end.
        QTest::qWait(20);
        QCOMPARE(Accompaniment::running(), running ? 1 : 0);
    }
}

// Catches a failing engine that takes the application with it, or fails
// without a word on the error stream.
void TestAccompaniment::engineFailuresEndTheThreadWithAMessage_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("no engine") << "null" << "velloran: accompaniment: no accompaniment engine is available\n";
    QTest::newRow("factory throws") << "factory" << "velloran: accompaniment: the engine library is missing\n";
    QTest::newRow("run throws") << "run" << "velloran: accompaniment: the output port vanished\n";
    QTest::newRow("run throws no exception") << "odd" << "velloran: accompaniment: the engine failed with an unknown "
                                                         "error\n";
}

void TestAccompaniment::engineFailuresEndTheThreadWithAMessage()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);
    struct Failing : Fuzzy::Engine {
        bool odd = false;
        void run() override
        {
            if (odd)
                throw 42;
            throw std::runtime_error("the output port vanished");
        }
    };
    m_api->setEngineFactory([failure](Fuzzy::EngineArgs) -> std::unique_ptr<Fuzzy::Engine> {
        if (failure == QLatin1String("null"))
            return nullptr;
        if (failure == QLatin1String("factory"))
            throw std::runtime_error("the engine library is missing");
        auto engine = std::make_unique<Failing>();
        engine->odd = failure == QLatin1String("odd");
        return engine;
    });
    apply("pt=0 loc=0 in=0 out=0 pi=1");
    QByteArray written;
    {
        TestSupport::StreamCapture err(2);
        m_api->play();
        QVERIFY(allEnded());
        written = err.take();
    }
    QCOMPARE(QString::fromUtf8(written), message);
}

QTEST_GUILESS_MAIN(TestAccompaniment)
#include "tst_accompaniment.moc"
