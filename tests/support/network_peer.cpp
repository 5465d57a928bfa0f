/*
 * Gives a test loopback endpoints: a listening socket of its own, or a ser2net process in front of
 * a terminal device. Both get their port numbers by binding port 0, which lets the kernel choose,
 * and reading the number back. Ser2net::start() launches the server on such a port and probes
 * until the port can no longer be bound; stop() ends that process before another is started.
 */
#include "tests/support/network_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "tests/support/wait_for.h"

namespace {

constexpr const char* kSer2net = "/usr/sbin/ser2net";

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to the loopback port (0: any), or -1.
int boundSocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const sockaddr_in address = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

}  // namespace

std::uint16_t unusedLoopbackPort() {
    const int fd = boundSocket(0);
    if (fd < 0) {
        // 0 tells the caller that no port could be had.
        return 0;
    }
    // The number must be read before the close; afterwards the port is free for any process to
    // take.
    const std::uint16_t port = boundPort(fd);
    ::close(fd);
    return port;
}

LoopbackListener::LoopbackListener() {
    m_fd = boundSocket(0);
    // The port stays 0 unless both bind and listen succeeded.
    if (m_fd >= 0 && ::listen(m_fd, 4) == 0) {
        m_port = boundPort(m_fd);
    }
}

LoopbackListener::~LoopbackListener() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int LoopbackListener::accept(std::chrono::milliseconds limit) {
    pollfd p{m_fd, POLLIN, 0};
    // A timeout, a poll error and a listener that never opened all give -1; in the last case poll
    // ignores the negative descriptor and runs out the limit.
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) {
        return -1;
    }
    return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

bool Ser2net::start(const std::string& device, Accepter accepter) {
    stop();
    m_accepter = accepter;
    // The port may be taken between the choice and ser2net's bind; another one is tried then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = unusedLoopbackPort();
        // Rfc2217 puts a telnet(rfc2217) layer in front of tcp; RawTcp uses tcp alone.
        const std::string config =
            std::string("connection: &quilan#  accepter: ") +
            (accepter == Accepter::Rfc2217 ? "telnet(rfc2217),tcp," : "tcp,") + "127.0.0.1," +
            std::to_string(m_port) + "#  connector: serialdev," + device + ",9600n81,local";
        // -n: in the foreground, -u: no UUCP lock files outside the test's own folder.
        m_process = std::make_unique<ChildProcess>(
            std::vector<std::string>{kSer2net, "-n", "-u", "-Y", config});
        // It listens once the port cannot be bound any more.
        const bool listening = waitFor(
            [&] {
                // A probe that gets the port is closed at once, leaving it free for ser2net to
                // bind.
                const int fd = boundSocket(m_port);
                if (fd >= 0) {
                    ::close(fd);
                }
                return fd < 0;
            },
            std::chrono::seconds(5));
        if (listening) {
            return true;
        }
        stop();
    }
    return false;
}

std::string Ser2net::address() const {
    return std::string(m_accepter == Accepter::Rfc2217 ? "rfc2217" : "tcp") +
           "://127.0.0.1:" + std::to_string(m_port);
}

void Ser2net::stop() {
    if (m_process) {
        m_process->signal(SIGKILL);
        // wait() reaps the killed process, so the ChildProcess destructor has nothing left to
        // kill. m_port keeps its value.
        m_process->wait(std::chrono::seconds(10));
    }
    m_process.reset();
}
