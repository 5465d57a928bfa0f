#pragma once
// What quilan-sim was asked to do: where the line is, what the controller does on it, and the
// faults it puts on the line.

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct Options {
    // The line: exactly one of these.
    std::string link;    // --pty: a new pseudo terminal, its PC end linked here
    std::string device;  // --device: an existing terminal
    std::string tcp;     // --tcp: HOST:PORT to listen on
    // On a device its speed; on a pseudo terminal or a connection the pace of the line. 0: not
    // given (a device then runs at 9600, the others unpaced).
    long baud = 0;
    long timeoutSeconds = 0;  // 0: wait for the PC as long as it takes
    bool repeat = false;

    long latencyMs = 0;
    double noise = 0;
    std::optional<std::uint64_t> seed;
    bool silent = false;
    long hangupAfter = -1;  // negative: never
    long noBelAfter = -1;   // negative: every block is confirmed
    bool echo = false;
    long echoCorrupt = 0;  // 0: every byte echoed as it came

    std::string command;  // accept, offer or serve; empty with --echo
    std::string operand;
};

// Reads the arguments. Returns the exit status when the program is to end at once (0 after
// --help or --version on standard output, 2 after a usage error on standard error), nothing
// when it is to run.
std::optional<int> parseOptions(int argc, char** argv, Options& options);

}  // namespace sim
