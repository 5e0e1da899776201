#pragma once

// A tally of failures for the plain C++ tests, which the ThreadSanitizer
// build (it has no Qt) runs without QtTest: a failed check is printed and
// counted, and main returns exitCode().

#include <cstdio>
#include <string>

namespace PlainCheck {

inline int &failures()
{
    static int count = 0;
    return count;
}

inline void check(bool ok, const std::string &what)
{
    if (!ok) {
        ++failures();
        std::printf("FAIL: %s\n", what.c_str());
    }
}

inline int exitCode()
{
    return failures() == 0 ? 0 : 1;
}

} // namespace PlainCheck
