#pragma once
// The serial port as the transfers use it: a raw line for this program alone, with one-byte reads
// and writes that each end within their time-out. Everything the line setup and the workers call
// is here; the line itself is a backend chosen from the device string (platform/line_backend.h).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/failure_reason.h"
#include "platform/line_backend.h"
#include "platform/non_copyable.h"

// A one-byte read or write waits at most constant + multiplier x 1 milliseconds.
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

inline constexpr std::uint32_t EV_RXCHAR = 0x1;

class SerialPort : private NonCopyable {
public:
    SerialPort() = default;
    ~SerialPort();

    // Opens the device for reading and writing, not shared: another copy of the program, or any
    // program taking the same lock, gets an error while this one has it (EBUSY). A /dev/ttyS node
    // with no UART behind it counts as missing (ENODEV). On failure the port stays closed.
    bool open(const std::string& devicePath);
    void close();
    bool isOpen() const { return m_line != nullptr; }

    // Why the last failing call failed (the system's error number and the device); EBADF for a
    // call with no port open. A successful open clears it.
    FailureReason lastError() const;
    // True once a read or write found that the line has hung up (an unplugged adapter, a closed
    // pseudo terminal), until the next open.
    bool lineGone() const { return m_lineGone.load(); }
    // Whether the line has gone away, asked of the line itself as well: a line that went away
    // while no transfer ran counts from then on, with its reason, as one that went away in one.
    bool lineGoneNow();

    // Reads the line settings; fails on a device that is not a terminal.
    bool getControlBlock(DeviceControlBlock& block);
    // Writes the line settings. The line is always raw (no echo, no line editing, no CR/LF
    // translation); fields the block does not carry keep the device's value.
    bool setControlBlock(const DeviceControlBlock& block);

    // Accepted and kept; the kernel's tty buffers serve.
    bool setBufferSizes(std::uint32_t input, std::uint32_t output);
    // Discards pending input (PURGE_RXCLEAR) and/or output (PURGE_TXCLEAR).
    bool purge(unsigned flags);
    bool setTimeouts(const CommTimeouts& timeouts);
    // Accepted and kept.
    bool setEventMask(std::uint32_t mask);
    // Nothing sticky blocks a Linux line after an error; kept for the callers' order of calls.
    void clearErrors() {}

    // Reads one byte, waiting at most the read time-out. Returns
    //    1 with the byte;
    //    0 when nothing came within the time-out, or at once when no port is open;
    //   -1 when the line has gone away: this too waits out the time-out first, so that no
    //      caller's loop spins on a dead line, and lineGone() and lastError() say so.
    int readByte(std::uint8_t& byte);
    // Writes one byte, waiting at most the write time-out for room. Returns 1 when written, 0 when
    // it was not (no room within the time-out; at once when no port is open), -1 when the line
    // has gone away (after the time-out, as for a read).
    int writeByte(std::uint8_t byte);

    // The system calls the open line has made since it was opened (none with no port open). Safe
    // to read while a worker moves bytes.
    LineCallCounts callCounts() const { return m_line ? m_line->callCounts() : LineCallCounts{}; }

private:
    bool fail(int errorNumber);
    enum class Direction { Read, Write };
    // One byte in or out within its direction's time-out.
    int moveByte(Direction direction, std::uint8_t& byte);
    int finishByte(const ByteResult& result, const Deadline& deadline);

    std::unique_ptr<LineBackend> m_line;
    std::string m_device;
    CommTimeouts m_timeouts{};
    std::atomic<bool> m_lineGone{false};
    // The workers record failures while the front end may read them.
    mutable std::mutex m_errorLock;
    FailureReason m_lastError;
};
