#include "startreadiness.h"

#include "control/midifile.h"
#include "engine/styles.h"

#include <array>

namespace {

using Ending = StartCheck::Ending;

StartCheck refused(QString problem, Ending ending, QString error = {})
{
    StartCheck check;
    check.problem = std::move(problem);
    check.ending = ending;
    check.error = std::move(error);
    return check;
}

QString portProblem(const Choice &port, const QString &choose, const QString &none)
{
    if (port.chosen())
        return {};
    return port.list().isEmpty() ? none : choose;
}

// The instrument option as a start reads it, local or remote: -1 counts as
// "no", anything else must be set and name an entry.
bool instrumentOptionReadable(const Choice &option)
{
    return option.isNothing() || option.entry();
}

QString fileProblem(const StartChoices &c)
{
    if (!c.midiFile || c.midiFile->isEmpty())
        return QStringLiteral("Choose a MIDI file");
    if (!MidiFile::hasMidiName(*c.midiFile))
        return QStringLiteral("The MIDI file's name must end in .mid");
    if (!c.midiFileExists)
        return QStringLiteral("The MIDI file cannot be found");
    return {};
}

// The first thing a local start lacks before its instrument option.
QString localLack(const StartChoices &c, bool live)
{
    if (!live) {
        if (QString file = fileProblem(c); !file.isEmpty())
            return file;
    }
    if (QString out = portProblem(c.midiOut, QStringLiteral("Choose an output port"),
                                  QStringLiteral("No MIDI output port found"));
        !out.isEmpty())
        return out;
    if (live) {
        if (QString in = portProblem(c.midiIn, QStringLiteral("Choose an input port"),
                                     QStringLiteral("No MIDI input port found"));
            !in.isEmpty())
            return in;
    }
    // Unset or -1 plays the first style; a position naming none ends the start.
    if (c.style.isSet() && !c.style.isNothing() && !c.style.entry())
        return QStringLiteral("Choose a style");
    return {};
}

// Every failure of a local start is silent.
StartCheck checkLocal(const StartChoices &c, const QString &mode)
{
    // A local start plays a file unless it is live.
    const bool live = mode == QLatin1String("live");
    if (QString lack = localLack(c, live); !lack.isEmpty())
        return refused(std::move(lack), Ending::Quiet);

    StartPlan plan;
    plan.mode = mode;
    plan.outPort = c.midiOut.chosen();
    if (live)
        plan.inPort = c.midiIn.chosen();
    else
        plan.file = MidiFile::startPath(*c.midiFile);
    if (c.style.isSet() && !c.style.isNothing())
        plan.style = c.style.entry();
    plan.tempo = c.tempo;
    plan.follow = c.follow;

    // The instrument option is read after play() has cleared the stop flag.
    if (!instrumentOptionReadable(c.playInstrument))
        return refused(QStringLiteral("Choose whether to play an instrument"), Ending::QuietClearingStop);
    if (c.playInstrument.chosen() == QLatin1String("yes")) {
        plan.instrumentPort = c.instrument.chosen();
        if (!plan.instrumentPort)
            return refused(QStringLiteral("Choose an instrument port"), Ending::QuietClearingStop);
        plan.playInstrument = QStringLiteral("yes");
    }

    StartCheck check;
    check.plan = std::move(plan);
    return check;
}

// What one remote choice lacks: the window's sentence, and the error play()
// fails with when the request cannot even be made ("" while the remote
// request itself reports the lack).
struct Lack {
    QString problem;
    QString error;
};

Lack remoteOptionLack(const Choice &option, const QString &problem, const QString &unset, const QString &beyond)
{
    if (!option.isSet())
        return {problem, unset};
    if (!option.isNothing() && !option.entry())
        return {problem, beyond.arg(*option.selection())};
    return {};
}

StartCheck checkRemote(const StartChoices &c, const QString &mode)
{
    // A remote start sends a file only in playback.
    const bool playback = mode == QLatin1String("playback");
    const std::array<Lack, 4> lacks = {
        Lack{playback ? fileProblem(c) : QString(), {}},
        Lack{!c.address || c.address->trimmed().isEmpty() ? QStringLiteral("Enter the server's address") : QString(),
             !c.address ? QStringLiteral("no remote address has been given") : QString()},
        remoteOptionLack(c.playInstrument, QStringLiteral("Choose whether to play an instrument"),
                         QStringLiteral("the instrument option has not been chosen"),
                         QStringLiteral("instrument option %1 is not one of the choices")),
        // -1 sends the first style; unset is no choice at all.
        remoteOptionLack(c.style, QStringLiteral("Choose a style"), QStringLiteral("no style has been chosen"),
                         QStringLiteral("style %1 is not one of the choices")),
    };

    StartCheck check;
    for (const Lack &lack : lacks) {
        if (check.problem.isEmpty())
            check.problem = lack.problem;
        if (!lack.error.isEmpty()) {
            check.ending = Ending::Error;
            check.error = lack.error;
            return check;
        }
    }

    StartPlan plan;
    plan.remote = true;
    plan.mode = mode;
    plan.address = *c.address;
    plan.playInstrument = c.playInstrument.isNothing() ? QStringLiteral("no") : *c.playInstrument.entry();
    plan.style = c.style.isNothing() ? styleNames().constFirst() : *c.style.entry();
    plan.file = c.midiFile;
    plan.tempo = c.tempo;
    plan.follow = c.follow;
    check.plan = std::move(plan);
    return check;
}

} // namespace

StartCheck checkStart(const StartChoices &c)
{
    // -1 names the last location, "remote", as it does for play().
    const std::optional<QString> location = c.location.entry();
    const std::optional<QString> mode = c.playType.chosen();
    if (!location || !mode) {
        const QString problem =
            !location ? QStringLiteral("Choose where the engine runs") : QStringLiteral("Choose a play type");
        // play() reads the play type before the location; -1 ends it quietly.
        if (!c.playType.isSet())
            return refused(problem, Ending::Error, QStringLiteral("no play type has been chosen"));
        if (c.playType.isNothing())
            return refused(problem, Ending::Quiet);
        if (!mode)
            return refused(problem, Ending::Error,
                           QStringLiteral("play type %1 is not one of the choices").arg(*c.playType.selection()));
        if (!c.location.isSet())
            return refused(problem, Ending::Error, QStringLiteral("no location has been chosen"));
        return refused(problem, Ending::Error,
                       QStringLiteral("location %1 is not one of the choices").arg(*c.location.selection()));
    }
    return *location == QLatin1String("remote") ? checkRemote(c, *mode) : checkLocal(c, *mode);
}

QStringList styleNames()
{
    QStringList names;
    for (const Fuzzy::Style *style : Fuzzy::allStyles())
        names.append(QString::fromUtf8(style->name.data(), static_cast<int>(style->name.size())));
    return names;
}
