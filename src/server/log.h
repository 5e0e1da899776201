#pragma once

// The server's log: one line per request, start-up and shut-down notes and
// the engine's errors, on the error stream.

#include <cstdio>
#include <string>

namespace Server {

// Writes "velloran-server: " `line` and a newline in one write, so that lines
// of other threads never mix in.
inline void writeLine(const std::string &line)
{
    const std::string text = "velloran-server: " + line + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace Server
