/*
 * Turns a running byte count into progress text and decides when a new one is due. start resets
 * the state, update draws if enough time or progress has passed, and finish shows a last count
 * that was held back. draw records what was shown and when, which the other two rely on, so
 * progress text must go through it.
 */
#include "tools/cli/progress_line.h"

#include <algorithm>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kUnknownSizeStep = std::chrono::seconds(10);

// Minutes are not folded into hours: 3700 seconds give "61:40".
std::string minutesAndSeconds(std::int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

std::string ProgressLine::text(std::int64_t bytes, std::optional<std::int64_t> total,
                               Clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // With no time elapsed the rate is 0, which avoids a division by zero and leaves out the time
    // left below.
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    char part[64];
    std::snprintf(part, sizeof part, "%lld bytes", static_cast<long long>(bytes));
    std::string line = part;
    if (total && *total > 0) {
        std::snprintf(part, sizeof part, "  %.1f %%",
                      100.0 * static_cast<double>(bytes) / static_cast<double>(*total));
        line += part;
    }
    std::snprintf(part, sizeof part, "  %.0f B/s", rate);
    line += part;
    if (total && *total > 0 && rate > 0) {
        // A count beyond the total gives 0 left, not a negative time. Adding 0.5 rounds to the
        // nearest second: 1000 of 2400 bytes in 2 s is 500 B/s, 1400 left, 2.8 s, shown as "0:03
        // left".
        const std::int64_t left = *total > bytes ? *total - bytes : 0;
        line +=
            "  " +
            minutesAndSeconds(static_cast<std::int64_t>(static_cast<double>(left) / rate + 0.5)) +
            " left";
    }
    return line;
}

void ProgressLine::start(std::optional<std::int64_t> total, Clock::time_point now) {
    m_started = true;
    m_total = total;
    m_bytes = 0;
    // No real count equals -1, so finish draws even a transfer of 0 bytes that had no update.
    m_bytesShown = -1;
    m_start = now;
    // Set back by the longer of the two intervals, so the first update draws at once in both timed
    // cases.
    m_lastDrawn = now - kUnknownSizeStep;
    m_stepShown = -1;
}

void ProgressLine::update(std::int64_t bytes, Clock::time_point now) {
    if (m_mode == Mode::Off) {
        return;
    }
    // An update without a start still works, as a transfer of unknown size.
    if (!m_started) {
        start(std::nullopt, now);
    }
    m_bytes = bytes;
    if (m_mode == Mode::InPlace) {
        if (now - m_lastDrawn >= kRedrawInterval) {
            draw(now);
        }
        return;
    }
    if (m_total && *m_total > 0) {
        // The tenth reached, at most 10: 450 of 1000 bytes give 4. A jump from 2 to 5 prints one
        // line, not three.
        const int step = static_cast<int>(std::min<std::int64_t>(10, bytes * 10 / *m_total));
        if (step > m_stepShown) {
            m_stepShown = step;
            draw(now);
        }
    } else if (now - m_lastDrawn >= kUnknownSizeStep) {
        draw(now);
    }
}

void ProgressLine::finish(Clock::time_point now) {
    if (m_mode == Mode::Off || !m_started) {
        return;
    }
    if (m_bytes != m_bytesShown) {
        draw(now);
    }
    // Only in-place drawing sets this flag; the lines of the other mode already end themselves.
    if (m_drawn) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
        m_drawn = false;
    }
    m_started = false;
}

void ProgressLine::draw(Clock::time_point now) {
    const std::string line = text(m_bytes, m_total, now - m_start);
    if (m_mode == Mode::InPlace) {
        // Back to the start of the line and erase what is left of the longer text before.
        std::fprintf(m_out, "\r%s\033[K", line.c_str());
        m_drawn = true;
    } else {
        std::fprintf(m_out, "%s\n", line.c_str());
    }
    std::fflush(m_out);
    m_lastDrawn = now;
    m_bytesShown = m_bytes;
}
