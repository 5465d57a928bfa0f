#pragma once
// The controller's side of the line protocol, on the descriptor of a pseudo or real terminal. The
// simulated controller and the protocol tests both speak through these, and every transcript of
// what the PC sent is kept so that a test can check each byte and its order.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/controller/line.h"

namespace controller {

using Clock = std::chrono::steady_clock;

// One byte the PC sent, with the time it arrived.
struct ReceivedByte {
    std::uint8_t byte;
    Clock::time_point at;
};

// How the controller answers while it accepts a transmission from the PC.
struct AcceptOptions {
    // ACK goes out for the n-th SOH and for every SOH after it.
    int ackOnSoh = 1;
    // In each block, this many STX stay unanswered before BEL goes out.
    int unansweredStxPerBlock = 0;
    // Gives up when the PC is silent for this long.
    std::chrono::milliseconds idleLimit{10000};
    // SOH bytes of this start already read by the caller (who looked at the first byte).
    int sohAlreadySeen = 0;
    // BEL goes out for at most this many block ends; after that no block is confirmed. Negative:
    // every block is.
    long confirmLimit = -1;
    // Called for every byte the PC sent, after it was logged (for tests that act mid-transfer).
    std::function<void(std::uint8_t)> onByte;
};

struct AcceptResult {
    bool ended = false;             // a BS arrived
    bool timedOut = false;          // the PC went silent (or the line closed) before the BS
    std::string data;               // the data characters, in order
    std::vector<ReceivedByte> log;  // everything the PC sent, in order
};

// Accepts one transmission: answers SOH with ACK, every STX with BEL, and keeps the data bytes
// until the first BS (which ends it at any point, the start included). Data is every byte after
// the start that is not STX or BS.
AcceptResult acceptTransmission(Line& line, const AcceptOptions& options);
AcceptResult acceptTransmission(int fd, const AcceptOptions& options);

// Drains what else the PC sends (the remaining BS bytes) until it is quiet for `quiet`, and at
// most for `limit` in all: a PC that already starts its next transfer never goes quiet.
std::vector<ReceivedByte> drain(Line& line, std::chrono::milliseconds quiet,
                                std::chrono::milliseconds limit = std::chrono::seconds(2));
std::vector<ReceivedByte> drain(int fd, std::chrono::milliseconds quiet,
                                std::chrono::milliseconds limit = std::chrono::seconds(2));

struct OfferOptions {
    // Bytes per block before STX.
    std::size_t blockSize = 14;
    // Gives up when the PC does not answer for this long.
    std::chrono::milliseconds answerLimit{10000};
    // The PC's ACK (ready to receive) was already read by the caller.
    bool ackAlreadySeen = false;
};

struct OfferResult {
    bool completed = false;  // every block was confirmed and BS went out
    std::size_t bytesSent = 0;
    std::vector<ReceivedByte> log;  // everything the PC answered
};

// Sends `bytes` to the PC as a sending controller does: waits for ACK, sends SOH, then blocks of
// up to blockSize bytes each ended by STX and waiting for BEL, then the run of BS that ends a
// transmission.
OfferResult offerTransmission(Line& line, const std::string& bytes, const OfferOptions& options);
OfferResult offerTransmission(int fd, const std::string& bytes, const OfferOptions& options);

// Reads one byte within `limit`; false on time-out or a closed line.
bool readByte(int fd, std::uint8_t& byte, std::chrono::milliseconds limit);
// Writes all bytes; false when the line is gone.
bool writeBytes(int fd, const std::string& bytes);

}  // namespace controller
