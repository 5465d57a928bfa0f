// The Linux side of the command socket: a local stream socket, the peer's credentials, and a
// private folder in /tmp when the session has no runtime folder.

#include "platform/command_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/deadline.h"
#include "platform/linux/write_all.h"

namespace {

constexpr const char* kSocketName = "quilan-command";
// The dialog answers before it runs the command; this covers a busy interface thread.
constexpr std::chrono::milliseconds kAnswerWait{2000};
// Clients the kernel holds for the dialog until it accepts them.
constexpr int kBacklog = 64;
// Clients accepted in one call of serve(), so that a flood of them leaves the interface thread
// time for its other events; the rest stay ready for the next call.
constexpr int kAcceptsPerServe = 32;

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

// The client's side of a command: reads up to a line end, the end of the stream or the deadline.
std::optional<std::string> readAnswer(int fd, std::chrono::milliseconds wait) {
    const Deadline deadline = Deadline::after(wait);
    CommandLineReader line;
    std::string text;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, deadline.remainingMilliseconds());
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char buffer[CommandLineReader::kMaxLength];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            return std::nullopt;
        }
        const std::string_view bytes(buffer, static_cast<std::size_t>(count));
        text.append(bytes.substr(0, bytes.find('\n')));
        if (line.add(bytes) != CommandLineReader::State::Reading) {
            return line.state() == CommandLineReader::State::Complete
                       ? std::optional<std::string>(text)
                       : std::nullopt;
        }
    }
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
    const int events = epoll_create1(EPOLL_CLOEXEC);
    if (events < 0 || chmod(path.c_str(), 0600) != 0 || stat(path.c_str(), &made) != 0 ||
        ::listen(fd, kBacklog) != 0) {
        if (events >= 0) {
            ::close(events);
        }
        ::close(fd);
        unlink(path.c_str());
        return false;
    }
    m_listener = fd;
    m_events = events;
    m_path = path;
    m_device = made.st_dev;
    m_inode = made.st_ino;
    watchListener(true);
    return true;
}

void CommandSocketServer::watchListener(bool watch) {
    if (watch == m_listenerWatched) {
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_listener;
    if (epoll_ctl(m_events, watch ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, m_listener, &event) == 0) {
        m_listenerWatched = watch;
    }
}

std::optional<std::chrono::milliseconds> CommandSocketServer::nextWake() const {
    std::optional<Deadline> nearest = m_listenerRest;
    for (const Connection& connection : m_connections) {
        if (!nearest || connection.deadline.at() < nearest->at()) {
            nearest = connection.deadline;
        }
    }
    if (!nearest) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(nearest->remainingMilliseconds());
}

std::optional<int> CommandSocketServer::serve(const std::function<bool(int)>& take) {
    if (m_listener < 0) {
        return std::nullopt;
    }
    if (m_listenerRest && m_listenerRest->passed()) {
        m_listenerRest.reset();
        watchListener(true);
    }
    for (std::size_t i = 0; i < m_connections.size();) {
        if (m_connections[i].deadline.passed()) {
            answer(m_connections[i], false);
            drop(i);
        } else {
            ++i;
        }
    }

    std::optional<int> taken;
    for (std::size_t i = 0; i < m_connections.size();) {
        if (readFrom(m_connections[i], take, taken)) {
            drop(i);
            if (taken) {
                return taken;
            }
        } else {
            ++i;
        }
    }

    for (int accepted = 0; accepted < kAcceptsPerServe && m_listenerWatched; ++accepted) {
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory the listener stays readable; retrying at once
                // would spin the interface thread until something else gives one back.
                watchListener(false);
                m_listenerRest = Deadline::after(kAcceptRest);
            }
            break;
        }
        if (!peerIsThisUser(client)) {
            ::close(client);
            continue;
        }
        Connection connection{client, Deadline::after(kLineWait), {}};
        // A client normally writes its line with its connection, so it is often whole already.
        if (readFrom(connection, take, taken)) {
            ::close(client);
            if (taken) {
                return taken;
            }
            continue;
        }
        if (m_connections.size() >= kMaxConnections) {
            answer(m_connections.front(), false);
            drop(0);
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = client;
        if (epoll_ctl(m_events, EPOLL_CTL_ADD, client, &event) != 0) {
            answer(connection, false);
            ::close(client);
            continue;
        }
        m_connections.push_back(std::move(connection));
    }
    return std::nullopt;
}

bool CommandSocketServer::readFrom(Connection& connection, const std::function<bool(int)>& take,
                                   std::optional<int>& taken) {
    for (;;) {
        char buffer[CommandLineReader::kMaxLength + 1];
        const ssize_t count = read(connection.fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        if (count < 0) {
            // The client has gone: nobody to answer.
            return true;
        }
        const auto state = count == 0
                               ? connection.line.end()
                               : connection.line.add({buffer, static_cast<std::size_t>(count)});
        if (state == CommandLineReader::State::Reading) {
            continue;
        }
        const auto number = connection.line.number();
        const bool takes = number && take(*number);
        answer(connection, takes);
        if (takes) {
            taken = number;
        }
        return true;
    }
}

void CommandSocketServer::answer(Connection& connection, bool takes) {
    writeLine(connection.fd, takes ? "1\n" : "0\n");
}

void CommandSocketServer::drop(std::size_t index) {
    const int fd = m_connections[index].fd;
    // Closing removes it from the event set as well.
    ::close(fd);
    m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(index));
}

void CommandSocketServer::close() {
    if (m_listener < 0) {
        return;
    }
    while (!m_connections.empty()) {
        drop(m_connections.size() - 1);
    }
    ::close(m_events);
    ::close(m_listener);
    m_events = -1;
    m_listener = -1;
    m_listenerWatched = false;
    m_listenerRest.reset();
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
    // A dialog whose queue of clients is full would keep a plain connect waiting for good.
    const timeval connectWait{.tv_sec = kAnswerWait.count() / 1000,
                              .tv_usec = (kAnswerWait.count() % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connectWait, sizeof connectWait);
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
    const auto answer = readAnswer(fd, kAnswerWait);
    ::close(fd);
    if (!answer) {
        return PostResult::NoDialog;
    }
    return *answer == "1" ? PostResult::Taken : PostResult::Refused;
}

bool postCommand(int number) {
    return postCommandTo(commandSocketPath(), number) == PostResult::Taken;
}
