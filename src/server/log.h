#pragma once

// The server's log: one line per request, start-up and shut-down notes and
// the engine's errors, on the error stream.

#include <cstdio>
#include <string>

namespace Server {

// Writes "velloran-server: " `line` and a newline in one write, so that lines
// of other threads never mix in.
// Texts from clients are escaped where they are put into a line; a line
// break that still comes along is written as \n, so that it never starts a
// line of its own.
inline void writeLine(const std::string &line)
{
    std::string text = "velloran-server: ";
    for (const char c : line) {
        if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else
            text += c;
    }
    text += "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace Server
