// The built application ending while a local accompaniment runs: a view that
// starts one through "api" (the real engine, on the JACK server of the test
// fixture) and quits, again and again. The thread is given a large rule
// store to check and, in playback, a large MIDI file to read, so that it is
// busy when the process ends.

#include "engine/jackmidi.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// A port of the test's own the application's engine plays its drums to.
class Sink {
public:
    Sink(const std::string &client, const std::string &port)
        : m_in(client, port, &Sink::onMessage, this)
    {
    }
    std::string name() const { return m_in.name(); }
    void clear()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ons = 0;
        m_sounding.clear();
    }
    int noteOns() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_ons;
    }
    int sounding() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        int total = 0;
        for (const auto &entry : m_sounding)
            total += std::abs(entry.second);
        return total;
    }

private:
    static void onMessage(const unsigned char *m, std::size_t size, void *self)
    {
        auto *sink = static_cast<Sink *>(self);
        if (size != 3)
            return;
        const std::lock_guard<std::mutex> lock(sink->m_mutex);
        const int kind = m[0] & 0xf0;
        if (kind == 0x90 && m[2] > 0) {
            ++sink->m_ons;
            ++sink->m_sounding[{m[0] & 0x0f, m[1]}];
        } else if (kind == 0x80 || kind == 0x90) {
            --sink->m_sounding[{m[0] & 0x0f, m[1]}];
        }
    }

    mutable std::mutex m_mutex;
    int m_ons = 0;
    std::map<std::pair<int, int>, int> m_sounding;
    Midi::JackMidiInput m_in; // last: it closes first
};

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

} // namespace

class TestExit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void quitWhileAccompanying();

private:
    // Runs the application with the given view; returns the milliseconds it
    // took, or -1 when it did not end.
    qint64 runApp(const QByteArray &mainQml, int &exitCode, QByteArray &errors);

    QTemporaryDir m_dir;
    QString m_exe;
    QString m_song;
    QProcessEnvironment m_env;
};

void TestExit::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_exe = m_dir.filePath(QStringLiteral("velloran"));
    QVERIFY(QFile::copy(QStringLiteral(VELLORAN_EXECUTABLE), m_exe));
    QVERIFY(QFile::setPermissions(m_exe, QFile::permissions(m_exe) | QFileDevice::ExeOwner));
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("resources")));
    QFile store(m_dir.filePath(QStringLiteral("resources/custom_rules.txt")));
    QVERIFY(store.open(QIODevice::WriteOnly));
    store.write(largeStore(20000));
    store.close();
    m_song = m_dir.filePath(QStringLiteral("large.mid"));
    QFile song(m_song);
    QVERIFY(song.open(QIODevice::WriteOnly));
    song.write(largeSong(3000000));
    song.close();

    m_env = QProcessEnvironment::systemEnvironment();
    // Keeps Qt's note about a missing runtime folder off the error stream.
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Under LeakSanitizer: no table of the suppressions used on the error
    // stream, which is the application's.
    if (m_env.contains(QStringLiteral("LSAN_OPTIONS")))
        m_env.insert(QStringLiteral("LSAN_OPTIONS"),
                     m_env.value(QStringLiteral("LSAN_OPTIONS")) + QStringLiteral(":print_suppressions=0"));
}

qint64 TestExit::runApp(const QByteArray &mainQml, int &exitCode, QByteArray &errors)
{
    QFile file(m_dir.filePath(QStringLiteral("resources/main.qml")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    file.write(mainQml);
    file.close();
    QProcess app;
    app.setProcessEnvironment(m_env);
    QElapsedTimer timer;
    timer.start();
    app.start(m_exe, {});
    if (!app.waitForFinished(60000)) {
        app.kill();
        app.waitForFinished();
        return -1;
    }
    const qint64 elapsed = timer.elapsed();
    exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1000;
    errors = app.readAllStandardError();
    return elapsed;
}

// Catches an exit that waits for the accompaniment, crashes or reports under
// it (a sanitizer, or anything destroyed under the thread), changes the exit
// status, or leaves the drums' notes hanging when the engine was playing.
void TestExit::quitWhileAccompanying()
{
    Sink drums("tst-exit-drums", "in");
    Midi::JackMidiOutput player("tst-exit-player", "notes");
    QCOMPARE(drums.name(), std::string("tst-exit-drums:in"));
    QCOMPARE(player.name(), std::string("tst-exit-player:notes"));

    const int delays[] = {0, 40, 400};
    // The same views without play(), for the time the application takes anyway.
    std::map<int, qint64> baseline;
    for (int delay : delays) {
        std::vector<qint64> times;
        for (int i = 0; i < 3; ++i) {
            int code = 0;
            QByteArray errors;
            const qint64 ms = runApp(view(false, QStringLiteral("live"), delay, m_song), code, errors);
            QVERIFY(ms >= 0);
            QVERIFY2(code == 0 && errors.isEmpty(), qPrintable(QStringLiteral("exit status %1, error stream: %2")
                                                                 .arg(code)
                                                                 .arg(QString::fromLocal8Bit(errors))));
            times.push_back(ms);
        }
        std::sort(times.begin(), times.end());
        baseline[delay] = times[1];
        qInfo("without an accompaniment, quitting after %d ms: the application ran %lld ms", delay, times[1]);
    }

    for (int run = 0; run < 20; ++run) {
        const QString mode = run % 2 ? QStringLiteral("playback") : QStringLiteral("live");
        const int delay = delays[(run / 2) % 3];
        drums.clear();
        int code = 0;
        QByteArray errors;
        const qint64 ms = runApp(view(true, mode, delay, m_song), code, errors);
        QVERIFY2(ms >= 0, "the application did not end");
        const qint64 beyond = ms - baseline[delay];
        qInfo("run %2d, %-8s quitting after %3d ms: ran %lld ms, %lld ms beyond the same run without one; "
              "%d drum notes played",
              run, qPrintable(mode), delay, ms, beyond, drums.noteOns());
        QVERIFY2(code == 0 && errors.isEmpty(), qPrintable(QStringLiteral("exit status %1, error stream: %2")
                                                             .arg(code)
                                                             .arg(QString::fromLocal8Bit(errors))));
        QVERIFY2(beyond < 1000, "the accompaniment held the process");
        QTRY_VERIFY2_WITH_TIMEOUT(drums.sounding() == 0, "notes left hanging", 2000);
    }
}

QTEST_GUILESS_MAIN(TestExit)
#include "tst_exit.moc"
