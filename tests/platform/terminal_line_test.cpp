// The terminal line's own calls, through its seam: the low-latency request made of the driver on
// open (a pseudo terminal has no such driver, so a stand-in answers as a serial driver would).

#include <gtest/gtest.h>

#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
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
