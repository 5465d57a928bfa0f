/*
 * Measures one watched descriptor: how long the program takes to reply to the other end, how many
 * data bytes pass, and over what span. Each __wrap_ function makes the real call first, then hands
 * its result to waited, arrived or departed, which update the shared g_watched under g_lock.
 * Arrivals open a measurement and departures close it. A run starts with watch(), and figures()
 * can be read during it or after stop().
 */
#include "bench/line_tap.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#include "transfer/line_bytes.h"

extern "C" {
// Under the linker's --wrap option, calls to read land in __wrap_read, and __real_read reaches the
// original; the other four pairs work alike.
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __real_write(int fd, const void* buffer, size_t size);
int __real_poll(pollfd* fds, nfds_t count, int timeout);
ssize_t __real_recv(int fd, void* buffer, size_t size, int flags);
ssize_t __real_send(int fd, const void* buffer, size_t size, int flags);
}

namespace tap {

namespace {

// The monotonic clock keeps differences right when the wall clock is changed.
std::int64_t nowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool isData(std::uint8_t byte) {
    return byte != SOH && byte != STX && byte != ACK && byte != BEL && byte != BS;
}

struct Watched {
    Direction direction = Direction::Send;
    bool telnet = false;
    TelnetBytes in;
    TelnetBytes out;
    // True when the last wait found input that no read has used yet; readyAt then stands for the
    // arrival time.
    bool readyKnown = false;
    std::int64_t readyAt = 0;
    bool answered = false;  // an answer waits for its reply
    std::int64_t answerAt = 0;
    // Stays -1 until the first data byte; until then BEL and STX are ignored, so the opening
    // handshake is not measured.
    std::int64_t firstData = -1;
    std::int64_t lastBlockEnd = 0;
    Figures figures;
};

// Checked before taking the lock, so traffic on other descriptors costs one atomic load; -1
// watches nothing.
std::atomic<int> g_fd{-1};
std::mutex g_lock;
Watched g_watched;

void waited(int fd, int ready) {
    if (fd != g_fd.load(std::memory_order_relaxed)) {
        return;
    }
    const std::int64_t now = nowNs();
    std::lock_guard lock(g_lock);
    g_watched.readyKnown = ready > 0;
    g_watched.readyAt = now;
}

void arrived(int fd, const void* buffer, ssize_t size) {
    if (fd != g_fd.load(std::memory_order_relaxed) || size <= 0) {
        return;
    }
    const std::int64_t now = nowNs();
    std::lock_guard lock(g_lock);
    Watched& w = g_watched;
    // Counting from the wait's end includes the time the program needed to get to its read.
    const std::int64_t at = w.readyKnown ? w.readyAt : now;
    // One wait dates one read; a further read without a wait uses its own time.
    w.readyKnown = false;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    for (ssize_t i = 0; i < size; ++i) {
        const std::uint8_t byte = bytes[i];
        if (w.telnet && !w.in.take(byte)) {
            continue;
        }
        if (w.direction == Direction::Send) {
            if (byte == BEL && w.firstData >= 0) {
                w.answered = true;
                w.answerAt = at;
                w.lastBlockEnd = at;
            }
        } else if (byte == STX && w.firstData >= 0) {
            w.answered = true;
            w.answerAt = at;
        } else if (isData(byte)) {
            if (w.firstData < 0) {
                w.firstData = at;
            }
            ++w.figures.dataBytes;
        }
    }
}

void departed(int fd, const void* buffer, ssize_t size) {
    if (fd != g_fd.load(std::memory_order_relaxed) || size <= 0) {
        return;
    }
    const std::int64_t now = nowNs();
    std::lock_guard lock(g_lock);
    Watched& w = g_watched;
    w.readyKnown = false;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    for (ssize_t i = 0; i < size; ++i) {
        const std::uint8_t byte = bytes[i];
        if (w.telnet && !w.out.take(byte)) {
            continue;
        }
        // What ends a turnaround: the next block's data when sending, the BEL confirming a block
        // when receiving.
        const bool reply = w.direction == Direction::Send ? isData(byte) : byte == BEL;
        if (w.direction == Direction::Send && isData(byte)) {
            if (w.firstData < 0) {
                w.firstData = now;
            }
            ++w.figures.dataBytes;
        }
        if (reply && w.direction == Direction::Receive) {
            w.lastBlockEnd = now;
        }
        // Only the first reply byte counts. If input was ready at 1000 ns and the write returned
        // at 5000, this adds 4000, and the rest of the block adds nothing.
        if (reply && w.answered) {
            w.answered = false;
            w.figures.turnaroundsNs.push_back(now - w.answerAt);
        }
    }
}

}  // namespace

// Returns true for bytes that belong to the program's stream. FF FD 01 yields nothing, FF FF
// yields one FF. The state outlives the call, so a command split between two reads is still
// removed.
bool TelnetBytes::take(std::uint8_t byte) {
    constexpr std::uint8_t IAC = 0xFF, SB = 0xFA, SE = 0xF0, WILL = 0xFB, DONT = 0xFE;
    switch (m_state) {
        case State::Data:
            if (byte == IAC) {
                m_state = State::Command;
                return false;
            }
            return true;
        case State::Command:
            if (byte == IAC) {
                m_state = State::Data;
                return true;  // a doubled IAC is the byte 0xFF
            }
            m_state = byte == SB                       ? State::Sub
                      : (byte >= WILL && byte <= DONT) ? State::Option
                                                       : State::Data;
            return false;
        case State::Option: m_state = State::Data; return false;
        case State::Sub: m_state = byte == IAC ? State::SubCommand : State::Sub; return false;
        // Only IAC SE ends a subnegotiation; any other pair stays inside it.
        case State::SubCommand: m_state = byte == SE ? State::Data : State::Sub; return false;
    }
    return false;
}

void watch(int fd, Direction direction, bool telnet) {
    std::lock_guard lock(g_lock);
    g_watched = Watched{};
    g_watched.direction = direction;
    g_watched.telnet = telnet;
    // Room for every block of a large program: no allocation while the line runs.
    g_watched.figures.turnaroundsNs.reserve(1 << 20);
    g_fd.store(fd);
}

void stop() {
    // The figures are kept, so they can still be read.
    g_fd.store(-1);
}

Figures figures() {
    std::lock_guard lock(g_lock);
    Figures figures = g_watched.figures;
    // First data at 2000 and last block end at 9000 give 7000; without data the window is 0.
    figures.windowNs = g_watched.firstData < 0 ? 0 : g_watched.lastBlockEnd - g_watched.firstData;
    return figures;
}

}  // namespace tap

extern "C" {

ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    const ssize_t moved = __real_read(fd, buffer, size);
    tap::arrived(fd, buffer, moved);
    return moved;
}

ssize_t __wrap_recv(int fd, void* buffer, size_t size, int flags) {
    const ssize_t moved = __real_recv(fd, buffer, size, flags);
    tap::arrived(fd, buffer, moved);
    return moved;
}

ssize_t __wrap_write(int fd, const void* buffer, size_t size) {
    const ssize_t moved = __real_write(fd, buffer, size);
    tap::departed(fd, buffer, moved);
    return moved;
}

ssize_t __wrap_send(int fd, const void* buffer, size_t size, int flags) {
    const ssize_t moved = __real_send(fd, buffer, size, flags);
    tap::departed(fd, buffer, moved);
    return moved;
}

int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
    const int ready = __real_poll(fds, count, timeout);
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].events & POLLIN) {
            // After a timeout or failure revents is not consulted, and the earlier readiness is
            // cleared. Waits for output room alone are skipped.
            tap::waited(fds[i].fd, ready > 0 ? fds[i].revents & POLLIN : 0);
        }
    }
    return ready;
}
}
