#pragma once

#include <string>
#include <vector>

namespace Midi {

// The names of the ports present, from one enumeration.
struct PortLists {
    std::vector<std::string> outputs;
    std::vector<std::string> inputs;
    // Empty when a MIDI system was found; otherwise one line saying why the
    // lists are empty.
    std::string problem;
};

} // namespace Midi
