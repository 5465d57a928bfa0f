#pragma once
// quilan-cli selftest: for a port with a loopback plug (transmit wired to receive). At each rate
// of the ladder every byte value goes out one at a time and must come back unchanged; each rate's
// report gives the bytes echoed intact, the first wrong byte, and the median and worst echo time of
// one byte (where a USB adapter's latency timer shows).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/line_session.h"

struct SelftestOptions {
    PortChoice port;
};

// Status 0 when every rate passed, 1 when one did not or the port cannot be used, 128 + the
// signal's number when stopped.
int runSelftest(const SelftestOptions& options);

// What one rate gave.
struct RateEcho {
    std::uint32_t rate = 0;
    int sent = 0;
    int intact = 0;
    std::optional<int> firstWrong;         // the position in the pattern of the first wrong byte
    std::uint8_t wrongSent = 0;            // what went out there
    std::optional<std::uint8_t> wrongGot;  // what came back there; nothing when nothing did
    std::vector<std::chrono::microseconds> echoTimes;

    bool passed() const { return sent > 0 && intact == sent; }
};

// "  9600  256/256 intact  median 0.1 ms  worst 0.4 ms", with the first wrong byte when there is
// one.
std::string rateReport(const RateEcho& echo);
