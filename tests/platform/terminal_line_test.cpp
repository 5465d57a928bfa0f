// The terminal line's own calls, through its seam: the low-latency request made of the driver on
// open (a pseudo terminal has no such driver, so a stand-in answers as a serial driver would), and
// the calls a byte costs: one while bytes flow, a wait only when the line would block, and the
// interrupted, refused and hung-up calls a real device may give.

#include <gtest/gtest.h>

#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/terminal_line.h"
#include "tools/controller/pseudo_terminal.h"

namespace {

using std::chrono::milliseconds;

// What a serial driver answers to the mode requests; every other call reaches the real line.
class SerialDriverCalls : public TerminalCalls {
public:
    int ioctl(int fd, unsigned long request, void* argument) override {
        if (request == TIOCGSERIAL) {
            if (refuseGet != 0) {
                errno = refuseGet;
                return -1;
            }
            *static_cast<serial_struct*>(argument) = state;
            return 0;
        }
        if (request == TIOCSSERIAL) {
            sets.push_back(*static_cast<const serial_struct*>(argument));
            if (refuseSet != 0) {
                errno = refuseSet;
                return -1;
            }
            state = sets.back();
            return 0;
        }
        return TerminalCalls::ioctl(fd, request, argument);
    }

    serial_struct state = adapter();
    int refuseGet = 0;
    int refuseSet = 0;
    std::vector<serial_struct> sets;

    static serial_struct adapter() {
        serial_struct s{};
        s.type = PORT_16550A;
        s.line = 3;
        s.baud_base = 115200;
        s.xmit_fifo_size = 16;
        s.flags = ASYNC_SKIP_TEST;
        return s;
    }
};

// Calls that answer from a script, one entry per call, and reach the real line once their script
// has run out. `beforeWait` runs as a wait begins (a byte arriving while the line waits).
class ScriptedCalls : public TerminalCalls {
public:
    struct Answer {
        int result;
        int error = 0;      // errno when result is -1
        short revents = 0;  // a poll's answer
    };

    ssize_t read(int fd, void* buffer, std::size_t size) override {
        if (auto answer = take(reads)) {
            return answer->result;
        }
        return TerminalCalls::read(fd, buffer, size);
    }
    ssize_t write(int fd, const void* buffer, std::size_t size) override {
        if (auto answer = take(writes)) {
            return answer->result;
        }
        return TerminalCalls::write(fd, buffer, size);
    }
    int poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) override {
        if (beforeWait) {
            beforeWait();
        }
        if (auto answer = take(polls)) {
            fds[0].revents = answer->revents;
            return answer->result;
        }
        return TerminalCalls::poll(fds, count, timeoutMilliseconds);
    }

    std::deque<Answer> reads, writes, polls;
    std::function<void()> beforeWait;
    // The last answer of each script stands for every call after it.
    bool keepLast = false;

private:
    std::optional<Answer> take(std::deque<Answer>& script) const {
        if (script.empty()) {
            return std::nullopt;
        }
        Answer answer = script.front();
        if (script.size() > 1 || !keepLast) {
            script.pop_front();
        }
        errno = answer.error;
        return answer;
    }
};

