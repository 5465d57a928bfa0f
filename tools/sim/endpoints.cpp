#include "tools/sim/endpoints.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/deadline.h"

namespace sim {

// ---- pseudo terminal ----

namespace {

// The link and its target as plain buffers, for the signal handler.
char g_linkPath[4096];
char g_slavePath[256];

void rememberLink(const std::string& link, const std::string& slave) {
    g_linkPath[0] = '\0';
    if (link.size() < sizeof g_linkPath && slave.size() < sizeof g_slavePath) {
        std::memcpy(g_slavePath, slave.c_str(), slave.size() + 1);
        std::memcpy(g_linkPath, link.c_str(), link.size() + 1);
    }
}

}  // namespace

void removePtyLinkNow() {
    if (g_linkPath[0] == '\0') {
        return;
    }
    char target[sizeof g_slavePath];
    const ssize_t n = ::readlink(g_linkPath, target, sizeof target - 1);
    if (n > 0 && static_cast<std::size_t>(n) == std::strlen(g_slavePath) &&
        std::memcmp(target, g_slavePath, static_cast<std::size_t>(n)) == 0) {
        ::unlink(g_linkPath);
    }
}

PtyEndpoint::~PtyEndpoint() {
    // Only a link to this line goes: another controller may have linked the name since.
    std::error_code error;
    if (m_pty && std::filesystem::read_symlink(m_link, error) == m_pty->slavePath()) {
        ::unlink(m_link.c_str());
    }
}

bool PtyEndpoint::open() {
    m_pty = std::make_unique<controller::PseudoTerminal>();
    if (!m_pty->open()) {
        std::fprintf(stderr, "quilan-sim: cannot make a pseudo terminal: %s\n",
                     std::strerror(errno));
        m_pty.reset();
        return false;
    }
    std::string temporary = m_link + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(m_pty->slavePath().c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), m_link.c_str()) != 0) {
        std::fprintf(stderr, "quilan-sim: cannot link %s: %s\n", m_link.c_str(),
                     std::strerror(errno));
        ::unlink(temporary.c_str());
        m_pty.reset();
        return false;
    }
    m_line = controller::DescriptorLine(m_pty->master());
    rememberLink(m_link, m_pty->slavePath());
    return true;
}

bool PtyEndpoint::readByte(std::uint8_t& byte, std::chrono::milliseconds limit) {
    return m_line.readByte(byte, limit);
}

bool PtyEndpoint::writeBytes(const std::string& bytes) {
    return m_line.writeBytes(bytes);
}

void PtyEndpoint::hangUp() {
    if (m_pty) {
        // A hang-up of the master throws away what the PC has not read yet; on a cable, what
        // was sent before it was pulled has arrived. Give the PC a moment to take it: the bytes
        // reach its side a little after the write, so the line must look taken for a while.
        using Clock = std::chrono::steady_clock;
        const Deadline deadline = Deadline::after(std::chrono::seconds(1));
        auto takenSince = Clock::now();
        while (Clock::now() - takenSince < std::chrono::milliseconds(50) && !deadline.passed()) {
            if (m_pty->unreadByPc() > 0) {
                takenSince = Clock::now();
            }
            ::usleep(1000);
        }
        m_pty->closeMaster();
    }
    // A read on no descriptor waits out its limit: the dead line never makes a loop spin.
    m_line = controller::DescriptorLine(-1);
}

// ---- terminal device ----

namespace {

speed_t speedOf(long rate) {
    switch (rate) {
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B9600;
    }
}

}  // namespace

bool DeviceEndpoint::open() {
    m_fd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0) {
        std::fprintf(stderr, "quilan-sim: cannot open %s: %s\n", m_path.c_str(),
                     std::strerror(errno));
        return false;
    }
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) {
        std::fprintf(stderr, "quilan-sim: %s is not a terminal\n", m_path.c_str());
        hangUp();
        return false;
    }
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, speedOf(m_baud));
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) {
        std::fprintf(stderr, "quilan-sim: cannot set the line of %s: %s\n", m_path.c_str(),
                     std::strerror(errno));
        hangUp();
        return false;
    }
    return true;
}

