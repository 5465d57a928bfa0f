#pragma once
// A point in time that a wait must not pass. Every bounded wait of the program (a byte on the
// line, a client's command line, a test's condition) counts down from one of these, so the
// arithmetic of "how long is left" is written once.

#include <chrono>

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(Clock::time_point at) : m_at(at) {}
    // The deadline `limit` from now.
    static Deadline after(std::chrono::milliseconds limit) {
        return Deadline(Clock::now() + limit);
    }

    Clock::time_point at() const { return m_at; }
    bool passed() const { return Clock::now() >= m_at; }
    // Whole milliseconds left, 0 once the deadline has passed; fits a poll() time-out.
    int remainingMilliseconds() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_at - Clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

private:
    Clock::time_point m_at;
};
