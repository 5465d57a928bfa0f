#pragma once
// One kind of line under the serial port: a terminal device or a port on the network.
// The serial port keeps what every kind shares (the time-outs, the reason of the last failure,
// waiting out the time-out of a line that has gone away) and leaves the line itself to one of
// these, chosen from the device string, so nothing above the port knows which kind it talks to.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/deadline.h"

// The line settings the program sets on a port. Reading the block from a device that is not a
// terminal fails: that is how a device that cannot serve as a serial line shows itself.
struct DeviceControlBlock {
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 8;  // 5 to 8
    std::uint8_t Parity = 0;    // NOPARITY, ODDPARITY, EVENPARITY
    std::uint8_t StopBits = 0;  // ONESTOPBIT or TWOSTOPBITS
    bool fBinary = true;
    bool fParity = false;
    bool fOutxCtsFlow = false;     // hardware flow control on output (CTS)
    bool fOutX = false;            // XON/XOFF on output
    bool fInX = false;             // XON/XOFF on input
    std::uint8_t fRtsControl = 0;  // RTS_CONTROL_DISABLE or RTS_CONTROL_ENABLE
};

inline constexpr std::uint8_t NOPARITY = 0;
inline constexpr std::uint8_t ODDPARITY = 1;
inline constexpr std::uint8_t EVENPARITY = 2;
inline constexpr std::uint8_t ONESTOPBIT = 0;
inline constexpr std::uint8_t TWOSTOPBITS = 2;
inline constexpr std::uint8_t RTS_CONTROL_DISABLE = 0;
inline constexpr std::uint8_t RTS_CONTROL_ENABLE = 1;

inline constexpr unsigned PURGE_RXCLEAR = 0x1;
inline constexpr unsigned PURGE_TXCLEAR = 0x2;

// What became of one byte's read or write.
enum class ByteOutcome {
    Moved,     // the byte went in or out
    TimedOut,  // the deadline passed with the line present but silent (or full)
    LineGone,  // the line has hung up: the device went away or its other side closed
    Failed,    // the system refused for another reason
};

struct ByteResult {
    ByteOutcome outcome = ByteOutcome::TimedOut;
    int errorNumber = 0;  // the system's error number for LineGone and Failed
};

// The system calls a line has made since it was opened, by kind, and the bytes they moved: what
// one byte on the line costs, for the benchmarks.
struct LineCallCounts {
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t polls = 0;
    std::uint64_t controls = 0;  // ioctl: purges and driver modes
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;

    std::uint64_t calls() const { return reads + writes + polls + controls; }
    std::uint64_t bytes() const { return bytesIn + bytesOut; }
};

// Every call that can fail returns 0 or the system's error number. A backend returns from a byte's
// read or write as soon as it knows the outcome; waiting out the rest of the time-out of a dead
// line is the port's business.
class LineBackend {
public:
    virtual ~LineBackend() = default;

    // Opens the line for this program alone.
    virtual int open(const std::string& device) = 0;
    virtual void close() = 0;

    virtual int getControlBlock(DeviceControlBlock& block) = 0;
    // The line is always raw; fields the block does not carry keep the device's value.
    virtual int setControlBlock(const DeviceControlBlock& block) = 0;
    // Discards pending input (PURGE_RXCLEAR) and/or output (PURGE_TXCLEAR).
    virtual int purge(unsigned flags) = 0;

    virtual ByteResult readByte(std::uint8_t& byte, const Deadline& deadline) = 0;
    virtual ByteResult writeByte(std::uint8_t byte, const Deadline& deadline) = 0;
    // Whether the other end is known to have gone, found without waiting and without moving a
    // byte (an adapter unplugged or a connection dropped while no transfer ran): 0, or the error
    // number that tells it.
    virtual int goneWhileIdle() { return 0; }

    // A line that does not count its calls has nothing to show.
    virtual LineCallCounts callCounts() const { return {}; }
};

// The backend for `device`: a network port for "rfc2217://HOST:PORT" and "tcp://HOST:PORT",
// a terminal device for anything else. Never null; the line is not open yet.
std::unique_ptr<LineBackend> makeLineBackend(const std::string& device);
