// Stop signals and the program file of a reception, with the real quilan-cli over pseudo
// terminals: SIGINT, SIGTERM and SIGHUP each stop a transfer the way Stop does, early or late, and
// a reception replaces its file only when it arrived whole.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/serial_port.h"
#include "tests/support/child_process.h"
#include "tests/support/test_environment.h"
#include "tests/support/transcript.h"
#include "tests/support/wait_for.h"
#include "tools/controller/controller_line.h"
#include "tools/controller/pseudo_terminal.h"
#include "transfer/line_bytes.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The build has to define QUILAN_CLI as the path of the command line that these tests start.
const std::string kCli = QUILAN_CLI;

// Whether the process catches every stop signal: from then on a signal is held for its transfer,
// however early it comes.
bool catchesStopSignals(pid_t pid) {
    // If the process has already gone, the file does not open, the loop never runs and the answer
    // is false, so a caller that polls goes on until its own time limit.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            // The field is a hexadecimal mask in which signal n owns bit n-1. SIGHUP (1), SIGINT
            // (2) and SIGTERM (15) give 0x1, 0x2 and 0x4000, so all of 0x4003 must be set; one
            // missing handler makes the answer false.
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            const auto bit = [](int number) { return 1ULL << (number - 1); };
            const unsigned long long wanted = bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP);
            return (mask & wanted) == wanted;
        }
    }
    return false;
}

// The length is compared first because the unsigned subtraction would wrap around for a text
// shorter than the ending.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

class CliStopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The terminal has to be open before its slave path is mapped as COM1. A failure here is
        // fatal, so the test body is then skipped.
        ASSERT_TRUE(line.open());
        env.mapPort(1, line.slavePath());
    }

    std::string file(const std::string& name) const { return env.folder() + "files/" + name; }

    // The stopped command's report: its own words and status, never a completion.
    static void expectStopped(const ChildResult& result, int signalNumber) {
        // The command must catch the signal and exit by itself with the shell's convention: 129
        // for SIGHUP, 130 for SIGINT, 143 for SIGTERM. Death by the signal itself would show in
        // endedBySignal instead.
        EXPECT_EQ(result.endedBySignal, 0) << "the signal killed the command line";
        EXPECT_EQ(result.exitStatus, 128 + signalNumber) << result.err;
        EXPECT_NE(result.err.find("传输已停止!"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("完毕"), std::string::npos) << result.err;
        // sigabbrev_np gives the name without its prefix, such as INT, so the check accepts both
        // INT and SIGINT in the message.
        EXPECT_NE(result.err.find(sigabbrev_np(signalNumber)), std::string::npos) << result.err;
    }

    // The port is free the moment the command line has gone.
    void expectPortFree() {
        // Call this only after wait() has returned, since the child may hold the line until then.
        SerialPort port;
        EXPECT_TRUE(port.open(line.slavePath())) << port.lastError().describe();
    }

    TestEnvironment env;
    controller::PseudoTerminal line;
};

// Each signal gets a fresh child on the same pseudo terminal, so what one round leaves unread
// would turn up in the next.
TEST_F(CliStopTest, SignalBeforeTheSendStartsStillEndsItWithBs) {
    writeFile(file("part.nc"), "G01X10");
    for (int signalNumber : kStopSignals) {
        SCOPED_TRACE(sigabbrev_np(signalNumber));
        // The controller never answers: the signal comes while the worker is still starting.
        ChildProcess cli({kCli, "send", file("part.nc")});
        // A signal sent before the handlers are in place would take its default action and kill
        // the child, which expectStopped counts as a failure.
        ASSERT_TRUE(waitFor([&] { return catchesStopSignals(cli.pid()); }, 10s));
        cli.signal(signalNumber);
        const auto result = cli.wait(30s);
        expectStopped(result, signalNumber);
        const std::string sent = transcript(controller::drain(line.master(), 300ms));
        // Only the ending is fixed: other bytes may come before the run of BS marks, as long as no
        // program data is among them.
        EXPECT_TRUE(endsWith(sent, runOf("BS", kMarkRepeat))) << sent;
        EXPECT_EQ(sent.find("G01"), std::string::npos) << "data went out after the stop: " << sent;
        expectPortFree();
    }
}

TEST_F(CliStopTest, SignalDuringTheSendEndsItWithBsAfterTheDataSoFar) {
    std::string program;
    // The piece is 14 bytes long, so the loop stops after 286 of them at 4004 bytes, far beyond
    // the point where the signal is sent.
    while (program.size() < 4000) {
        program += "G01X10.5Y3F300";
    }
    writeFile(file("part.nc"), program);
    for (int signalNumber : kStopSignals) {
        SCOPED_TRACE(sigabbrev_np(signalNumber));
        ChildProcess cli({kCli, "send", file("part.nc")});
        int dataBytes = 0;
        controller::AcceptOptions options;
        options.onByte = [&](std::uint8_t byte) {
            // The marks are not counted, and the counter equals 100 just once, so the child gets a
            // single signal however many bytes follow.
            if (byte != SOH && byte != STX && byte != BS && ++dataBytes == 100) {
                cli.signal(signalNumber);
            }
        };
        const auto accepted = controller::acceptTransmission(line.master(), options);
        const auto result = cli.wait(30s);
        expectStopped(result, signalNumber);
        EXPECT_TRUE(accepted.ended) << "no BS ended the send";
        EXPECT_GE(accepted.data.size(), 100u);
        EXPECT_LT(accepted.data.size(), program.size());
        // What reached the controller must be an unaltered beginning of the program, from 100
        // bytes up to less than the whole 4004.
        EXPECT_EQ(accepted.data, program.substr(0, accepted.data.size()));
        const std::string rest = transcript(controller::drain(line.master(), 300ms));
        // The acceptance may return before the last repeated BS has been read, so the drained rest
        // is joined to its log before the run is checked. The space is added only when there is a
        // rest; a trailing one would break the comparison.
        EXPECT_TRUE(endsWith(transcript(accepted.log) + (rest.empty() ? "" : " " + rest),
                             runOf("BS", kMarkRepeat)));
        expectPortFree();
    }
}

