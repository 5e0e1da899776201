// What a start still lacks, choice by choice, for the four kinds of start.

#include "control/startreadiness.h"

#include <QTest>

namespace {

// Every choice a start of that kind needs, made.
StartChoices complete(const QString &kind)
{
    StartChoices c;
    const bool remote = kind.startsWith(QLatin1String("remote"));
    const bool playback = kind.endsWith(QLatin1String("playback"));
    c.location = Choice({"local", "remote"}, remote ? 1 : 0);
    c.playType = Choice({"live", "playback"}, playback ? 1 : 0);
    c.midiOut = Choice({"Drums A", "Drums B"}, remote ? std::nullopt : std::optional<int>(1));
    c.midiIn = Choice({"Keys In"}, remote || playback ? std::nullopt : std::optional<int>(0));
    c.instrument = Choice({"Piano Out", "Synth Out"});
    c.playInstrument = Choice({"yes", "no"}, 1);
    c.style = Choice({"NuJazz", "JazzBossa", "BrushesSwing", "BossaBrushes"}, remote ? std::optional<int>(2)
                                                                                      : std::nullopt);
    if (remote)
        c.address = QStringLiteral("127.0.0.1:8765");
    if (playback)
        c.midiFile = QStringLiteral("music/song.mid");
    return c;
}

// Applies changes such as "midiOut=-1", "midiIn=unset", "midiOut=[]" (an
// empty list, nothing chosen), "address=  " or "file=none".
void change(StartChoices &c, const QStringList &changes)
{
    const QHash<QString, Choice StartChoices::*> choices = {
        {"location", &StartChoices::location}, {"playType", &StartChoices::playType},
        {"midiOut", &StartChoices::midiOut},   {"midiIn", &StartChoices::midiIn},
        {"instrument", &StartChoices::instrument}, {"playInstrument", &StartChoices::playInstrument},
        {"style", &StartChoices::style},
    };
    for (const QString &edit : changes) {
        const QString key = edit.section(QLatin1Char('='), 0, 0);
        const QString value = edit.section(QLatin1Char('='), 1);
        const std::optional<QString> text = value == QLatin1String("none") ? std::nullopt : std::optional(value);
        if (key == QLatin1String("address")) {
            c.address = text;
        } else if (key == QLatin1String("file")) {
            c.midiFile = text;
        } else if (value == QLatin1String("[]")) {
            c.*choices.value(key) = Choice();
        } else {
            Choice &choice = c.*choices.value(key);
            choice = Choice(choice.list(), value == QLatin1String("unset") ? std::nullopt
                                                                          : std::optional<int>(value.toInt()));
        }
    }
}

} // namespace

class TestStartReadiness : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startProblem_data();
    void startProblem();
};

