#pragma once
// A line on a terminal device (a UART, a USB adapter, a pseudo terminal): termios2 for the
// settings, poll() for the waits, flock() to keep it for this program alone.

#include "platform/line_backend.h"

class TerminalLine final : public LineBackend {
public:
    TerminalLine() = default;
    ~TerminalLine() override;
    TerminalLine(const TerminalLine&) = delete;
    TerminalLine& operator=(const TerminalLine&) = delete;

    int open(const std::string& device) override;
    void close() override;
    int getControlBlock(DeviceControlBlock& block) override;
    int setControlBlock(const DeviceControlBlock& block) override;
    int purge(unsigned flags) override;
    ByteResult readByte(std::uint8_t& byte, const Deadline& deadline) override;
    ByteResult writeByte(std::uint8_t byte, const Deadline& deadline) override;

private:
    int m_fd = -1;
};
