#pragma once
// Runs the program's own executables from a test: standard output and error are collected, the
// exit status and the peak memory are reported, and a child that overstays its limit is killed.

#include <sys/types.h>
#include <chrono>
#include <string>
#include <vector>

struct ChildResult {
    int exitStatus = -1;    // the exit code, or 128 + the signal that ended it
    int endedBySignal = 0;  // the signal that ended it, 0 when it exited by itself
    std::string out;
    std::string err;
    long maxResidentKb = 0;
    bool killedForTime = false;
};

class ChildProcess {
public:
    // With `stderrTerminal` (a terminal's path) the child's standard error goes there instead of
    // being collected, as when the program runs in a terminal window.
    explicit ChildProcess(std::vector<std::string> argv, const std::string& stderrTerminal = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    void signal(int number);
    // Waits for the child to end, at most `limit`; then it is killed.
    ChildResult wait(std::chrono::milliseconds limit = std::chrono::seconds(120));

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
};

// Runs to the end and returns what it did.
ChildResult runChild(std::vector<std::string> argv,
                     std::chrono::milliseconds limit = std::chrono::seconds(120));
