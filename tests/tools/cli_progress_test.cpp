// The command line's progress: its text, how often it is drawn, and what a terminal and a pipe
// get from a real send.

#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "tests/support/child_process.h"
#include "tests/support/test_environment.h"
#include "tools/cli/progress_line.h"
#include "tools/controller/controller_line.h"
#include "tools/controller/pseudo_terminal.h"

using namespace std::chrono_literals;

namespace {

const std::string kCli = QUILAN_CLI;
using Clock = ProgressLine::Clock;

// What a progress line wrote into a memory file.
class Captured {
public:
    Captured() : m_file(::open_memstream(&m_data, &m_size)) {}
    // The stream may write to the buffer until it is closed, so closing comes first. The buffer
    // that open_memstream allocates belongs to the caller, hence the free.
    ~Captured() {
        std::fclose(m_file);
        std::free(m_data);
    }
    std::FILE* file() { return m_file; }
    // The pointer and the size are current only after a flush. The copy stays valid when later
    // writes move the buffer.
    std::string text() {
        std::fflush(m_file);
        return std::string(m_data, m_size);
    }

private:
    // m_data and m_size must stay declared before m_file. Members are initialised in declaration
    // order, so the null and the zero are in place before open_memstream gets their addresses and
    // cannot overwrite what it stores there.
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};

}  // namespace

TEST(ProgressLineText, BytesPercentRateAndTimeLeft) {
    // The time left is the remaining bytes over the average rate: 96960 - 960 = 96000 bytes at 960
    // B/s is 100 s, shown as 1:40. Without a total there is neither percent nor time left, and
    // with no time elapsed the rate is 0 and the time left is omitted.
    struct Case {
        std::int64_t bytes;
        std::optional<std::int64_t> total;
        Clock::duration elapsed;
        const char* shown;
    } cases[] = {
        {700, 1400, 7s, "700 bytes  50.0 %  100 B/s  0:07 left"},
        {500, std::nullopt, 5s, "500 bytes  100 B/s"},
        {0, 1400, 0s, "0 bytes  0.0 %  0 B/s"},
        {960, 96960, 1s, "960 bytes  1.0 %  960 B/s  1:40 left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressLine::text(c.bytes, c.total, c.elapsed), c.shown);
    }
}

TEST(ProgressLineText, InPlaceAtMostTenTimesASecondAndEndedOnce) {
    Captured out;
    ProgressLine line(ProgressLine::Mode::InPlace, out.file());
    // The clock is read once and the later moments are computed from it, so the test needs no
    // sleeping and the rates come out exact.
    const auto t0 = Clock::now();
    line.start(1000, t0);
    // 100 bytes in 100 ms is 1000 B/s. The remaining 900 bytes need 0.9 s, which is rounded to
    // 0:01.
    line.update(100, t0 + 100ms);
    line.update(150, t0 + 150ms);  // too soon after the last: not drawn
    // This is 100 ms after the last drawn update but only 50 ms after the skipped one, so the
    // interval must count from the last drawing. 300 bytes in 200 ms is 1500 B/s, and the
    // remaining 0.47 s rounds to 0:00.
    line.update(300, t0 + 200ms);
    line.finish(t0 + 250ms);  // nothing new since the last: only the line end
    EXPECT_EQ(out.text(),
              "\r100 bytes  10.0 %  1000 B/s  0:01 left\033[K"
              "\r300 bytes  30.0 %  1500 B/s  0:00 left\033[K\n");
}

TEST(ProgressLineText, StepsEveryTenPercentOnAPipe) {
    Captured out;
    ProgressLine line(ProgressLine::Mode::Steps, out.file());
    const auto t0 = Clock::now();
    line.start(1000, t0);
    // A line appears when the count enters a new tenth: 0 opens the first, 50 and 99 stay in it,
    // 100 enters the next and 120 stays there. 950 skips several tenths and still gives a single
    // line.
    for (int bytes : {0, 50, 99, 100, 120, 950, 1000}) {
        line.update(bytes, t0 + 1s);
    }
    // Each step has already ended its own line, so finishing adds nothing here, unlike in place.
    line.finish(t0 + 1s);
    EXPECT_EQ(out.text(),
              "0 bytes  0.0 %  0 B/s\n"
              "100 bytes  10.0 %  100 B/s  0:09 left\n"
              "950 bytes  95.0 %  950 B/s  0:00 left\n"
              "1000 bytes  100.0 %  1000 B/s  0:00 left\n");
}

class CliProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(line.open());
        env.mapPort(1, line.slavePath());
        // The lines end in a bare LF, so nothing is dropped on the way out and the size of the
        // file, 24890 bytes, is also the final count in the progress text.
        for (int n = 0; n < 2000; ++n) {
            program += "N" + std::to_string(n) + " G01 X1\n";
        }
        writeFile(env.folder() + "files/part.nc", program);
    }

    // The controller has to answer while the test thread runs the command line. std::launch::async
    // forces a thread of its own; a deferred call would not start before get(), and the send would
    // have no peer.
    std::future<controller::AcceptResult> accepting() {
        return std::async(std::launch::async,
                          [this] { return controller::acceptTransmission(line.master(), {}); });
    }

    TestEnvironment env;
    controller::PseudoTerminal line;
    std::string program;
};

