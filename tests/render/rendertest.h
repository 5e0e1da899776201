#pragma once

// What the renderer tests share: running the built velloran-render and the
// songs they give it.

#include "../support/smfbytes.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace RenderTest {

inline QString renderer()
{
    return QStringLiteral(VELLORAN_BINARY_DIR "/velloran-render");
}

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline Run render(const QStringList &arguments, const QString &program = renderer())
{
    QProcess process;
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// `arguments` with "<in>", "<out>" and "<dir>" put in.
inline QStringList filledIn(const QStringList &arguments, const QString &in, const QString &out, const QString &dir)
{
    QStringList args;
    for (QString argument : arguments)
        args << argument.replace("<in>", in).replace("<out>", out).replace("<dir>", dir);
    return args;
}

// Bars of four beats at 100 beats a minute (96 ticks a quarter): a conductor
// track with a name, the tempo and the meter, and a track of chords on
// channel 1 with a program change, one chord a beat held for an eighth. The
// chords of bar b have velocity velocities[b / 4 % size]; with `silent` the
// channel's volume is 0, so that only the drums are heard of the rendered song.
inline std::string chordSong(int bars, const std::vector<int> &velocities, bool silent = false)
{
    using namespace SmfBytes;
    const Track conductor = {{0, {0xff, 0x03, 0x04, 'S', 'o', 'n', 'g'}}, tempo(0, 600000),
                             {0, {0xff, 0x58, 0x04, 4, 2, 24, 8}}, endOfTrack(std::uint32_t(bars) * 4 * 96)};
    Track chords = {{0, {0xc0, 0}}};
    if (silent)
        chords.push_back({0, {0xb0, 7, 0}});
    for (int beat = 0; beat < bars * 4; ++beat) {
        const int velocity = velocities[std::size_t(beat / 16) % velocities.size()];
        chords.push_back(noteOn(beat == 0 ? 0 : 48, 0, 48, velocity));
        chords.push_back({0, {0x90, 60, static_cast<unsigned char>(velocity)}});
        chords.push_back(noteOff(48, 0, 48));
        chords.push_back(noteOff(0, 0, 60));
    }
    chords.push_back(endOfTrack(0));
    return file(1, 96, {conductor, chords});
}

// Seconds a tick of chordSong() lasts.
constexpr double SecondsPerTick = 0.6 / 96;

} // namespace RenderTest