TEST_F(CliStopTest, StoppedReceptionLeavesTheFileAndKeepsWhatArrived) {
    struct Case {
        const char* name;
        int signalNumber;
        std::string arrives;  // what the controller sends before the signal; empty: nothing
    } cases[] = {
        {"SIGINT before the start", SIGINT, ""},
        {"SIGTERM before the start", SIGTERM, ""},
        {"SIGHUP during the data", SIGHUP, "N10G01X5"},
        {"SIGINT during the data", SIGINT, "N20G02Y7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file("O1000.nc"), "the good program\r\n");
        // A partial file left by the case before could otherwise pass for this one's. Removing a
        // file that does not exist is no error.
        fs::remove(file("O1000.nc.partial"));
        ChildProcess cli({kCli, "receive", file("O1000.nc")});
        if (c.arrives.empty()) {
            ASSERT_TRUE(waitFor([&] { return catchesStopSignals(cli.pid()); }, 10s));
        } else {
            // Started, one block confirmed: the data is in the reception when the signal comes.
            std::uint8_t byte = 0;
            // The receiving side speaks first: its ACK says that it is ready, and only then does
            // the test send SOH and the block.
            ASSERT_TRUE(controller::readByte(line.master(), byte, 10s));
            ASSERT_EQ(byte, ACK);
            ASSERT_TRUE(controller::writeBytes(line.master(), std::string(1, SOH)));
            ASSERT_TRUE(controller::writeBytes(line.master(), c.arrives + std::string(1, STX)));
            // Other bytes are skipped until the BEL that confirms the block. A signal sent earlier
            // could overtake data still on its way and leave the partial file shorter than
            // expected.
            ASSERT_TRUE(waitFor(
                [&] { return controller::readByte(line.master(), byte, 100ms) && byte == BEL; },
                10s));
        }
        cli.signal(c.signalNumber);
        const auto result = cli.wait(30s);
        expectStopped(result, c.signalNumber);
        EXPECT_EQ(readFile(file("O1000.nc")), "the good program\r\n");
        // Only the data is kept: for N10G01X5 the file holds those eight characters, without the
        // SOH and STX around them.
        EXPECT_EQ(readFile(file("O1000.nc.partial")), c.arrives);
        EXPECT_NE(result.err.find("O1000.nc.partial"), std::string::npos) << result.err;
        // Bytes left by the stopped reception would otherwise be read as the first answer of the
        // next case, where an ACK is required.
        controller::drain(line.master(), 200ms);
        expectPortFree();
    }
}

TEST_F(CliStopTest, WholeReceptionReplacesTheFileAndLeavesNoPartial) {
    writeFile(file("O1000.nc"), "the old program\r\n");
    // The controller runs on its own thread because runChild blocks until the command ends, and
    // the command needs its partner on the line to get there.
    auto controllerSide = std::async(std::launch::async, [&] {
        return controller::offerTransmission(line.master(), "O1000\nG01X10\nM30\n", {});
    });
    const auto result = runChild({kCli, "receive", file("O1000.nc")}, 60s);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(controllerSide.get().completed);
    // The controller sends bare LF line ends, and the file on disk has CR LF.
    EXPECT_EQ(readFile(file("O1000.nc")), "O1000\r\nG01X10\r\nM30\r\n");
    EXPECT_FALSE(fs::exists(file("O1000.nc.partial")));
}

TEST_F(CliStopTest, ReceptionThroughALinkReplacesWhatTheLinkPointsTo) {
    fs::create_directories(file("kept"));
    writeFile(file("kept/O2000.nc"), "old");
    fs::create_symlink(file("kept/O2000.nc"), file("current.nc"));
    auto controllerSide = std::async(std::launch::async, [&] {
        return controller::offerTransmission(line.master(), "O2000", {});
    });
    const auto result = runChild({kCli, "receive", file("current.nc")}, 60s);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(controllerSide.get().completed);
    // Renaming the finished file over the link's own path would turn the link into a plain file,
    // so both the link and its target are checked.
    EXPECT_TRUE(fs::is_symlink(file("current.nc")));
    EXPECT_EQ(readFile(file("kept/O2000.nc")), "O2000");
}

TEST_F(CliStopTest, AClosedPipeOnStandardErrorDoesNotFailTheSend) {
    writeFile(file("part.nc"), "G01X10");
    auto controllerSide = std::async(
        std::launch::async, [&] { return controller::acceptTransmission(line.master(), {}); });
    // The reader of standard error is gone before the first message: every write there fails.
    const auto result = runChild(
        {"/bin/bash", "-c", "\"$0\" send \"$1\" 2>&1 >/dev/null | true; exit \"${PIPESTATUS[0]}\"",
         kCli, file("part.nc")},
        60s);
    // The shell exits with PIPESTATUS[0], the status of the send and not of `true`. The order of
    // the redirections matters: standard error goes to the pipe first, then standard output to
    // /dev/null. Death by SIGPIPE would show here as 141.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const auto accepted = controllerSide.get();
    EXPECT_TRUE(accepted.ended);
    EXPECT_EQ(accepted.data, "G01X10");
}
