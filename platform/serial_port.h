#pragma once
// The serial port as the transfers use it: a raw, exclusive line with one-byte reads and writes
// that each end within their time-out. Everything the line setup and the workers call is here;
// the termios and ioctl work stays in serial_port.cpp.

#include <cstdint>
#include <string>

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

// A one-byte read or write waits at most constant + multiplier x 1 milliseconds.
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

inline constexpr unsigned PURGE_RXCLEAR = 0x1;
inline constexpr unsigned PURGE_TXCLEAR = 0x2;
inline constexpr std::uint32_t EV_RXCHAR = 0x1;

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device for reading and writing, not shared: a second program (or a second open
    // here) gets an error. A /dev/ttyS node with no UART behind it counts as missing (ENODEV).
    // On failure errno is kept in lastError() and the port stays closed.
    bool open(const std::string& devicePath);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int lastError() const { return m_lastError; }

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

    // Reads one byte, waiting at most the read time-out. Returns 1 with the byte, or 0 after the
    // time-out. A device that has gone away (hang-up, unplugged adapter) still waits out the
    // time-out before it returns 0, so no caller's loop ever spins.
    int readByte(std::uint8_t& byte);
    // Writes one byte, waiting at most the write time-out for room. Returns 1 when written, 0 when
    // the byte was lost (time-out, hang-up, no port).
    int writeByte(std::uint8_t byte);

private:
    int m_fd = -1;
    int m_lastError = 0;
    CommTimeouts m_timeouts{};
};
