/*
 * Forks a program with its standard output and error on two pipes, gathers both until they close
 * or the time limit passes, then collects the exit status and peak memory. wait() reaps the child
 * and sets m_pid to -1, so it may be called once, and signal() only before it. The destructor
 * kills and reaps a child that was never waited for.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <stdexcept>

#include "platform/deadline.h"

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::string& stderrTerminal) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    // execv needs the closing null; the pointers before it refer to the strings in argv, which
    // live until the call.
    args.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        int errTarget = err[1];
        if (!stderrTerminal.empty()) {
            errTarget = ::open(stderrTerminal.c_str(), O_RDWR | O_NOCTTY);
        }
        ::dup2(errTarget, STDERR_FILENO);
        // The test may block signals for its own threads; the child starts clean.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // With its own write ends closed, the parent reads end of file once no other process holds
    // them.
    m_out = out[0];
    m_err = err[0];
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        ::close(m_out);
    if (m_err >= 0)
        ::close(m_err);
}

void ChildProcess::signal(int number) {
    ::kill(m_pid, number);
}

ChildResult ChildProcess::wait(std::chrono::milliseconds limit) {
    ChildResult result;
    const Deadline deadline = Deadline::after(limit);
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (deadline.passed()) {
            ::kill(m_pid, SIGKILL);
            result.killedForTime = true;
            break;
        }
        if (::poll(fds, 2, deadline.remainingMilliseconds()) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read as well, so output left in the pipe is drained before read returns
            // 0.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buffer[4096];
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    // poll skips a negative descriptor, so the finished pipe is not looked at
                    // again.
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
                }
            }
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(m_pid, &status, 0, &usage);
    m_pid = -1;
    result.maxResidentKb = usage.ru_maxrss;
    // A child ended by SIGKILL (9) gives exitStatus 137 and endedBySignal 9; one whose execv
    // failed gives 127 and 0.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.endedBySignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

ChildResult runChild(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    ChildProcess child(std::move(argv));
    return child.wait(limit);
}
