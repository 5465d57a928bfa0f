#pragma once
// The line as quilan-sim plays it: the endpoint's bytes with the pace of a real line and the
// faults a test asks for put in between. The protocol steps above it do not know about either.

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "tools/sim/endpoints.h"

namespace sim {

struct LineFaults {
    // Waited before each answer: the first write after something was read.
    std::chrono::milliseconds latency{0};
    // Probability per byte sent of a stray byte put before it.
    double noise = 0;
    std::uint64_t seed = 0;
    // Nothing ever goes out.
    bool silent = false;
    // The line is closed once this many bytes crossed it, both ways together; negative: never.
    long hangupAfter = -1;
    // The time a byte takes on the line (ten bit times); zero: as fast as the endpoint goes.
    std::chrono::nanoseconds byteTime{0};
    // Whether what goes out keeps that pace too (a loopback plug paces only once).
    bool paceWrites = true;
};

// A stray byte that no reception stores and no protocol step acts on: a control byte outside
// every accepted set and other than the five of the protocol.
bool isStoredNowhere(std::uint8_t byte);

class FaultyLine : public controller::Line {
public:
    FaultyLine(Endpoint& endpoint, const LineFaults& faults);

    bool readByte(std::uint8_t& byte, std::chrono::milliseconds limit) override;
    bool writeBytes(const std::string& bytes) override;
    bool answer(std::uint8_t byte) override;

    bool hungUp() const { return m_hungUp; }
    long bytesMoved() const { return m_moved; }
    long noiseSent() const { return m_noiseSent; }
    // After a hang-up: the endpoint made anew and the count of bytes started again.
    bool renew();

private:
    bool write(const std::string& bytes, bool answering);
    bool put(std::uint8_t byte);
    void count();
    std::uint8_t strayByte(bool answering);

    using Clock = std::chrono::steady_clock;
    Endpoint& m_endpoint;
    LineFaults m_faults;
    std::mt19937_64 m_random;
    bool m_hungUp = false;
    bool m_lastWasRead = false;
    long m_moved = 0;
    long m_noiseSent = 0;
    Clock::time_point m_lastTaken{};
    Clock::time_point m_lastSent{};
};

}  // namespace sim
