#pragma once
// The controller's end of the line, whatever carries it: a pseudo terminal's master, a real
// terminal, a network connection, or one of those with faults put in between. The protocol steps
// of the controller speak through this and never know which one it is.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/deadline.h"

namespace controller {

class Line {
public:
    virtual ~Line() = default;
    // Reads one byte within `limit`; false on time-out or a closed line.
    virtual bool readByte(std::uint8_t& byte, std::chrono::milliseconds limit) = 0;
    // Writes all bytes; false when the line is gone.
    virtual bool writeBytes(const std::string& bytes) = 0;
    // A byte the PC is waiting for (ACK to its start, BEL to its block end). A line with faults
    // treats these apart: stray bytes before one are what a noisy line does to a waiting PC.
    virtual bool answer(std::uint8_t byte) { return writeBytes(std::string(1, char(byte))); }
};

// How a wait for one byte on a descriptor ended.
enum class ByteWait { Got, TimedOut, Closed };
// Waits for one byte on `fd` until `deadline`; Closed when the other end has gone.
ByteWait waitForByte(int fd, std::uint8_t& byte, const Deadline& deadline);

// A terminal's or a socket's descriptor, owned by someone else.
class DescriptorLine : public Line {
public:
    explicit DescriptorLine(int fd) : m_fd(fd) {}
    bool readByte(std::uint8_t& byte, std::chrono::milliseconds limit) override;
    bool writeBytes(const std::string& bytes) override;
    int fd() const { return m_fd; }

protected:
    void setFd(int fd) { m_fd = fd; }

private:
    int m_fd;
};

}  // namespace controller
