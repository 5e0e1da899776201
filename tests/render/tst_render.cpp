// The built velloran-render: a MIDI file in, the same tracks plus a drum
// track out, the trace, the rule store it is given, and every kind of bad
// input refused with one line and nothing left at the output.

#include "engine/song.h"
#include "engine/styles.h"
#include "rendertest.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Fuzzy;
using TestSupport::fileBytes;
using TestSupport::writtenFile;
using RenderTest::render;
using RenderTest::Run;

namespace {

// Four bars at 100 beats a minute: a conductor track with a name, the tempo
// and the meter, and a track of chords on channel 1 with a program change.
std::string song()
{
    return RenderTest::chordSong(4, {90});
}

} // namespace

class TestRender : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void addsADrumTrackAndKeepsTheRest();
    void traceHasAStepALine();
    void rulesFromAStore();
    void unreadableRulesAreNamedAndLeftOut();
    void badInputIsRefused_data();
    void badInputIsRefused();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_input;
    QString m_output;
};

void TestRender::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_input = writtenFile(m_dir->filePath("song.mid"), QByteArray::fromStdString(song()));
    m_output = m_dir->filePath("out.mid");
    QVERIFY(!m_input.isEmpty());
}

// Catches a renderer that rewrites the input's tracks, changes the division
// or the tempo map, or puts the drums anywhere but one track on channel 10.
void TestRender::addsADrumTrackAndKeepsTheRest()
{
    const Run run = render({"--style", "BossaBrushes", m_input, m_output});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());

    const SmfFile input = parseSmf(song(), "input");
    const SmfFile output = parseSmf(fileBytes(m_output).toStdString(), "output");
    QCOMPARE(output.format, 1);
    QCOMPARE(output.division, input.division);
    QCOMPARE(output.tracks.size(), input.tracks.size() + 1);
    for (std::size_t i = 0; i < input.tracks.size(); ++i) {
        QVERIFY(output.tracks[i].events == input.tracks[i].events);
        QCOMPARE(output.tracks[i].endTick, input.tracks[i].endTick);
    }
    const SmfTrack &drums = output.tracks.back();
    int notes = 0;
    bool kitFirst = false;
    for (const SmfEvent &event : drums.events) {
        QVERIFY2(!(event.kind == SmfEvent::Kind::Meta && event.type == SmfMeta::Tempo), "a tempo in the drum track");
        if (event.kind != SmfEvent::Kind::Channel)
            continue;
        QCOMPARE(int(event.bytes[0] & 0x0f), Drum::Channel);
        if (notes == 0 && (event.bytes[0] & 0xf0) == 0xc0)
            kitFirst = event.bytes[1] == 40;
        if ((event.bytes[0] & 0xf0) == 0x90)
            ++notes;
    }
    QVERIFY(kitFirst);
    QVERIFY2(notes > 16, qPrintable(QString::number(notes)));
}

// Catches a trace with lines missing, keys missing, or antecedents left out.
void TestRender::traceHasAStepALine()
{
    const QString trace = m_dir->filePath("trace.jsonl");
    const Run run = render({"--trace", trace, m_input, m_output});
    QCOMPARE(run.exitCode, 0);
    const QList<QByteArray> lines = fileBytes(trace).split('\n');
    QVERIFY(lines.size() > 4 * 16);
    QVERIFY(lines.last().isEmpty());
    int step = 0;
    for (const QByteArray &line : lines.mid(0, lines.size() - 1)) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
        for (const char *key : {"time", "bar", "beat", "antecedents", "Intensity", "Complexity", "Pattern", "Mute_Kick",
                                "Mute_Snare", "fired"})
            QVERIFY2(object.contains(QLatin1String(key)), key);
        QCOMPARE(object.value("antecedents").toObject().size(), 24);
        QCOMPARE(object.value("bar").toInt(), step / 16 + 1);
        QCOMPARE(object.value("beat").toInt(), step % 16 / 4 + 1);
        QVERIFY(qAbs(object.value("time").toDouble() - step * 0.15) < 1e-9);
        for (const QJsonValue &fired : object.value("fired").toArray()) {
            const QJsonObject rule = fired.toObject();
            QVERIFY(rule.value("rule").isString() && rule.value("strength").toDouble() > 0
                    && rule.value("custom").isBool());
        }
        ++step;
    }
}