bool DeviceEndpoint::readByte(std::uint8_t& byte, std::chrono::milliseconds limit) {
    return controller::DescriptorLine(m_fd).readByte(byte, limit);
}

bool DeviceEndpoint::writeBytes(const std::string& bytes) {
    return controller::DescriptorLine(m_fd).writeBytes(bytes);
}

void DeviceEndpoint::hangUp() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
}

// ---- TCP ----

TcpEndpoint::~TcpEndpoint() {
    hangUp();
    if (m_listener >= 0) {
        ::close(m_listener);
    }
}

bool TcpEndpoint::open() {
    const auto colon = m_address.rfind(':');
    if (colon == std::string::npos || colon + 1 == m_address.size()) {
        std::fprintf(stderr, "quilan-sim: --tcp %s: give HOST:PORT\n", m_address.c_str());
        return false;
    }
    std::string host = m_address.substr(0, colon);
    const std::string port = m_address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
        rc != 0) {
        std::fprintf(stderr, "quilan-sim: --tcp %s: %s\n", m_address.c_str(), ::gai_strerror(rc));
        return false;
    }
    int error = 0;
    for (addrinfo* a = found; a != nullptr && m_listener < 0; a = a->ai_next) {
        int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        int on = 1;
        if (s >= 0 && ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            ::bind(s, a->ai_addr, a->ai_addrlen) == 0 && ::listen(s, 8) == 0) {
            m_listener = s;
        } else {
            error = errno;
            if (s >= 0) {
                ::close(s);
            }
        }
    }
    ::freeaddrinfo(found);
    if (m_listener < 0) {
        std::fprintf(stderr, "quilan-sim: cannot listen on %s: %s\n", m_address.c_str(),
                     std::strerror(error));
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &length);
    char name[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
    ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, name, sizeof name, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    const bool v6 = bound.ss_family == AF_INET6;
    std::printf("listening on %s%s%s:%s\n", v6 ? "[" : "", name, v6 ? "]" : "", service);
    std::fflush(stdout);
    return true;
}

bool TcpEndpoint::takeConnection(int waitMs) {
    pollfd p{m_listener, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) {
        return false;
    }
    m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (m_connection < 0) {
        return false;
    }
    // The protocol moves single bytes and waits for each answer: none may wait for company.
    int on = 1;
    ::setsockopt(m_connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool TcpEndpoint::readByte(std::uint8_t& byte, std::chrono::milliseconds limit) {
    const Deadline deadline = Deadline::after(limit);
    for (;;) {
        if (m_connection < 0) {
            if (!takeConnection(deadline.remainingMilliseconds())) {
                if (deadline.passed()) {
                    return false;
                }
                continue;
            }
        }
        switch (controller::waitForByte(m_connection, byte, deadline)) {
            case controller::ByteWait::Got: return true;
            case controller::ByteWait::TimedOut: return false;
            case controller::ByteWait::Closed: break;
        }
        // The PC closed its end: the next PC may connect.
        hangUp();
        if (deadline.passed()) {
            return false;
        }
    }
}

bool TcpEndpoint::writeBytes(const std::string& bytes) {
    if (m_connection < 0) {
        return true;
    }
    if (!controller::DescriptorLine(m_connection).writeBytes(bytes)) {
        hangUp();
        return false;
    }
    return true;
}

void TcpEndpoint::hangUp() {
    if (m_connection >= 0) {
        // The end of what was sent first, then the close; bytes of the PC left unread would
        // turn the close into a reset, which can take what the PC has not read with it.
        ::shutdown(m_connection, SHUT_WR);
        char unread[256];
        while (::recv(m_connection, unread, sizeof unread, MSG_DONTWAIT) > 0) {
        }
        ::close(m_connection);
    }
    m_connection = -1;
}

}  // namespace sim