TEST_F(CliProgressTest, OnATerminalOneLineUpdatedInPlace) {
    controller::PseudoTerminal terminal;
    ASSERT_TRUE(terminal.open());
    auto side = accepting();
    ChildProcess cli({kCli, "send", env.folder() + "files/part.nc"}, terminal.slavePath());
    std::string shown;
    std::uint8_t byte;
    // Reading ends at the completion text, or when no byte arrives for 30 s, so a child that
    // stalls fails the checks below and does not hang the test.
    while (shown.find("发送完毕!\n") == std::string::npos &&
           controller::readByte(terminal.master(), byte, 30s)) {
        shown += static_cast<char>(byte);
    }
    EXPECT_EQ(cli.wait(30s).exitStatus, 0);
    EXPECT_TRUE(side.get().ended);
    // Each update begins with a carriage return, so the last one in the output marks the final
    // update. Its rate and time left depend on the machine and are not compared.
    const std::string last = "\r" + std::to_string(program.size()) + " bytes  100.0 %  ";
    const auto final = shown.rfind('\r');
    ASSERT_NE(final, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(final, last.size()), last) << shown.substr(final);
    // The line end is the fourth character of the sequence sought, hence the 3. The first line end
    // in the whole output must be the one that follows an erase, so no update before it may have
    // moved to a new line.
    EXPECT_EQ(shown.find('\n'), shown.find("\033[K\n") + 3) << "a progress line ended early";
    EXPECT_EQ(shown.find("(  "), std::string::npos) << "the dialog's progress text came out";
}

// Standard error is a pipe here. Without --progress it carries the completion text and nothing
// else, which the exact comparison below checks.
TEST_F(CliProgressTest, OnAPipeOnlyOnRequestAndByTenths) {
    auto side = accepting();
    const auto quiet = runChild({kCli, "send", env.folder() + "files/part.nc"}, 60s);
    EXPECT_TRUE(side.get().ended);
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.err, "发送完毕!\n");
    // Takes whatever the first send left on the line, so that the second acceptance does not begin
    // with old bytes.
    controller::drain(line.master(), 200ms);

    side = accepting();
    const auto steps = runChild({kCli, "--progress", "send", env.folder() + "files/part.nc"}, 60s);
    EXPECT_TRUE(side.get().ended);
    EXPECT_EQ(steps.exitStatus, 0);
    // A carriage return would mean that the in-place form was used on a pipe.
    EXPECT_EQ(steps.err.find('\r'), std::string::npos);
    const int lines = static_cast<int>(std::count(steps.err.begin(), steps.err.end(), '\n'));
    EXPECT_GE(lines, 2) << steps.err;
    EXPECT_LE(lines, 12) << steps.err;  // at most eleven tenths and the completion
    EXPECT_NE(steps.err.find(std::to_string(program.size()) + " bytes  100.0 %"), std::string::npos)
        << steps.err;
    EXPECT_TRUE(steps.err.ends_with("\n发送完毕!\n")) << steps.err;
}