// Catches a rules file that is ignored or read in another format than the
// store's (CR LF, grouped by consequent).
void TestRender::rulesFromAStore()
{
    const QString store = writtenFile(m_dir->filePath("rules.txt"),
                                      "Mode['Play'] ,Mute_Kick['True']\r\nMode['Play'] ,Mute_Snare['True']\r\n");
    const Run run = render({"--rules", store, "--style", "JazzBossa", m_input, m_output});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    const SmfFile output = parseSmf(fileBytes(m_output).toStdString(), "output");
    int others = 0;
    for (const SmfEvent &event : output.tracks.back().events) {
        if (event.kind != SmfEvent::Kind::Channel || (event.bytes[0] & 0xf0) != 0x90 || event.bytes[2] == 0)
            continue;
        // From the second bar on, neither kick nor snare family.
        if (event.tick >= 4 * 96) {
            QVERIFY2(!isKick(event.bytes[1]) && !isSnareFamily(event.bytes[1]), qPrintable(QString::number(event.bytes[1])));
            ++others;
        }
    }
    QVERIFY(others > 0);
}

// Catches a store with one bad rule that stops the render, or whose bad rule
// goes unnamed.
void TestRender::unreadableRulesAreNamedAndLeftOut()
{
    const QString store = writtenFile(m_dir->filePath("rules.txt"),
                                      "Bar['33th'] ,Pattern['Outro']\nMode['Play'] ,Mute_Kick['True']\n");
    const Run run = render({"--rules", store, m_input, m_output});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.startsWith("velloran-render: cannot read the custom rule \"Bar['33th'] ,Pattern['Outro']\""),
             run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(QFile::exists(m_output));
}

// Catches bad input that crashes, succeeds, says nothing or several lines,
// or leaves an output file behind.
void TestRender::badInputIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments"); // <in> the good input, <out> the output, <dir> the folder
    QTest::addColumn<QString>("message");       // a part of the line

    const std::string good = song();
    QTest::newRow("missing input") << QStringList{"<dir>/none.mid", "<out>"} << "nothing is there";
    QTest::newRow("a folder") << QStringList{"<dir>", "<out>"} << "it is a folder";
    QTest::newRow("not a MIDI file") << QStringList{"<dir>/text.mid", "<out>"} << "it is not a MIDI file";
    QTest::newRow("cut short") << QStringList{"<dir>/cut.mid", "<out>"} << "is cut short";
    QTest::newRow("unknown style") << QStringList{"--style", "Polka", "<in>", "<out>"} << "unknown style \"Polka\"";
    QTest::newRow("rules file missing") << QStringList{"--rules", "<dir>/none.txt", "<in>", "<out>"}
                                        << "rule store";
    QTest::newRow("rules file is a folder") << QStringList{"--rules", "<dir>", "<in>", "<out>"} << "rule store";
    QTest::newRow("output folder missing") << QStringList{"<in>", "<dir>/no/out.mid"} << "cannot write the output file";
    QTest::newRow("trace folder missing") << QStringList{"--trace", "<dir>/no/t.jsonl", "<in>", "<out>"}
                                          << "cannot write the trace";
    QTest::newRow("seed not a number") << QStringList{"--seed", "x1", "<in>", "<out>"} << "the seed \"x1\"";
    QTest::newRow("seed too large") << QStringList{"--seed", "4294967296", "<in>", "<out>"} << "the seed";
    QTest::newRow("unknown option") << QStringList{"--tempo", "<in>", "<out>"} << "Unknown option";
    QTest::newRow("no output") << QStringList{"<in>"} << "give an input and an output file";
}

void TestRender::badInputIsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const std::string good = song();
    writtenFile(m_dir->filePath("text.mid"), "Mode['Play'] ,Pattern['Outro']\n");
    writtenFile(m_dir->filePath("cut.mid"), QByteArray::fromStdString(good.substr(0, good.size() - 10)));
    const Run run = render(RenderTest::filledIn(arguments, m_input, m_output, m_dir->path()));
    QVERIFY2(run.exitCode > 0, qPrintable(QString::number(run.exitCode)));
    QVERIFY2(run.err.startsWith("velloran-render: "), run.err.constData());
    QVERIFY2(run.err.endsWith('\n') && run.err.count('\n') == 1, run.err.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QVERIFY(!QFile::exists(m_output));
    QVERIFY(!QFile::exists(m_dir->filePath("no")));
    // Nothing else was left in the folder either (no half-written file).
    const QStringList left = QDir(m_dir->path()).entryList(QDir::Files);
    QCOMPARE(left, (QStringList{"cut.mid", "song.mid", "text.mid"}));
}

QTEST_GUILESS_MAIN(TestRender)
#include "tst_render.moc"
