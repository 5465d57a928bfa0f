#pragma once
// quilan-cli verify FILE: receives the program the controller sends into a temporary file (never
// the operator's) and compares it with FILE as the line carries it: FILE read the way a send
// reads it (CR LF as LF, the end at a Ctrl-Z, 0xFF left out), what arrived as the reception stores
// it, and on both sides only the bytes a program reception keeps (line noise below 0x20 is
// dropped by the PC, so it cannot be compared).

#include <string>
#include <vector>

#include "tools/cli/line_session.h"
#include "tools/cli/terminal_window.h"

struct VerifyOptions {
    PortChoice port;
    std::string file;
};

// Prints "identical" (status 0) or the first differing line of each with its number (status 3);
// 1 when the port or FILE cannot be used or the reception did not end whole, 128 + the signal's
// number when stopped.
int runVerify(const VerifyOptions& options, TerminalWindow& window);

// The first line (from 1) where the two texts differ, 0 when they are identical.
struct Difference {
    std::size_t line = 0;
    std::string expected;  // FILE's line, or "(no line N)"
    std::string received;  // the controller's line, or "(no line N)"
};
Difference firstDifference(const std::string& expected, const std::string& received);