void putOnLine(const controller::PseudoTerminal& line, const std::string& bytes) {
    ASSERT_EQ(::write(line.master(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
}

// What the PC wrote: the `expected` number of bytes, waited for, and any that follow within a
// short while (a byte written twice).
std::string takeFromLine(const controller::PseudoTerminal& line, std::size_t expected) {
    std::string taken;
    char byte = 0;
    pollfd p{line.master(), POLLIN, 0};
    while (::poll(&p, 1, taken.size() < expected ? 20000 : 100) == 1 &&
           ::read(line.master(), &byte, 1) == 1) {
        taken += byte;
    }
    return taken;
}

// Waits until the PC's end of the line has `count` bytes to read, so that a read cannot come
// before they arrived.
bool waitingOnLine(const controller::PseudoTerminal& line, int count) {
    const int fd = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    const Deadline deadline = Deadline::after(milliseconds(20000));
    int waiting = 0;
    while (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting < count && !deadline.passed()) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    ::close(fd);
    return waiting >= count;
}

// The line carries a byte each way, so the open left it usable.
void expectLineWorks(TerminalLine& terminal, const controller::PseudoTerminal& line) {
    const auto deadline = [] { return Deadline::after(milliseconds(2000)); };
    ASSERT_EQ(terminal.writeByte(0x41, deadline()).outcome, ByteOutcome::Moved);
    char got = 0;
    pollfd p{line.master(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    ASSERT_EQ(::read(line.master(), &got, 1), 1);
    EXPECT_EQ(got, 0x41);
    ASSERT_EQ(::write(line.master(), "\x07", 1), 1);
    std::uint8_t byte = 0;
    EXPECT_EQ(terminal.readByte(byte, deadline()).outcome, ByteOutcome::Moved);
    EXPECT_EQ(byte, 0x07);
}

}  // namespace

TEST(TerminalLineLowLatency, OpenAsksTheDriverForLowLatencyAndAnyRefusalLeavesTheLineWorking) {
    struct Case {
        const char* name;
        int initialFlags;
        int refuseGet;
        int refuseSet;
        bool setAsked;
    } cases[] = {
        {"a driver that offers the mode", ASYNC_SKIP_TEST, 0, 0, true},
        {"a driver already in the mode", ASYNC_SKIP_TEST | ASYNC_LOW_LATENCY, 0, 0, false},
        {"a driver that cannot tell (as a pseudo terminal)", ASYNC_SKIP_TEST, ENOTTY, 0, false},
        {"a driver that refuses the mode", ASYNC_SKIP_TEST, 0, EPERM, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller::PseudoTerminal line;
        ASSERT_TRUE(line.open());
        SerialDriverCalls driver;
        driver.state.flags = c.initialFlags;
        driver.refuseGet = c.refuseGet;
        driver.refuseSet = c.refuseSet;
        TerminalLine terminal(driver);
        ASSERT_EQ(terminal.open(line.slavePath()), 0);
        if (c.setAsked) {
            ASSERT_EQ(driver.sets.size(), 1u);
            const serial_struct& asked = driver.sets.front();
            EXPECT_EQ(asked.flags, c.initialFlags | ASYNC_LOW_LATENCY);
            // Nothing else of the driver's settings changes.
            const serial_struct before = SerialDriverCalls::adapter();
            EXPECT_EQ(asked.type, before.type);
            EXPECT_EQ(asked.line, before.line);
            EXPECT_EQ(asked.baud_base, before.baud_base);
            EXPECT_EQ(asked.xmit_fifo_size, before.xmit_fifo_size);
        } else {
            EXPECT_TRUE(driver.sets.empty());
        }
        expectLineWorks(terminal, line);
    }
}

TEST(TerminalLineLowLatency, APortHeldByAnotherIsRefusedWithoutAskingItsDriver) {
    controller::PseudoTerminal line;
    ASSERT_TRUE(line.open());
    const int holder = ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    SerialDriverCalls driver;
    TerminalLine terminal(driver);
    EXPECT_EQ(terminal.open(line.slavePath()), EBUSY);
    EXPECT_TRUE(driver.sets.empty());
    ::close(holder);
}

TEST(TerminalLineCalls, AByteCostsOneCallWhileBytesFlowAndAWaitOnlyWhenTheLineWouldBlock) {
    controller::PseudoTerminal line;
    ASSERT_TRUE(line.open());
    ScriptedCalls calls;
    TerminalLine terminal(calls);
    ASSERT_EQ(terminal.open(line.slavePath()), 0);
    const auto deadline = [] { return Deadline::after(milliseconds(2000)); };
    std::uint8_t byte = 0;

    struct Case {
        const char* name;
        std::function<ByteOutcome()> call;
        LineCallCounts cost;  // reads, writes, polls; bytes in, out
    } cases[] = {
        {"bytes waiting",
         [&] {
             putOnLine(line, "AB");
             EXPECT_TRUE(waitingOnLine(line, 2));
             EXPECT_EQ(terminal.readByte(byte, deadline()).outcome, ByteOutcome::Moved);
             EXPECT_EQ(byte, 'A');
             const ByteOutcome second = terminal.readByte(byte, deadline()).outcome;
             EXPECT_EQ(byte, 'B');
             return second;
         },
         {.reads = 2, .bytesIn = 2}},
        {"room to write",
         [&] { return terminal.writeByte('C', deadline()).outcome; },
         {.writes = 1, .bytesOut = 1}},
        {"a byte that comes while the line waits",
         [&] {
             calls.beforeWait = [&] { putOnLine(line, "D"); };
             const ByteOutcome outcome = terminal.readByte(byte, deadline()).outcome;
             calls.beforeWait = nullptr;
             EXPECT_EQ(byte, 'D');
             return outcome;
         },
         {.reads = 2, .polls = 1, .bytesIn = 1}},
        {"room that comes while the line waits",
         [&] {
             calls.writes.push_back({-1, EAGAIN});
             return terminal.writeByte('E', deadline()).outcome;
         },
         {.writes = 2, .polls = 1, .bytesOut = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LineCallCounts before = terminal.callCounts();
        EXPECT_EQ(c.call(), ByteOutcome::Moved);
        const LineCallCounts after = terminal.callCounts();
        EXPECT_EQ(after.reads - before.reads, c.cost.reads);
        EXPECT_EQ(after.writes - before.writes, c.cost.writes);
        EXPECT_EQ(after.polls - before.polls, c.cost.polls);
        EXPECT_EQ(after.controls - before.controls, 0u);
        EXPECT_EQ(after.bytesIn - before.bytesIn, c.cost.bytesIn);
        EXPECT_EQ(after.bytesOut - before.bytesOut, c.cost.bytesOut);
    }
    // The bytes written went out in order, each once.
    EXPECT_EQ(takeFromLine(line, 2), "CE");
}

TEST(TerminalLineCalls, InterruptedCallsAreRetriedAndRefusedOrHungUpOnesEndTheByte) {
    using Answer = ScriptedCalls::Answer;
    struct Case {
        const char* name;
        bool write;
        std::vector<Answer> moves;  // the first read or write calls
        std::vector<Answer> polls;
        ByteOutcome outcome;
        int error;
    } cases[] = {
        {"an interrupted read", false, {{-1, EINTR}}, {}, ByteOutcome::Moved, 0},
        {"an interrupted write", true, {{-1, EINTR}}, {}, ByteOutcome::Moved, 0},
        {"an interrupted wait", false, {{0}}, {{-1, EINTR}}, ByteOutcome::Moved, 0},
        {"a read of a vanished device", false, {{-1, ENODEV}}, {}, ByteOutcome::LineGone, ENODEV},
        {"a write of a hung-up line", true, {{-1, EIO}}, {}, ByteOutcome::LineGone, EIO},
        {"a read refused", false, {{-1, EBADF}}, {}, ByteOutcome::Failed, EBADF},
        {"a hung-up line that reads nothing",
         false,
         {{0}, {0}},
         {{1, 0, POLLHUP}},
         ByteOutcome::LineGone,
         EIO},
        {"a wait that fails", true, {{-1, EAGAIN}}, {{-1, ENOMEM}}, ByteOutcome::Failed, ENOMEM},
        {"a wait with an error only", false, {{0}}, {{1, 0, POLLERR}}, ByteOutcome::Failed, EIO},
        {"a wait that times out", false, {{0}}, {{0}}, ByteOutcome::TimedOut, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller::PseudoTerminal line;
        ASSERT_TRUE(line.open());
        ScriptedCalls calls;
        TerminalLine terminal(calls);
        ASSERT_EQ(terminal.open(line.slavePath()), 0);
        // A byte is there for the read that reaches the real line.
        putOnLine(line, "F");
        ASSERT_TRUE(waitingOnLine(line, 1));
        (c.write ? calls.writes : calls.reads).assign(c.moves.begin(), c.moves.end());
        calls.polls.assign(c.polls.begin(), c.polls.end());

        std::uint8_t byte = 0;
        const Deadline deadline = Deadline::after(milliseconds(2000));
        const ByteResult result =
            c.write ? terminal.writeByte('G', deadline) : terminal.readByte(byte, deadline);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.errorNumber, c.error);
        if (c.outcome == ByteOutcome::Moved && !c.write) {
            EXPECT_EQ(byte, 'F');
        }
        // Every scripted answer was asked for: nothing was skipped, and no refusal was retried.
        EXPECT_TRUE(calls.reads.empty() && calls.writes.empty() && calls.polls.empty());
    }
}

TEST(TerminalLineCalls, ALineThatSaysReadyButGivesNothingTimesOutAtItsDeadline) {
    controller::PseudoTerminal line;
    ASSERT_TRUE(line.open());
    ScriptedCalls calls;
    TerminalLine terminal(calls);
    ASSERT_EQ(terminal.open(line.slavePath()), 0);
    // Another thread's purge takes each byte between the wait and the read, again and again.
    calls.reads.push_back({0});
    calls.polls.push_back({1, 0, POLLIN});
    calls.keepLast = true;
    std::uint8_t byte = 0;
    const auto start = std::chrono::steady_clock::now();
    const Deadline deadline = Deadline::after(milliseconds(30));
    EXPECT_EQ(terminal.readByte(byte, deadline).outcome, ByteOutcome::TimedOut);
    EXPECT_TRUE(deadline.passed());
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
    EXPECT_GT(terminal.callCounts().polls, 1u);
}
