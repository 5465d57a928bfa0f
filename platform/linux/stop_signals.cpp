#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/deadline.h"

namespace {

// The handler writes each signal's number into this pipe; the read end is what an event loop
// watches. A pipe and write() are all a handler may safely use, in any thread.
int g_pipe[2] = {-1, -1};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void noteSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a stop request: nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

namespace stop_signals {

bool install() {
    std::signal(SIGPIPE, SIG_IGN);
    if (g_pipe[0] >= 0) {
        return true;
    }
    if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = noteSignal;
    // Interrupted calls go on by themselves; every wait of the program is bounded anyway.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    bool caught = true;
    for (int number : kStopSignals) {
        caught = sigaction(number, &action, nullptr) == 0 && caught;
    }
    return caught;
}

std::intptr_t nativeHandle() {
    return g_pipe[0];
}

int take() {
    if (g_pipe[0] < 0) {
        return 0;
    }
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = read(g_pipe[0], &byte, 1);
        if (n == 1) {
            return byte;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return 0;
    }
}

int wait(std::chrono::milliseconds limit) {
    const Deadline deadline = Deadline::after(limit);
    for (;;) {
        if (const int number = take()) {
            return number;
        }
        if (g_pipe[0] < 0 || deadline.passed()) {
            return 0;
        }
        pollfd ready{g_pipe[0], POLLIN, 0};
        const int n = poll(&ready, 1, deadline.remainingMilliseconds());
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return take();
        }
    }
}

}  // namespace stop_signals
