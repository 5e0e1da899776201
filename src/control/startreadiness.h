#pragma once

// Whether the current choices can start an accompaniment, and if not, what
// they still lack, as one short sentence for the window. The window offers
// Play only when nothing is lacking, so that a local start, which fails
// silently, never fails behind the musician's back.
//
// It follows what play() needs, choice by choice: a play type and a location;
// for "local", the output port, in live the input port, in playback a MIDI
// file named ".mid", and the instrument port when the instrument option is
// "yes"; for "remote", the address, the instrument option and the style, and
// in playback the file. Whether the file still exists on disk is not looked
// at here.

#include "control/choice.h"

#include <QString>

#include <optional>

struct StartChoices {
    Choice location;
    Choice playType;
    Choice midiOut;
    Choice midiIn;
    Choice instrument;
    Choice playInstrument;
    Choice style;
    std::optional<QString> address;
    // The path as the control surface holds it.
    std::optional<QString> midiFile;
};

// "" when a start can go, else why it cannot (e.g. "Choose an output port").
QString startProblem(const StartChoices &choices);
