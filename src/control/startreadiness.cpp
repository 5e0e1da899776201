#include "startreadiness.h"

#include "control/midifile.h"

namespace {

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

} // namespace

QString startProblem(const StartChoices &c)
{
    // -1 names the last location, "remote", as it does for play().
    const std::optional<QString> location = c.location.entry();
    if (!location)
        return QStringLiteral("Choose where the engine runs");
    // A play type of -1 makes play() return without starting anything.
    const std::optional<QString> mode = c.playType.chosen();
    if (!mode)
        return QStringLiteral("Choose a play type");
    const bool remote = *location == QLatin1String("remote");
    // A local start plays a file unless it is live; a remote one sends one
    // only in playback.
    const bool needsFile = remote ? *mode == QLatin1String("playback") : *mode != QLatin1String("live");

    if (needsFile) {
        if (!c.midiFile || c.midiFile->isEmpty())
            return QStringLiteral("Choose a MIDI file");
        if (!MidiFile::hasMidiName(*c.midiFile))
            return QStringLiteral("The MIDI file's name must end in .mid");
    }

    if (remote) {
        if (!c.address || c.address->trimmed().isEmpty())
            return QStringLiteral("Enter the server's address");
        if (!instrumentOptionReadable(c.playInstrument))
            return QStringLiteral("Choose whether to play an instrument");
        // -1 sends the first style; unset is no choice at all.
        if (!c.style.isSet() || !(c.style.isNothing() || c.style.entry()))
            return QStringLiteral("Choose a style");
        return {};
    }

    const QString out = portProblem(c.midiOut, QStringLiteral("Choose an output port"),
                                    QStringLiteral("No MIDI output port found"));
    if (!out.isEmpty())
        return out;
    if (!needsFile) {
        const QString in = portProblem(c.midiIn, QStringLiteral("Choose an input port"),
                                       QStringLiteral("No MIDI input port found"));
        if (!in.isEmpty())
            return in;
    }
    // Unset or -1 plays the first style; a position naming none ends the start.
    if (c.style.isSet() && !c.style.isNothing() && !c.style.entry())
        return QStringLiteral("Choose a style");
    if (!instrumentOptionReadable(c.playInstrument))
        return QStringLiteral("Choose whether to play an instrument");
    if (c.playInstrument.chosen() == QLatin1String("yes") && !c.instrument.chosen())
        return QStringLiteral("Choose an instrument port");
    return {};
}
