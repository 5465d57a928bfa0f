/*
 * Stands between the protocol steps and an Endpoint and adds the asked-for delays, noise, silence
 * and hang-up. Reads come through readByte; writeBytes and answer meet in write, which hands the
 * endpoint a whole string or goes byte by byte through put. Bytes read and bytes sent by put share
 * one count, so either direction can reach the hang-up limit. From then on reads and writes fail
 * until renew succeeds.
 */
#include "tools/sim/faulty_line.h"

#include <algorithm>
#include <array>
#include <thread>

#include "transfer/line_bytes.h"

namespace sim {

namespace {

constexpr std::uint8_t LF = 0x0A, CR = 0x0D, SI = 0x0F, DLE = 0x10;

// Noise into what the PC receives: dropped by every reception, package mode included.
constexpr auto kStoredNowhere = [] {
    // Entries past n are unused zeros, so users must stop at n.
    std::array<std::uint8_t, 32> bytes{};
    std::size_t n = 0;
    for (int b = 0; b < 0x20; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        if (byte != SOH && byte != STX && byte != ACK && byte != BEL && byte != BS && byte != LF &&
            byte != CR && byte != SI && byte != DLE) {
            bytes[n++] = byte;
        }
    }
    return std::pair{bytes, n};
}();

}  // namespace

bool isStoredNowhere(std::uint8_t byte) {
    const auto& [bytes, n] = kStoredNowhere;
    return std::find(bytes.begin(), bytes.begin() + n, byte) != bytes.begin() + n;
}

FaultyLine::FaultyLine(Endpoint& endpoint, const LineFaults& faults)
    : m_endpoint(endpoint), m_faults(faults), m_random(faults.seed) {}

// A failed renewal leaves the line hung up. Noise count and random sequence carry on, so the next
// transfer meets different noise.
bool FaultyLine::renew() {
    if (!m_endpoint.renew()) {
        return false;
    }
    m_hungUp = false;
    m_lastWasRead = false;
    m_moved = 0;
    return true;
}

// The byte that reaches the limit has already crossed: with hangupAfter 5, the fifth gets through
// and the sixth fails.
void FaultyLine::count() {
    ++m_moved;
    if (m_faults.hangupAfter >= 0 && m_moved >= m_faults.hangupAfter) {
        m_endpoint.hangUp();
        m_hungUp = true;
    }
}

bool FaultyLine::readByte(std::uint8_t& byte, std::chrono::milliseconds limit) {
    if (m_hungUp || !m_endpoint.readByte(byte, limit)) {
        return false;
    }
    if (m_faults.byteTime.count() > 0) {
        // A byte is there only once its ten bits have crossed the line, after the one before it.
        const auto taken = std::max(Clock::now(), m_lastTaken) + m_faults.byteTime;
        // Bytes already waiting are spread out: three, at 1 ms each, are handed over after 1, 2
        // and 3 ms. This sleep comes on top of limit.
        std::this_thread::sleep_until(taken);
        m_lastTaken = taken;
    }
    m_lastWasRead = true;
    count();
    return true;
}

bool FaultyLine::writeBytes(const std::string& bytes) {
    return write(bytes, false);
}

bool FaultyLine::answer(std::uint8_t byte) {
    return write(std::string(1, char(byte)), true);
}

std::uint8_t FaultyLine::strayByte(bool answering) {
    if (answering) {
        // The PC only waits here: any byte but the answers it waits for and a start of the
        // other direction.
        for (;;) {
            const auto byte = static_cast<std::uint8_t>(m_random() & 0xFF);
            if (byte != ACK && byte != BEL && byte != SOH) {
                return byte;
            }
        }
    }
    const auto& [bytes, n] = kStoredNowhere;
    return bytes[m_random() % n];
}

bool FaultyLine::write(const std::string& bytes, bool answering) {
    if (m_hungUp) {
        return false;
    }
    // Reports success, so the caller carries on as if its bytes had gone out.
    if (m_faults.silent) {
        m_lastWasRead = false;
        return true;
    }
    if (m_lastWasRead && m_faults.latency.count() > 0) {
        std::this_thread::sleep_for(m_faults.latency);
    }
    m_lastWasRead = false;
    // The whole-string path skips count, which is harmless because no hang-up limit is set there.
    const bool plain = m_faults.noise <= 0 && m_faults.hangupAfter < 0 &&
                       (m_faults.byteTime.count() == 0 || !m_faults.paceWrites);
    if (plain) {
        return m_endpoint.writeBytes(bytes);
    }
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    for (char c : bytes) {
        if (m_faults.noise > 0 && chance(m_random) < m_faults.noise) {
            ++m_noiseSent;
            // Stray bytes take line time and count towards the hang-up, so one can close the line
            // before the real byte goes.
            if (!put(strayByte(answering))) {
                return false;
            }
        }
        if (!put(static_cast<std::uint8_t>(c))) {
            return false;
        }
    }
    return true;
}

bool FaultyLine::put(std::uint8_t byte) {
    if (m_hungUp) {
        return false;
    }
    // Sending keeps its own schedule, apart from m_lastTaken, so bytes read do not push back bytes
    // sent.
    if (m_faults.byteTime.count() > 0 && m_faults.paceWrites) {
        // The byte reaches the PC when its ten bits have gone out, after the one before it.
        const auto arrives = std::max(Clock::now(), m_lastSent) + m_faults.byteTime;
        std::this_thread::sleep_until(arrives);
        m_lastSent = arrives;
    }
    if (!m_endpoint.writeBytes(std::string(1, char(byte)))) {
        return false;
    }
    count();
    return true;
}

}  // namespace sim
