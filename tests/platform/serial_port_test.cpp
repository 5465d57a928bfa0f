/*
 * Runs SerialPort against real devices: a pseudo terminal plays the serial line, /dev/null a
 * device that is no terminal, and a forked process a rival owner of the port. The sharing test
 * lets that process take the port first, then kills it and opens the port again. The failure table
 * makes one call per fresh port and compares the recorded error with the expected errno. The line
 * tests go through openLikeTheProgram, so their byte calls run under the 201 ms limit that
 * kTimeout repeats, and they tell apart three results: 1 for a byte moved, 0 for a time-out and -1
 * for a line that is gone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <functional>

#include "platform/serial_port.h"
#include "tools/controller/pseudo_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The program's own time-outs: a one-byte read or write takes at most 201 ms.
constexpr auto kTimeout = milliseconds(201);
// Room for a loaded machine; a call that spun or hung would still stand out.
constexpr auto kLate = milliseconds(2000);

// Reads the control block first and changes only the speed, so the other fields go back as the
// port reported them. Any failing step gives false, and the port may then be open but not
// configured.
bool openLikeTheProgram(SerialPort& port, const std::string& device) {
    DeviceControlBlock block;
    if (!port.open(device) || !port.getControlBlock(block)) {
        return false;
    }
    block.BaudRate = 9600;
    CommTimeouts timeouts;
    // The limit is the multiplier times the byte count plus the constant: 1 * 1 + 200 = 201 ms for
    // one byte, which must stay equal to kTimeout.
    timeouts.ReadTotalTimeoutMultiplier = 1;
    timeouts.ReadTotalTimeoutConstant = 200;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 200;
    return port.setControlBlock(block) && port.setTimeouts(timeouts);
}

// A second process holding the port through its own SerialPort; killed when the test is done.
class Holder {
public:
    // The child reports over a pipe whether its open succeeded, and the constructor returns only
    // after that report, the child's death or 20 seconds. So once holding() is true the port is
    // already taken. If the pipe or the fork fails, holding() stays false and there is no process
    // to kill.
    explicit Holder(const std::string& device) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            SerialPort port;
            const char opened = port.open(device) ? 'Y' : 'N';
            (void)!::write(ready[1], &opened, 1);
            // The child must not leave this loop: it would return into a copy of the test run, and
            // its SerialPort would be destroyed. pause() returns after a handled signal, hence the
            // loop.
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char opened = 'N';
        // With the parent's write end closed, a child that dies early ends the wait at once: poll
        // reports the hang-up, read gives 0 bytes, and the holder counts as not holding.
        if (m_pid > 0 && ::poll(&p, 1, 20000) == 1 && ::read(ready[0], &opened, 1) == 1) {
            m_holding = opened == 'Y';
        }
        ::close(ready[0]);
    }
    ~Holder() { kill(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool holding() const { return m_holding; }
    // SIGKILL: the holder gets no chance to tidy up. Returns once its descriptors are closed.
    void kill() {
        // The guard matters because ::kill with -1 signals every process the user may signal.
        // Resetting m_pid afterwards makes the destructor's second call harmless.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    // Records the child's answer at construction; kill() does not reset it.
    bool m_holding = false;
};

// Gives the terminal's exclusive mark, 0 when it is not set, or a negative errno. A marked
// terminal refuses an unprivileged open with EBUSY, so a mark shows up as -EBUSY there and as a
// nonzero mark for a privileged user; neither equals 0.
int exclusiveMark(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -errno;
    }
    int mark = -1;
    if (::ioctl(fd, TIOCGEXCL, &mark) != 0) {
        // Taken before the close, which may overwrite errno.
        mark = -errno;
    }
    ::close(fd);
    return mark;
}

bool isHangUpError(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

}  // namespace

TEST(SerialPortSharing, AHolderRefusesOthersAndAKilledHolderLeavesThePortUsable) {
    controller::PseudoTerminal line;
    ASSERT_TRUE(line.open());
    Holder holder(line.slavePath());
    ASSERT_TRUE(holder.holding());

    SerialPort port;
    EXPECT_FALSE(port.open(line.slavePath()));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.lastError().errorNumber, EBUSY);
    EXPECT_EQ(port.lastError().subject, line.slavePath());

    // The other side of the line stays open throughout, as a controller's does.
    holder.kill();
    // Checked before the port opens again, so the 0 describes what the killed holder left behind
    // and not this port's own hold.
    EXPECT_EQ(exclusiveMark(line.slavePath()), 0);
    EXPECT_TRUE(port.open(line.slavePath()));
    EXPECT_FALSE(port.lastError().failed());
}

TEST(SerialPortFailures, EveryFailingCallKeepsItsReason) {
    struct Case {
        const char* name;
        std::string device;  // empty: no open at all
        std::function<bool(SerialPort&)> call;
        int error;
    } cases[] = {
        {"missing device", "/nonexistent/ttyUSB9",
         [](SerialPort& p) { return p.open("/nonexistent/ttyUSB9"); }, ENOENT},
        {"block of a device that is not a terminal", "/dev/null",
         [](SerialPort& p) {
             DeviceControlBlock block;
             return p.getControlBlock(block);
         },
         ENOTTY},
        {"settings of a device that is not a terminal", "/dev/null",
         [](SerialPort& p) { return p.setControlBlock(DeviceControlBlock{}); }, ENOTTY},
        {"block with no port", "",
         [](SerialPort& p) {
             DeviceControlBlock block;
             return p.getControlBlock(block);
         },
         EBADF},
        {"settings with no port", "",
         [](SerialPort& p) { return p.setControlBlock(DeviceControlBlock{}); }, EBADF},
        {"purge with no port", "",
         [](SerialPort& p) { return p.purge(PURGE_RXCLEAR | PURGE_TXCLEAR); }, EBADF},
        {"time-outs with no port", "", [](SerialPort& p) { return p.setTimeouts(CommTimeouts{}); },
         EBADF},
        {"buffer sizes with no port", "",
         [](SerialPort& p) { return p.setBufferSizes(1024, 1024); }, EBADF},
        {"event mask with no port", "", [](SerialPort& p) { return p.setEventMask(EV_RXCHAR); },
         EBADF},
        {"read with no port", "",
         [](SerialPort& p) {
             std::uint8_t byte = 0;
             return p.readByte(byte) != 0;
         },
         EBADF},
        {"write with no port", "", [](SerialPort& p) { return p.writeByte(0x41) != 0; }, EBADF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPort port;
        // Only the /dev/null cases need an open beforehand. The missing device is opened by the
        // call under test, and an empty device means the call meets a port that was never opened.
        if (c.device == "/dev/null") {
            ASSERT_TRUE(port.open(c.device));
        }
        // No error is recorded yet, so the one found after the call comes from that call.
        EXPECT_FALSE(port.lastError().failed());
        const auto start = Clock::now();
        EXPECT_FALSE(c.call(port));
        // These failures must come back at once instead of waiting out a byte's time-out.
        EXPECT_LT(Clock::now() - start, kTimeout);
        EXPECT_EQ(port.lastError().errorNumber, c.error);
        if (!c.device.empty()) {
            EXPECT_EQ(port.lastError().subject, c.device);
        }
        EXPECT_FALSE(port.lineGone());
    }
}

TEST(SerialPortLine, APresentLineMovesBytesAndASilentOneGivesNothingAfterTheTimeout) {
    controller::PseudoTerminal line;
    ASSERT_TRUE(line.open());
    SerialPort port;
    ASSERT_TRUE(openLikeTheProgram(port, line.slavePath()));

    ASSERT_EQ(port.writeByte(0x41), 1);
    char got = 0;
    pollfd p{line.master(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    ASSERT_EQ(::read(line.master(), &got, 1), 1);
    EXPECT_EQ(got, 0x41);
    ASSERT_EQ(::write(line.master(), "\x06", 1), 1);
    std::uint8_t byte = 0;
    EXPECT_EQ(port.readByte(byte), 1);
    EXPECT_EQ(byte, 0x06);

    struct Case {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"nothing arrives", [&] { return port.readByte(byte); }},
        {"output held",
         [&] {
             // Held output leaves the written byte no room, so the write runs into its time-out.
             // The hold is lifted before the result is checked.
             line.holdOutput(true);
             const int written = port.writeByte(0x42);
             line.holdOutput(false);
             return written;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        EXPECT_EQ(c.call(), 0);
        const auto took = Clock::now() - start;
        // The 1 ms of slack puts the lower bound at 200 ms; a call that gave up early would fall
        // below it.
        EXPECT_GE(took, kTimeout - milliseconds(1));
        EXPECT_LT(took, kLate);
        EXPECT_FALSE(port.lineGone());
        EXPECT_FALSE(port.lastError().failed());
    }
}

TEST(SerialPortLine, AVanishedLineGivesMinusOneAfterTheTimeoutUntilTheNextOpen) {
    struct Case {
        const char* name;
        std::function<int(SerialPort&)> call;
    } cases[] = {
        {"read",
         [](SerialPort& p) {
             std::uint8_t byte = 0;
             return p.readByte(byte);
         }},
        {"write", [](SerialPort& p) { return p.writeByte(0x41); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller::PseudoTerminal line;
        ASSERT_TRUE(line.open());
        SerialPort port;
        ASSERT_TRUE(openLikeTheProgram(port, line.slavePath()));
        line.closeMaster();
        // The second call shows that the state lasts: it must again take the full time-out and
        // give -1, so a caller that keeps retrying does not spin.
        for (int call = 0; call < 2; ++call) {
            const auto start = Clock::now();
            EXPECT_EQ(c.call(port), -1);
            const auto took = Clock::now() - start;
            EXPECT_GE(took, kTimeout - milliseconds(1));
            EXPECT_LT(took, kLate);
            EXPECT_TRUE(port.lineGone());
            EXPECT_TRUE(isHangUpError(port.lastError().errorNumber)) << port.lastError().describe();
            EXPECT_EQ(port.lastError().subject, line.slavePath());
        }

        controller::PseudoTerminal next;
        ASSERT_TRUE(next.open());
        // The port was not closed in between, so this open must replace the vanished line and
        // clear both the gone state and the old error.
        ASSERT_TRUE(openLikeTheProgram(port, next.slavePath()));
        EXPECT_FALSE(port.lineGone());
        EXPECT_FALSE(port.lastError().failed());
    }
}
