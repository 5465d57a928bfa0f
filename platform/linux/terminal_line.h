#pragma once
// A line on a terminal device (a UART, a USB adapter, a pseudo terminal): termios2 for the
// settings, poll() for the waits, flock() to keep it for this program alone.

#include <atomic>
#include <cstdint>

#include "platform/line_backend.h"
#include "platform/linux/terminal_calls.h"
#include "platform/non_copyable.h"

class TerminalLine final : public LineBackend, private NonCopyable {
public:
    TerminalLine() = default;
    // Moves the bytes and asks the driver through `calls`, which must outlive the line.
    explicit TerminalLine(TerminalCalls& calls) : m_calls(calls) {}
    ~TerminalLine() override;

    int open(const std::string& device) override;
    void close() override;
    int getControlBlock(DeviceControlBlock& block) override;
    int setControlBlock(const DeviceControlBlock& block) override;
    int purge(unsigned flags) override;
    ByteResult readByte(std::uint8_t& byte, const Deadline& deadline) override;
    ByteResult writeByte(std::uint8_t byte, const Deadline& deadline) override;
    int goneWhileIdle() override;
    LineCallCounts callCounts() const override;

private:
    // Every call of the data path and of the driver's modes goes through these, counted.
    ssize_t readOne(std::uint8_t& byte);
    ssize_t writeOne(std::uint8_t byte);
    int pollFor(short events, short& revents, const Deadline& deadline);
    int control(unsigned long request, void* argument);
    void requestLowLatency();

    TerminalCalls& m_calls = systemTerminalCalls();
    int m_fd = -1;
    // Counted by the workers, read by whoever measures them.
    std::atomic<std::uint64_t> m_reads{0};
    std::atomic<std::uint64_t> m_writes{0};
    std::atomic<std::uint64_t> m_polls{0};
    std::atomic<std::uint64_t> m_controls{0};
    std::atomic<std::uint64_t> m_bytesIn{0};
    std::atomic<std::uint64_t> m_bytesOut{0};
};
