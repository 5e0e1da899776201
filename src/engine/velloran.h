#pragma once

#include "engine/engine.h"

namespace Fuzzy {

// The accompaniment engine: listens (live) or reads a MIDI file (playback)
// and plays drums to the output port until the stop flag is set.
class Velloran : public Engine {
public:
    explicit Velloran(EngineArgs args);
    ~Velloran() override;
    void run() override;

private:
    EngineArgs m_args;
};

} // namespace Fuzzy
