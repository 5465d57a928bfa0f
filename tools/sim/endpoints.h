#pragma once
// The ends of the line quilan-sim can play the controller on: a pseudo terminal it makes, a
// terminal device, or a TCP port it listens on. Each can be hung up (the PC sees its line go) and
// made anew for the next transfer.

#include <memory>
#include <string>

#include "tools/controller/line.h"
#include "tools/controller/pseudo_terminal.h"

namespace sim {

class Endpoint : public controller::Line {
public:
    // Closes the controller's side: the PC's end sees a hang-up or a dropped connection.
    virtual void hangUp() = 0;
    // A usable line again after a hang-up; false (with the reason on standard error) when none
    // can be had.
    virtual bool renew() = 0;
};

// A new pseudo terminal, its PC end linked at `link` (the link appears last, so its appearance
// tells a waiting script that the line is ready).
class PtyEndpoint : public Endpoint {
public:
    explicit PtyEndpoint(std::string link) : m_link(std::move(link)) {}
    ~PtyEndpoint() override;
    bool open();
    bool readByte(std::uint8_t& byte, std::chrono::milliseconds limit) override;
    bool writeBytes(const std::string& bytes) override;
    void hangUp() override;
    bool renew() override { return open(); }

private:
    std::string m_link;
    std::unique_ptr<controller::PseudoTerminal> m_pty;
    controller::DescriptorLine m_line{-1};
};

// Removes the link of the running pseudo terminal when it still names that line. Safe in a
// signal handler: a controller stopped by a signal leaves no link to a line that is gone.
void removePtyLinkNow();

// An existing terminal, raw at a standard speed.
class DeviceEndpoint : public Endpoint {
public:
    DeviceEndpoint(std::string path, long baud) : m_path(std::move(path)), m_baud(baud) {}
    ~DeviceEndpoint() override { hangUp(); }
    bool open();
    bool readByte(std::uint8_t& byte, std::chrono::milliseconds limit) override;
    bool writeBytes(const std::string& bytes) override;
    void hangUp() override;
    bool renew() override { return open(); }

private:
    std::string m_path;
    long m_baud;
    int m_fd = -1;
};

// Listens on HOST:PORT and serves one connection at a time; the next one waits in the queue
// until the current one ends. While no PC is connected, reads wait for one and what the
// controller says goes nowhere, as on a cable with nothing at its other end.
class TcpEndpoint : public Endpoint {
public:
    explicit TcpEndpoint(std::string address) : m_address(std::move(address)) {}
    ~TcpEndpoint() override;
    // Prints "listening on HOST:PORT" with the port taken (PORT 0 takes a free one).
    bool open();
    bool readByte(std::uint8_t& byte, std::chrono::milliseconds limit) override;
    bool writeBytes(const std::string& bytes) override;
    void hangUp() override;
    bool renew() override { return true; }

private:
    bool takeConnection(int waitMs);
    std::string m_address;
    int m_listener = -1;
    int m_connection = -1;
};

}  // namespace sim
