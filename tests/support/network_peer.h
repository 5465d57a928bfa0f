#pragma once
// The network's side of a test: a loopback listener of the test's own (a silent server, a raw
// TCP controller, a scripted RFC 2217 server) and the real ser2net, started with a configuration
// of its own that bridges a loopback port to a terminal device.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

// A port on 127.0.0.1 that nothing listens on at the moment it is returned.
std::uint16_t unusedLoopbackPort();

class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return m_port; }
    // The next connection's descriptor (the caller closes it), or -1 when none came in time.
    int accept(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

class Ser2net {
public:
    enum class Accepter { Rfc2217, RawTcp };

    Ser2net() = default;
    ~Ser2net() { stop(); }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Starts ser2net in the foreground and returns once it listens on its loopback port.
    bool start(const std::string& device, Accepter accepter);
    std::uint16_t port() const { return m_port; }
    // "rfc2217://127.0.0.1:PORT" or "tcp://127.0.0.1:PORT".
    std::string address() const;
    // Kills the server at once: every connection drops without a word.
    void stop();

private:
    std::unique_ptr<ChildProcess> m_process;
    Accepter m_accepter = Accepter::Rfc2217;
    std::uint16_t m_port = 0;
};
