// A terminal held open by a plain program, without the lock, is refused with its name; the
// controller's end of a pseudo terminal, which holds the slave on purpose, is not a rival.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/serial_devices.h"
#include "platform/serial_port.h"
#include "tools/controller/pseudo_terminal.h"

namespace {

// A second process that runs `hold` and reports one line (at most 255 bytes) to the test; killed
// when the test is done.
class Holder {
public:
    template <typename Hold>
    explicit Holder(Hold hold) {
        int report[2];
        if (::pipe(report) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(report[0]);
            const std::string line = hold();
            (void)!::write(report[1], line.data(), line.size());
            ::close(report[1]);
            for (;;) {
                ::pause();
            }
        }
        ::close(report[1]);
        pollfd p{report[0], POLLIN, 0};
        char text[256];
        if (m_pid > 0 && ::poll(&p, 1, 20000) == 1) {
            const ssize_t got = ::read(report[0], text, sizeof text);
            m_report.assign(text, got > 0 ? static_cast<std::size_t>(got) : 0);
        }
        ::close(report[0]);
    }
    ~Holder() { kill(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    pid_t pid() const { return m_pid; }
    const std::string& report() const { return m_report; }
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::string m_report;
};

}  // namespace

TEST(DeviceHolders, APlainProgramHoldingTheLineIsRefusedByName) {
    controller::PseudoTerminal line;
    ASSERT_TRUE(line.open());
    Holder plain([&] {
        // Only the slave, as a terminal program has it: not the controller's master.
        line.closeMaster();
        ::prctl(PR_SET_NAME, "plain-holder");
        return ::open(line.slavePath().c_str(), O_RDWR | O_NOCTTY) >= 0 ? std::string("held")
                                                                        : std::string("failed");
    });
    ASSERT_EQ(plain.report(), "held");

    SerialPort port;
    EXPECT_FALSE(port.open(line.slavePath()));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.lastError().errorNumber, EBUSY);
    EXPECT_EQ(port.lastError().subject, line.slavePath());
    EXPECT_EQ(failureExplanation(port.lastError()), "held by another program: plain-holder (pid " +
                                                        std::to_string(plain.pid()) +
                                                        "); end it, or let it close the port");

    // Once it has let go, the line is there for the transfer.
    plain.kill();
    EXPECT_TRUE(port.open(line.slavePath())) << port.lastError().describe();
}

TEST(DeviceHolders, TheControllersOwnHeldSlaveIsNoRival) {
    // The controller in a process of its own, holding its master and its slave, as quilan-sim
    // does.
    Holder controllerSide([] {
        static controller::PseudoTerminal line;
        return line.open() ? line.slavePath() : std::string();
    });
    ASSERT_FALSE(controllerSide.report().empty());
    const auto refusal = [&] {
        SerialPort port;
        const bool opened = port.open(controllerSide.report());
        return opened ? std::string() : port.lastError().describe();
    }();
    EXPECT_EQ(refusal, "");

    // This process's own hold of a line (the tests' controller) counts neither.
    controller::PseudoTerminal own;
    ASSERT_TRUE(own.open());
    SerialPort port;
    EXPECT_TRUE(port.open(own.slavePath())) << port.lastError().describe();
}
