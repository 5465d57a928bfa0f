// quilan-cli selftest against an echo on the other end of a pseudo terminal, as a loopback plug
// echoes: every rate passes, and a corrupting echo is reported at its first wrong byte.

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait_for.h"
#include "tools/controller/pseudo_terminal.h"

using namespace std::chrono_literals;

namespace {

const std::string kCli = QUILAN_CLI;

// Echoes every byte back, `change` applied, until it is destroyed.
class EchoPeer {
public:
    // The thread gets its own copy of `change` and starts before the constructor returns. It
    // answers byte by byte, in order, and ends early if a write fails.
    EchoPeer(int master, std::function<std::uint8_t(std::uint8_t)> change)
        : m_thread([this, master, change] {
              while (!m_stop) {
                  pollfd fd{master, POLLIN, 0};
                  // The timeout of 50 ms lets the loop look at m_stop even when the line is
                  // silent. A blocking read would keep the destructor waiting in join().
                  if (::poll(&fd, 1, 50) == 1 && (fd.revents & POLLIN)) {
                      std::uint8_t byte;
                      if (::read(master, &byte, 1) == 1) {
                          const std::uint8_t back = change(byte);
                          if (::write(master, &back, 1) != 1) {
                              return;
                          }
                      }
                  }
              }
          }) {}
    // The flag must be set before joining, or the thread would not end.
    ~EchoPeer() {
        m_stop = true;
        m_thread.join();
    }

private:
    // Must stay declared before m_thread: the thread starts during initialisation and reads this
    // flag at once.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The search goes on one character after each find, so overlapping occurrences count as well: "aa"
// is found twice in "aaa".
int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

TEST(CliSelftest, EveryRatePassesAgainstAFaithfulEcho) {
    TestEnvironment env;
    controller::PseudoTerminal line;
    ASSERT_TRUE(line.open());
    env.mapPort(1, line.slavePath());
    // Declared after `line` and so destroyed before it: the thread is joined while the pseudo
    // terminal still exists.
    EchoPeer echo(line.master(), [](std::uint8_t byte) { return byte; });
    const auto result = runChild({kCli, "selftest"}, 120s);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    // One result for each of the seven rates, each with all 256 bytes back unchanged.
    EXPECT_EQ(countOf(result.out, "256/256 intact"), 7) << result.out;
    // The rate is right-aligned in seven columns. The three samples have four, five and six
    // digits, so a change of the padding shows.
    for (const char* rate : {"   7200  ", "  14400  ", " 115200  "}) {
        EXPECT_NE(result.out.find(rate), std::string::npos) << rate;
    }
    EXPECT_EQ(countOf(result.out, " ms  worst "), 7) << result.out;
    EXPECT_EQ(countOf(result.out, "  median "), 7) << result.out;
    EXPECT_NE(result.out.find("selftest passed"), std::string::npos);
}

TEST(CliSelftest, CorruptingEchoIsReportedAtItsFirstWrongByte) {
    TestEnvironment env;
    controller::PseudoTerminal line;
    ASSERT_TRUE(line.open());
    env.mapPort(1, line.slavePath());
    EchoPeer echo(line.master(),
                  [](std::uint8_t byte) { return byte == 0x5A ? std::uint8_t{0x5B} : byte; });
    const auto result = runChild({kCli, "selftest"}, 120s);
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    // Each byte value occurs once in the 256 bytes sent, so changing a single value costs exactly
    // one byte at each rate.
    EXPECT_EQ(countOf(result.out, "255/256 intact"), 7) << result.out;
    // 0x5A is 90 in decimal and stands at place 90 of the pattern. The echo changes it at all
    // seven rates, so the same report must appear seven times.
    EXPECT_EQ(countOf(result.out, "first wrong byte: #90 sent 0x5A got 0x5B"), 7) << result.out;
    EXPECT_NE(result.out.find("selftest failed at 7 of 7 rates"), std::string::npos);
}

// The simulated controller as the loopback plug, faithful and with one byte of the first rate's
// pattern turned over: the self-test finds the plug good, then names the byte.
TEST(CliSelftest, AgainstTheSimulatedPlug) {
    struct Case {
        const char* name;
        std::vector<std::string> plug;
        int status;
        std::string says;
    } cases[] = {
        {"faithful", {"--echo"}, 0, "selftest passed"},
        {"one byte turned over",
         {"--echo", "--echo-corrupt", "91"},
         1,
         "first wrong byte: #90 sent 0x5A got 0xA5"},
    };
    // Each case has its own environment and its own simulator. In the second case the bits of one
    // byte are inverted, 0x5A (0101 1010) becoming 0xA5 (1010 0101), and one such byte is enough
    // for status 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        const std::string link = env.folder() + "plug";
        std::vector<std::string> sim{QUILAN_SIM, "--pty", link, "--timeout", "60"};
        sim.insert(sim.end(), c.plug.begin(), c.plug.end());
        ChildProcess plug(sim);
        // Until the link exists the simulator has no line to offer, and the self-test would fail
        // at opening the port.
        ASSERT_TRUE(waitFor([&] { return std::filesystem::is_symlink(link); }));
        env.mapPort(1, link);
        const auto result = runChild({kCli, "selftest"}, 120s);
        EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
        EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
        // The plug would otherwise go on echoing until its own limit. It is stopped and waited for
        // in each round, so none is left running beside the next.
        plug.signal(SIGTERM);
        plug.wait(10s);
    }
}
