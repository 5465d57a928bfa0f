// The Linux side of the command socket: a local stream socket, the peer's credentials, and a
// private folder in /tmp when the session has no runtime folder.

#include "platform/command_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/deadline.h"
#include "platform/linux/write_all.h"

namespace {

constexpr const char* kSocketName = "quilan-command";
// A client writes its line at once; a dialog waits no longer than this for it, so a stray
// connection cannot hold up the interface thread.
constexpr std::chrono::milliseconds kLineWait{500};
// The dialog answers before it runs the command; this covers a busy interface thread.
constexpr std::chrono::milliseconds kAnswerWait{2000};
// Longer than any command number with its line end.
constexpr std::size_t kMaxLineLength = 32;

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// The user on the other end of a connected local socket, or nothing when it cannot be had.
std::optional<uid_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

bool peerIsThisUser(int fd) {
    const auto user = peerUser(fd);
    return user && *user == getuid();
}

// Reads up to a line end, the end of the stream or the deadline. Returns nothing when no line
// end came or the line is longer than any number.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds wait) {
    const Deadline deadline = Deadline::after(wait);
    std::string line;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, deadline.remainingMilliseconds());
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char buffer[kMaxLineLength];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            // A last line without its line end still counts.
            return line.empty() ? std::nullopt : std::optional<std::string>(line);
        }
        for (ssize_t i = 0; i < count; ++i) {
            if (buffer[i] == '\n') {
                return line;
            }
            line.push_back(buffer[i]);
            if (line.size() > kMaxLineLength) {
                return std::nullopt;
            }
        }
    }
}

// A decimal number, optionally surrounded by blanks (a CR included); anything else is not one.
std::optional<int> parseNumber(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const auto last = line.find_last_not_of(" \t\r");
    const char* begin = line.data() + first;
    const char* end = line.data() + last + 1;
    int number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return number;
}

// A peer that has gone or stopped reading gets no more: the dialog never waits for a client.
void writeLine(int fd, const std::string& text) {
    posix::writeAll(fd, text.data(), text.size(), {.socket = true});
}

// The private folder used when the session has no runtime folder: it must be this user's own and
// closed to everybody else, or it is not used at all.
std::string privateTemporaryFolder() {
    const std::string folder = "/tmp/quilan-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != getuid() || (status.st_mode & 077) != 0) {
        return {};
    }
    return folder;
}

}  // namespace

std::string commandSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime != nullptr ? runtime : "";
    if (folder.empty()) {
        folder = privateTemporaryFolder();
        if (folder.empty()) {
            return {};
        }
    }
    if (folder.back() != '/') {
        folder.push_back('/');
    }
    return folder + kSocketName;
}

CommandSocketServer::~CommandSocketServer() {
    close();
}

bool CommandSocketServer::listen(const std::string& path) {
    close();
    sockaddr_un address{};
    if (!fillAddress(path, address)) {
        return false;
    }

    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0) {
        // Only a socket of our own is ours to replace, and only when nobody answers on it.
        if (!S_ISSOCK(existing.st_mode) || existing.st_uid != getuid()) {
            return false;
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) {
            return false;
        }
        const bool answered =
            connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (answered) {
            return false;
        }
        unlink(path.c_str());
    }

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    // Nobody can connect before listen(), so the permissions are in place before anyone can.
    struct stat made {};
    if (chmod(path.c_str(), 0600) != 0 || stat(path.c_str(), &made) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        unlink(path.c_str());
        return false;
    }
    m_handle = fd;
    m_path = path;
    m_device = made.st_dev;
    m_inode = made.st_ino;
    return true;
}

std::optional<int> CommandSocketServer::acceptCommand(const std::function<bool(int)>& take) {
    if (m_handle < 0) {
        return std::nullopt;
    }
    const int client =
        accept4(static_cast<int>(m_handle), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
        return std::nullopt;
    }
    std::optional<int> taken;
    if (peerIsThisUser(client)) {
        const auto line = readLine(client, kLineWait);
        const auto number = line ? parseNumber(*line) : std::nullopt;
        const bool takes = number && take(*number);
        writeLine(client, takes ? "1\n" : "0\n");
        if (takes) {
            taken = number;
        }
    }
    ::close(client);
    return taken;
}

void CommandSocketServer::close() {
    if (m_handle < 0) {
        return;
    }
    ::close(static_cast<int>(m_handle));
    m_handle = -1;
    struct stat current {};
    if (stat(m_path.c_str(), &current) == 0 && current.st_dev == m_device &&
        current.st_ino == m_inode) {
        unlink(m_path.c_str());
    }
    m_path.clear();
}

PostResult postCommandTo(const std::string& path, int number) {
    sockaddr_un address{};
    if (!fillAddress(path, address)) {
        return PostResult::NoDialog;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return PostResult::NoDialog;
    }
    int result = -1;
    do {
        result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    // The listener must be this user's own dialog, not something else that took the name.
    if (result != 0 || !peerIsThisUser(fd)) {
        ::close(fd);
        return PostResult::NoDialog;
    }
    writeLine(fd, std::to_string(number) + "\n");
    const auto answer = readLine(fd, kAnswerWait);
    ::close(fd);
    if (!answer) {
        return PostResult::NoDialog;
    }
    return *answer == "1" ? PostResult::Taken : PostResult::Refused;
}

bool postCommand(int number) {
    return postCommandTo(commandSocketPath(), number) == PostResult::Taken;
}
