/*
 * Runs the loopback test on g_hComm, the shared open port, one rate of kBaudLadder after another.
 * For each rate runSelftest sets the line through setRate, lets echoPattern send the byte values
 * and fill a RateEcho, then prints what rateReport makes of it. The port has to be open before
 * setRate or echoPattern runs, since both work on the global port. A refused rate or a bad echo is
 * counted and the ladder goes on, while a stop signal or a lost line ends the run.
 */
#include "tools/cli/selftest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/stop_signals.h"
#include "serial/line_settings.h"

namespace {

constexpr int kPatternSize = 256;
// Without a plug nothing ever comes back: a rate is given up after this many silent bytes
// instead of waiting out every one of them.
constexpr int kSilentBytesGivingUp = 8;

std::string milliseconds(std::chrono::microseconds time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(time.count()) / 1000.0);
    return text;
}

// Sets the rate on the open port the way a rate step does.
bool setRate(std::uint32_t rate) {
    // ApplyLineSettings is handed only the control block, so the rate must be in this global
    // before the call.
    g_baudRate = rate;
    DeviceControlBlock block;
    if (!g_hComm.getControlBlock(block)) {
        return false;
    }
    ApplyLineSettings(block);
    // Bytes left over from the previous rate would otherwise be read as echoes at the new one.
    g_hComm.purge(PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

// Sends the pattern at the current rate. False when a stop signal came (kept in `stopSignal`).
bool echoPattern(RateEcho& echo, int& stopSignal) {
    // Counts silent bytes in a row; an echo resets it, even a wrong one. With no plug the values 0
    // to 7 go unanswered, the loop ends and the report reads 0/256 intact.
    int silent = 0;
    for (int value = 0; value < kPatternSize && silent < kSilentBytesGivingUp; ++value) {
        // Looked at before each byte, so a stop waits for no more than the byte under way.
        if (const int number = stop_signals::take(); number != 0) {
            stopSignal = number;
            return false;
        }
        const auto byte = static_cast<std::uint8_t>(value);
        const auto sentAt = std::chrono::steady_clock::now();
        ++echo.sent;
        std::uint8_t back = 0;
        const bool wrote = g_hComm.writeByte(byte) == 1;
        const bool got = wrote && g_hComm.readByte(back) == 1;
        if (got) {
            echo.echoTimes.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - sentAt));
            silent = 0;
        } else {
            ++silent;
            // A late echo must not count for the next byte.
            g_hComm.purge(PURGE_RXCLEAR);
        }
        if (got && back == byte) {
            ++echo.intact;
        } else if (!echo.firstWrong) {
            echo.firstWrong = value;
            echo.wrongSent = byte;
            echo.wrongGot = got ? std::optional(back) : std::nullopt;
        }
        if (g_hComm.lineGone()) {
            break;
        }
    }
    // Given up: the bytes never sent count as not echoed.
    echo.sent = kPatternSize;
    return true;
}

}  // namespace

std::string rateReport(const RateEcho& echo) {
    char text[160];
    std::snprintf(text, sizeof text, "%7u  %d/%d intact", static_cast<unsigned>(echo.rate),
                  echo.intact, echo.sent);
    std::string line = text;
    if (!echo.echoTimes.empty()) {
        // Sorted in a copy, as the echo is const. With an even count the median is the upper of
        // the two middle times: index 128 of 256.
        auto times = echo.echoTimes;
        std::sort(times.begin(), times.end());
        line += "  median " + milliseconds(times[times.size() / 2]) + "  worst " +
                milliseconds(times.back());
    }
    if (echo.firstWrong) {
        if (echo.wrongGot) {
            std::snprintf(text, sizeof text, "  first wrong byte: #%d sent 0x%02X got 0x%02X",
                          *echo.firstWrong, echo.wrongSent, *echo.wrongGot);
        } else {
            std::snprintf(text, sizeof text, "  first wrong byte: #%d sent 0x%02X, no echo",
                          *echo.firstWrong, echo.wrongSent);
        }
        line += text;
    }
    return line + (echo.passed() ? "  passed" : "  FAILED");
}

int runSelftest(const SelftestOptions& options) {
    if (!openChosenPort(options.port)) {
        return 1;
    }
    std::printf("%s (%s): loopback test, every byte value at each rate\n", g_portName.c_str(),
                g_portDevice.c_str());
    std::fflush(stdout);
    int failed = 0;
    for (std::uint32_t rate : kBaudLadder) {
        RateEcho echo;
        echo.rate = rate;
        int stopSignal = 0;
        if (!setRate(rate)) {
            std::printf("%7u  the port refused the rate\n", static_cast<unsigned>(rate));
            ++failed;
            continue;
        }
        if (!echoPattern(echo, stopSignal)) {
            std::fprintf(stderr, "stopped by %s\n", sigabbrev_np(stopSignal));
            return 128 + stopSignal;
        }
        std::printf("%s\n", rateReport(echo).c_str());
        std::fflush(stdout);
        if (!echo.passed()) {
            ++failed;
        }
        // Checked after the report is printed, so the rate at which the line went still shows its
        // result.
        if (g_hComm.lineGone()) {
            std::fprintf(stderr, "quilan-cli: %s: the line hung up\n", g_portName.c_str());
            return 1;
        }
    }
    if (failed == 0) {
        std::printf("selftest passed\n");
    } else {
        std::printf("selftest failed at %d of %zu rates\n", failed, std::size(kBaudLadder));
    }
    return failed == 0 ? 0 : 1;
}
