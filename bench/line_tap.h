#pragma once
// When each answer of the protocol reached the PC and when the PC's reply went out, seen at the
// system calls on one descriptor. The paced benchmark is linked with read, write, poll, recv and
// send wrapped (-Wl,--wrap), so the program's own port code runs unchanged and the minimal peer
// beside it pays for the same watching.
//
// A send: the answer is BEL, the reply the next data byte. A reception: the answer is the STX that
// ends a block, the reply BEL. An answer has arrived when the wait that found it ready returned
// (or, with no wait before it, when the read that took it returned); a reply has gone when its
// write returned.

#include <cstdint>
#include <vector>

namespace tap {

enum class Direction { Send, Receive };

// Takes the line's bytes out of one direction of a Telnet stream, across calls.
class TelnetBytes {
public:
    // True when `byte` is a byte of the line, false when it belongs to a command.
    bool take(std::uint8_t byte);

private:
    enum class State { Data, Command, Option, Sub, SubCommand };
    State m_state = State::Data;
};

// Starts watching `fd` from now on, forgetting anything watched before. With `telnet` the bytes
// are a Telnet stream (RFC 2217): commands and their options are not bytes of the line.
void watch(int fd, Direction direction, bool telnet);
void stop();

struct Figures {
    std::uint64_t dataBytes = 0;
    // From the first data byte on the line to the last block's answer (send) or reply (reception).
    std::int64_t windowNs = 0;
    // Answer to reply, one for each block that had a reply.
    std::vector<std::int64_t> turnaroundsNs;
};

Figures figures();

}  // namespace tap
