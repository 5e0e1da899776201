// The built application ending while a local accompaniment runs: a view that
// starts one through "api" (the real engine, on the JACK server of the test
// fixture) and quits, again and again. The thread is given a large rule
// store to check and, in playback, a large MIDI file to read, so that it is
// busy when the process ends.

#include "jacktest.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <map>

namespace {

std::string be(quint32 value, int count)
{
    std::string out;
    for (int i = count - 1; i >= 0; --i)
        out.push_back(char((value >> (8 * i)) & 0xff));
    return out;
}

// A MIDI file of `notes` short notes, one tick apart.
QByteArray largeSong(int notes)
{
    std::string track;
    track.reserve(size_t(notes) * 8 + 8);
    for (int i = 0; i < notes; ++i) {
        const char note = char(36 + i % 48);
        track += std::string{'\x01', '\x90', note, '\x50'};
        track += std::string{'\x00', '\x80', note, '\x00'};
    }
    track += std::string("\x00\xff\x2f\x00", 4);
    const std::string file = "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(960, 2) + "MTrk"
        + be(quint32(track.size()), 4) + track;
    return QByteArray(file.data(), int(file.size()));
}

QByteArray largeStore(int rules)
{
    QByteArray store;
    for (int i = 0; i < rules; ++i)
        store += i % 2 ? "Mode['Play'] & (Bar['8th'] |Bar['16th'] ) ,Pattern['Fill-1']\n"
                       : "Avg_Velocity['High'] &~Sudden_Shift['Up'] ,Intensity['Max']\n";
    return store;
}

// The view: after the first frame it starts an accompaniment (when `play`),
// then quits `delay` ms later with status 0.
QByteArray view(bool play, const QString &mode, int delay, const QString &song)
{
    return QStringLiteral(
               "import QtQuick 2.15\n"
               "import QtQuick.Window 2.15\n"
               "Window {\n"
               "  Timer { running: true; interval: 1; onTriggered: {\n"
               "    api.useCustomRules = true\n"
               "    api.setPlayTypeSelection(%1)\n"
               "    api.setLocationSelection(0)\n"
               "    api.setMidiInSelection(api.midiIn.indexOf('tst-exit-player:notes'))\n"
               "    api.setMidiOutSelection(api.midiOut.indexOf('tst-exit-drums:in'))\n"
               "    api.setPlayInstrumentSelection(1)\n"
               "    api.set_MidiFile('file://%2')\n"
               "    if (%3) api.play()\n"
               "    quit.start()\n"
               "  } }\n"
               "  Timer { id: quit; interval: %4; onTriggered: Qt.exit(0) }\n"
               "}\n")
        .arg(mode == QLatin1String("live") ? 0 : 1)
        .arg(song)
        .arg(play ? "true" : "false")
        .arg(delay)
        .toUtf8();
}

// How a run of the application went.
struct AppRun {
    bool ended = false; // within the time-out that guards against a hang
    int exitCode = -1;  // -1000 when it crashed
    QByteArray errors;  // what it wrote to its error stream
    qint64 ms = 0;      // how long it ran, to print

    QString problem() const
    {
        if (!ended)
            return QStringLiteral("the application did not end");
        if (exitCode != 0 || !errors.isEmpty())
            return QStringLiteral("exit status %1, error stream: %2").arg(exitCode).arg(QString::fromLocal8Bit(errors));
        return QString();
    }
};

} // namespace

class TestExit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void quitWhileAccompanying();

private:
    // Runs the application with the given view.
    AppRun runApp(const QByteArray &mainQml);

    TestSupport::AppCopy m_app{QStringLiteral(VELLORAN_EXECUTABLE)};
    QString m_song;
};

void TestExit::initTestCase()
{
    QVERIFY(m_app.isValid());
    QVERIFY(m_app.writeResource(QStringLiteral("custom_rules.txt"), largeStore(20000)));
    m_song = m_app.folder() + QStringLiteral("/large.mid");
    // Near the most events a song may have (500,000), so that reading it
    // takes a while.
    QVERIFY(TestSupport::writeFile(m_song, largeSong(245000)));
}

AppRun TestExit::runApp(const QByteArray &mainQml)
{
    AppRun run;
    if (!m_app.writeResource(QStringLiteral("main.qml"), mainQml)) {
        run.errors = "the test could not write the view";
        return run;
    }
    QProcess app;
    app.setProcessEnvironment(m_app.environment());
    QElapsedTimer timer;
    timer.start();
    app.start(m_app.executable(), {});
    if (!app.waitForFinished(60000)) {
        app.kill();
        app.waitForFinished();
        return run;
    }
    run.ended = true;
    run.ms = timer.elapsed();
    run.exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1000;
    run.errors = app.readAllStandardError();
    return run;
}

// Catches an exit that hangs on the accompaniment, crashes or reports under
// it (a sanitizer, or anything destroyed under the thread), changes the exit
// status, or leaves the drums' notes hanging when the engine was playing. How
// much longer the process runs than the same run without an accompaniment is
// printed, not judged.
void TestExit::quitWhileAccompanying()
{
    JackTest::Sink drums("tst-exit-drums", "in");
    JackTest::Player player("tst-exit-player", "notes");
    QCOMPARE(drums.name(), std::string("tst-exit-drums:in"));
    QCOMPARE(player.name(), std::string("tst-exit-player:notes"));

    const int delays[] = {0, 40, 400};
    // The same views without play(): they end cleanly too, and the time they
    // take is the one to print beside.
    std::map<int, qint64> baseline;
    for (int delay : delays) {
        std::vector<qint64> times;
        for (int i = 0; i < 3; ++i) {
            const AppRun run = runApp(view(false, QStringLiteral("live"), delay, m_song));
            QVERIFY2(run.problem().isEmpty(), qPrintable(run.problem()));
            times.push_back(run.ms);
        }
        std::sort(times.begin(), times.end());
        baseline[delay] = times[1];
        qInfo("without an accompaniment, quitting after %d ms: the application ran %lld ms", delay, times[1]);
    }

    for (int run = 0; run < 20; ++run) {
        const QString mode = run % 2 ? QStringLiteral("playback") : QStringLiteral("live");
        const int delay = delays[(run / 2) % 3];
        drums.clear();
        const AppRun app = runApp(view(true, mode, delay, m_song));
        qInfo("run %2d, %-8s quitting after %3d ms: ran %lld ms, %lld ms beyond the same run without one; "
              "%d drum notes played",
              run, qPrintable(mode), delay, app.ms, app.ms - baseline[delay], drums.noteOnCount());
        QVERIFY2(app.problem().isEmpty(), qPrintable(app.problem()));
        // The process, and with it every port it had, is gone: what it sent
        // has arrived or never will.
        const JackTest::Sounding sounding = drums.sounding();
        QVERIFY2(sounding.empty(), ("notes left hanging: " + JackTest::describe(sounding)).c_str());
    }
}

QTEST_GUILESS_MAIN(TestExit)
#include "tst_exit.moc"
