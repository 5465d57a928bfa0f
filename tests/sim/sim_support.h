#pragma once
// The simulated controller as its tests meet it: started as the real executable on a pseudo
// terminal or a TCP port, and a bare PC end (the pair's slave, raw, or a socket) that a test
// drives byte by byte to see exactly what the controller does.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/wait_for.h"
#include "tools/controller/controller_line.h"
#include "transfer/line_bytes.h"

namespace simtest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline const std::string kSim = QUILAN_SIM;

// Starts quilan-sim on a new pseudo terminal linked at `link`, once the link is there.
inline std::unique_ptr<ChildProcess> startOnPty(const std::string& link,
                                                std::vector<std::string> args) {
    std::vector<std::string> argv{kSim, "--pty", link};
    argv.insert(argv.end(), args.begin(), args.end());
    auto sim = std::make_unique<ChildProcess>(argv);
    EXPECT_TRUE(waitFor([&] { return std::filesystem::is_symlink(link); })) << link;
    return sim;
}

// The PC's end of a line as a raw descriptor: a terminal made raw, or a connected socket.
class PcEnd {
public:
    explicit PcEnd(int fd) : m_fd(fd) {}
    // Opens the terminal at `path` raw, as the PC's port does.
    static PcEnd terminal(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
        EXPECT_GE(fd, 0) << path;
        return PcEnd(fd);
    }
    // Connects to 127.0.0.1:port, trying again until the controller listens.
    static PcEnd connection(int port) {
        int fd = -1;
        waitFor([&] {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                return true;
            }
            ::close(fd);
            fd = -1;
            return false;
        });
        EXPECT_GE(fd, 0) << "nothing listens on port " << port;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return PcEnd(fd);
    }
    PcEnd(PcEnd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    PcEnd(const PcEnd&) = delete;
    PcEnd& operator=(const PcEnd&) = delete;
    ~PcEnd() { close(); }
    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
    }

    int fd() const { return m_fd; }
    void send(const std::string& bytes) const { EXPECT_TRUE(controller::writeBytes(m_fd, bytes)); }
    void send(std::uint8_t byte) const { send(std::string(1, char(byte))); }
    bool read(std::uint8_t& byte, std::chrono::milliseconds limit = 10s) const {
        return controller::readByte(m_fd, byte, limit);
    }
    // Reads until `expected` comes; everything before it is put into `before`. False when the
    // line went quiet or away first.
    bool readUntil(std::uint8_t expected, std::string* before = nullptr,
                   std::chrono::milliseconds limit = 10s) const {
        std::uint8_t byte;
        while (read(byte, limit)) {
            if (byte == expected) {
                return true;
            }
            if (before != nullptr) {
                *before += char(byte);
            }
        }
        return false;
    }

private:
    int m_fd;
};

// A TCP port on the loopback that nothing listened on a moment ago.
inline int freeTcpPort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length);
    ::close(s);
    return ntohs(at.sin_port);
}

// Bytes no reception stores and no protocol step acts on: control bytes other than the five of
// the protocol, LF, CR and the package's SI and DLE.
inline bool storedByNoReception(std::uint8_t b) {
    return b < 0x20 && b != SOH && b != STX && b != ACK && b != BEL && b != BS && b != 0x0A &&
           b != 0x0D && b != 0x0F && b != 0x10;
}

// A plain program of `lines` lines, LF line ends, printable characters only.
inline std::string programOf(int lines) {
    std::string text;
    for (int n = 1; n <= lines; ++n) {
        text += "N" + std::to_string(n * 5) + " G01 X" + std::to_string((n * 37) % 1000) + "." +
                std::to_string(n % 10) + " Y-" + std::to_string(n % 83) + " F800\n";
    }
    return text;
}

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace simtest
