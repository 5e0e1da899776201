#pragma once

// The remote control: the engine runs on a server that is told over HTTP to
// start and to stop. Both requests are made once, on the GUI thread, and the
// call returns when the server has answered (its answer is not read) or the
// transport failed, which throws OperationError.

#include "rules/customrules.h"

#include <QString>

#include <optional>

namespace Remote {

// What a remote start sends, worked out by the control surface.
struct StartRequest {
    QString address;                        // "host[:port]", exactly as typed
    QString mode;                           // "live" or "playback"
    QString playInstrument;                 // "yes" or "no"
    QString style;
    std::optional<CustomRules> customRules; // none when custom rules are off
    std::optional<QString> midiFile;        // the held path; playback only
};

// POST "http://<address>/start".
void start(const StartRequest &request);

// GET "http://<address>/stop".
void stop(const QString &address);

} // namespace Remote
