#pragma once
// The command line's own progress, apart from the dialog's progress text: bytes, the percentage
// where the size is known, bytes per second and the time left. On a terminal it is one line,
// redrawn in place at most ten times a second; on a pipe or a file, on request, a line every 10 %
// (every ten seconds while the size is unknown).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    enum class Mode { Off, InPlace, Steps };

    ProgressLine(Mode mode, std::FILE* out) : m_mode(mode), m_out(out) {}

    // A new transfer starts now; `total` is the size when it is known.
    void start(std::optional<std::int64_t> total, Clock::time_point now = Clock::now());
    // The count of bytes moved so far.
    void update(std::int64_t bytes, Clock::time_point now = Clock::now());
    // The transfer has ended: the last count is shown and the line is ended.
    void finish(Clock::time_point now = Clock::now());

    // "12345 bytes  48.2 %  960 B/s  0:13 left", or without a total "12345 bytes  960 B/s".
    static std::string text(std::int64_t bytes, std::optional<std::int64_t> total,
                            Clock::duration elapsed);

private:
    void draw(Clock::time_point now);

    Mode m_mode;
    std::FILE* m_out;
    bool m_started = false;
    bool m_drawn = false;  // the in-place line is on the screen, not yet ended
    std::optional<std::int64_t> m_total;
    std::int64_t m_bytes = 0;
    std::int64_t m_bytesShown = -1;
    Clock::time_point m_start{};
    Clock::time_point m_lastDrawn{};
    int m_stepShown = -1;  // the last tenth shown on a pipe
};
