#pragma once
// quilan-cli listen FOLDER: keeps the port and takes one reception after another for as long as
// it runs, so that the operator at the machine can punch a program whenever it suits. Each program
// lands in FOLDER under its program number ("O1000.nc", from the first line that starts with O and
// digits; otherwise "received-<date>-<time>.nc"), never over an existing file ("O1000-1.nc" ...),
// and only once the controller's BS has ended it: until then it has a hidden temporary name. One
// line per program on standard output. A stop signal ends it; a program cut short (by the signal
// or by the line hanging up) is kept as "<name>-incomplete.nc". With the package or the system
// software, each reception goes into a new numbered folder, "package-N" or "system-N".

#include <string>

#include "tools/cli/line_session.h"
#include "tools/cli/terminal_window.h"

struct ListenOptions {
    PortChoice port;
    std::string folder;
    char mode = 'N';  // 'N' programs, 'Y' packages, 'S' system software
};

// Returns the exit status: 128 + the signal's number when stopped, 1 when the port or FOLDER
// cannot be used.
int runListen(const ListenOptions& options, TerminalWindow& window);

// The name a received program is stored under, without ".nc": "O" and the digits of the first
// line that starts with O and a digit, or nothing.
std::string programNumberOf(const std::string& stored);
