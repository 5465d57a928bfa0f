#include "platform/stop_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/deadline.h"

namespace {

int g_signalHandle = -1;

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

namespace stop_signals {

bool install() {
    std::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (g_signalHandle < 0) {
        g_signalHandle = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    return g_signalHandle >= 0;
}

std::intptr_t nativeHandle() {
    return g_signalHandle;
}

int take() {
    if (g_signalHandle >= 0) {
        signalfd_siginfo info{};
        for (;;) {
            const ssize_t n = read(g_signalHandle, &info, sizeof info);
            if (n == static_cast<ssize_t>(sizeof info)) {
                return static_cast<int>(info.ssi_signo);
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return 0;
        }
    }
    const sigset_t set = stopSet();
    const timespec now{0, 0};
    const int number = sigtimedwait(&set, nullptr, &now);
    return number > 0 ? number : 0;
}

int wait(std::chrono::milliseconds limit) {
    const Deadline deadline = Deadline::after(limit);
    if (g_signalHandle < 0) {
        const sigset_t set = stopSet();
        const timespec within{static_cast<time_t>(limit.count() / 1000),
                              static_cast<long>(limit.count() % 1000) * 1000000L};
        const int number = sigtimedwait(&set, nullptr, &within);
        return number > 0 ? number : 0;
    }
    for (;;) {
        if (const int number = take()) {
            return number;
        }
        pollfd ready{g_signalHandle, POLLIN, 0};
        const int n = poll(&ready, 1, deadline.remainingMilliseconds());
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return take();
        }
    }
}

}  // namespace stop_signals