void TestStartReadiness::startProblem_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("problem");

    const QString where = "Choose where the engine runs";
    const QString playType = "Choose a play type";
    const QString out = "Choose an output port";
    const QString in = "Choose an input port";
    const QString option = "Choose whether to play an instrument";
    const QString instrument = "Choose an instrument port";
    const QString style = "Choose a style";
    const QString file = "Choose a MIDI file";
    const QString midName = "The MIDI file's name must end in .mid";
    const QString address = "Enter the server's address";

    // clang-format off
    QTest::newRow("local live, all chosen") << "local live" << QStringList() << "";
    QTest::newRow("local playback, all chosen") << "local playback" << QStringList() << "";
    QTest::newRow("remote live, all chosen") << "remote live" << QStringList() << "";
    QTest::newRow("remote playback, all chosen") << "remote playback" << QStringList() << "";

    QTest::newRow("location unset") << "local live" << QStringList{"location=unset"} << where;
    QTest::newRow("location beyond the list") << "local live" << QStringList{"location=2"} << where;
    QTest::newRow("location -1 names remote") << "remote live" << QStringList{"location=-1"} << "";
    QTest::newRow("play type unset") << "local live" << QStringList{"playType=unset"} << playType;
    QTest::newRow("play type -1 starts nothing") << "remote live" << QStringList{"playType=-1"} << playType;

    QTest::newRow("local, output unset") << "local live" << QStringList{"midiOut=unset"} << out;
    QTest::newRow("local, output -1") << "local playback" << QStringList{"midiOut=-1"} << out;
    QTest::newRow("local, output beyond the list") << "local live" << QStringList{"midiOut=2"} << out;
    QTest::newRow("local, output from the end") << "local live" << QStringList{"midiOut=-2"} << "";
    QTest::newRow("local, no output ports") << "local live" << QStringList{"midiOut=[]"} << "No MIDI output port found";
    QTest::newRow("local live, input unset") << "local live" << QStringList{"midiIn=unset"} << in;
    QTest::newRow("local live, input -1") << "local live" << QStringList{"midiIn=-1"} << in;
    QTest::newRow("local live, no input ports") << "local live" << QStringList{"midiIn=[]"} << "No MIDI input port found";
    QTest::newRow("local playback needs no input") << "local playback" << QStringList{"midiIn=-1"} << "";
    QTest::newRow("local, instrument option unset") << "local live" << QStringList{"playInstrument=unset"} << option;
    QTest::newRow("local, instrument option -1") << "local live" << QStringList{"playInstrument=-1"} << "";
    QTest::newRow("local, instrument option beyond") << "local live" << QStringList{"playInstrument=2"} << option;
    QTest::newRow("local, instrument without port") << "local live" << QStringList{"playInstrument=0"} << instrument;
    QTest::newRow("local, instrument port -1") << "local playback" << QStringList{"playInstrument=0", "instrument=-1"} << instrument;
    QTest::newRow("local, instrument with port") << "local live" << QStringList{"playInstrument=0", "instrument=1"} << "";
    QTest::newRow("local, no instrument needs no port") << "local live" << QStringList{"instrument=[]"} << "";
    QTest::newRow("local, style -1") << "local live" << QStringList{"style=-1"} << "";
    QTest::newRow("local, style beyond the list") << "local live" << QStringList{"style=4"} << style;
    QTest::newRow("local playback, no file") << "local playback" << QStringList{"file=none"} << file;
    QTest::newRow("local playback, empty file") << "local playback" << QStringList{"file="} << file;
    QTest::newRow("local playback of .MID") << "local playback" << QStringList{"file=music/song.MID"} << midName;
    QTest::newRow("local playback of .midi") << "local playback" << QStringList{"file=music/song.midi"} << midName;
    QTest::newRow("local live ignores the file") << "local live" << QStringList{"file=notes.txt"} << "";

    QTest::newRow("remote, address unset") << "remote live" << QStringList{"address=none"} << address;
    QTest::newRow("remote, blank address") << "remote live" << QStringList{"address=  "} << address;
    QTest::newRow("remote, instrument option unset") << "remote live" << QStringList{"playInstrument=unset"} << option;
    QTest::newRow("remote, instrument option -1") << "remote live" << QStringList{"playInstrument=-1"} << "";
    QTest::newRow("remote, style unset") << "remote live" << QStringList{"style=unset"} << style;
    QTest::newRow("remote, style -1") << "remote playback" << QStringList{"style=-1"} << "";
    QTest::newRow("remote, style beyond the list") << "remote live" << QStringList{"style=9"} << style;
    QTest::newRow("remote needs no ports") << "remote live" << QStringList{"midiOut=[]", "midiIn=[]", "playInstrument=0"} << "";
    QTest::newRow("remote playback, no file") << "remote playback" << QStringList{"file=none"} << file;
    QTest::newRow("remote playback of .MID") << "remote playback" << QStringList{"file=song.MID"} << midName;
    QTest::newRow("remote live ignores the file") << "remote live" << QStringList{"file=song.MID"} << "";
    // clang-format on
}

// Catches a missing piece that goes unnoticed (Play offered for a start that
// would fail), a reason that names the wrong piece, or a start refused for a
// piece its kind does not need.
void TestStartReadiness::startProblem()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, changes);
    QFETCH(QString, problem);
    StartChoices choices = complete(kind);
    change(choices, changes);
    QCOMPARE(::startProblem(choices), problem);
}

QTEST_APPLESS_MAIN(TestStartReadiness)
#include "tst_startreadiness.moc"
