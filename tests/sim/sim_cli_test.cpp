// The real PC side, quilan-cli, against quilan-sim's faults and its paced line: what the PC must
// survive arrives byte for byte, and what it cannot finish keeps what arrived.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/sim/sim_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/transcript.h"

using namespace simtest;
namespace fs = std::filesystem;

namespace {

const std::string kCli = QUILAN_CLI;

// A program as the reception stores it: every LF on the line becomes CR LF in the file.
std::string storedForm(const std::string& line) {
    std::string out;
    for (char c : line) {
        // Only the LF is looked at: "G1\n" becomes "G1\r\n", while a CR that already stands before
        // an LF is kept and followed by a second one.
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

}  // namespace

// A test starts quilan-sim through startSim and then runs quilan-cli against it. The CLI is given
// no port or device on its command line; it reaches the simulator because startSim maps port 1 to
// the link of the simulator's pseudo-terminal.
class SimCliTest : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return env.folder() + "files/" + name; }
    std::unique_ptr<ChildProcess> startSim(std::vector<std::string> args) {
        const std::string link = env.folder() + "sim-line";
        auto sim = startOnPty(link, std::move(args));
        env.mapPort(1, link);
        return sim;
    }
    TestEnvironment env;
};

TEST_F(SimCliTest, ReceptionThroughNoiseStoresExactlyTheSentProgram) {
    const std::string program = programOf(300);
    writeFile(file("offer"), program);
    auto sim =
        startSim({"--noise", "0.01", "--seed", "3", "--timeout", "60", "offer", file("offer")});
    auto cli = runChild({kCli, "receive", file("got.nc")}, 120s);
    EXPECT_EQ(cli.exitStatus, 0) << cli.err;
    auto simResult = sim->wait(60s);
    EXPECT_EQ(simResult.exitStatus, 0) << simResult.err;
    // Some 12,000 bytes went out with about one in a hundred carrying noise.
    EXPECT_EQ(simResult.err.find(" 0 noise bytes"), std::string::npos) << simResult.err;
    // The search above begins with a space, so that a count such as 10 or 120 is not taken for
    // zero. It would also pass on output without any count, which this line rules out.
    EXPECT_NE(simResult.err.find("noise bytes sent"), std::string::npos) << simResult.err;
    const std::string got = readFile(file("got.nc"));
    EXPECT_EQ(got.size(), storedForm(program).size());
    // Compared inside EXPECT_TRUE so that a failure prints the first 200 bytes in escaped form and
    // not two whole programs.
    EXPECT_TRUE(got == storedForm(program)) << escaped(got.substr(0, 200));
}

TEST_F(SimCliTest, SendThroughStrayBytesBeforeAckAndBelArrivesIntact) {
    const std::string program = programOf(40);
    writeFile(file("part.nc"), program);
    // In this direction the controller sends little more than one ACK and a BEL for each block, so
    // noise at the 0.01 of the reception test would hit next to none of them.
    auto sim =
        startSim({"--noise", "0.3", "--seed", "8", "--timeout", "60", "accept", file("stored.nc")});
    auto cli = runChild({kCli, "send", file("part.nc")}, 120s);
    EXPECT_EQ(cli.exitStatus, 0) << cli.err;
    auto simResult = sim->wait(60s);
    EXPECT_EQ(simResult.exitStatus, 0) << simResult.err;
    EXPECT_EQ(simResult.err.find(" 0 noise bytes"), std::string::npos) << simResult.err;
    EXPECT_EQ(escaped(readFile(file("stored.nc"))), escaped(program));
}

TEST_F(SimCliTest, PacedLineCarriesBothDirectionsNoFasterThanTheRate) {
    // A byte takes ten bit times on the line, so 9600 baud carries 960 bytes a second. 500 bytes
    // grow to about 571 with STX and BEL and need some 0.6 seconds; ceiling is this shortest
    // possible time.
    constexpr int kRate = 9600;
    const std::string program = programOf(20);  // some 500 bytes
    // Fourteen data bytes take sixteen byte times with their STX and BEL.
    const double ceiling = program.size() * 16.0 / 14.0 / (kRate / 10.0);
    {
        SCOPED_TRACE("send");
        writeFile(file("part.nc"), program);
        auto sim = startSim(
            {"--baud", std::to_string(kRate), "--timeout", "60", "accept", file("stored.nc")});
        // The CLI's own start-up falls into the measured time. It can only lengthen it, so a slow
        // machine does not fail the lower bound.
        const auto started = Clock::now();
        auto cli = runChild({kCli, "--baud", std::to_string(kRate), "send", file("part.nc")});
        EXPECT_GE(secondsSince(started), ceiling);
        EXPECT_EQ(cli.exitStatus, 0) << cli.err;
        EXPECT_EQ(sim->wait(60s).exitStatus, 0);
        EXPECT_EQ(readFile(file("stored.nc")), program);
    }
    {
        SCOPED_TRACE("reception");
        writeFile(file("offer"), program);
        auto sim =
            startSim({"--baud", std::to_string(kRate), "--timeout", "60", "offer", file("offer")});
        const auto started = Clock::now();
        auto cli = runChild({kCli, "--baud", std::to_string(kRate), "receive", file("got.nc")});
        EXPECT_GE(secondsSince(started), ceiling);
        EXPECT_EQ(cli.exitStatus, 0) << cli.err;
        EXPECT_EQ(sim->wait(60s).exitStatus, 0);
        EXPECT_EQ(readFile(file("got.nc")), storedForm(program));
    }
}

TEST_F(SimCliTest, ServeNumbersReceivedFilesOnAfterARestart) {
    const std::string folder = env.folder() + "controller/";
    fs::create_directories(folder);
    writeFile(folder + "received-1", "old one");
    // A cut reception occupies its number as well: the next file becomes received-4, one above the
    // highest, and the gap at 2 is not filled.
    writeFile(folder + "received-3.partial", "old cut");
    writeFile(file("part.nc"), "G01 X1\n");
    for (const char* expected : {"received-4", "received-5"}) {
        SCOPED_TRACE(expected);
        auto sim = startSim({"serve", folder});
        auto cli = runChild({kCli, "send", file("part.nc")});
        EXPECT_EQ(cli.exitStatus, 0) << cli.err;
        // The CLI may end before the file has its full content under this name, so the test waits
        // for it before it stops the simulator.
        EXPECT_TRUE(waitFor([&] { return readBytes(folder + expected) == "G01 X1\n"; }));
        sim->signal(SIGTERM);
        sim->wait(30s);
    }
    EXPECT_EQ(readBytes(folder + "received-1"), "old one");
    EXPECT_EQ(readBytes(folder + "received-3.partial"), "old cut");
    // Two old files and two new ones: no partial file stays behind from the completed receptions.
    EXPECT_EQ(folderEntries(folder).size(), 4u);
}

TEST_F(SimCliTest, HangUpMidReceptionKeepsWhatArrived) {
    const std::string program = programOf(100);
    writeFile(file("offer"), program);
    auto sim = startSim({"--hangup-after", "600", "--timeout", "60", "offer", file("offer")});
    // Started without waiting for its end, since after the hang-up it may run on until it is
    // interrupted below.
    ChildProcess cli({kCli, "receive", file("got.nc")});
    auto simResult = sim->wait(60s);
    EXPECT_EQ(simResult.exitStatus, 1);
    EXPECT_NE(simResult.err.find("hung up after 600 bytes"), std::string::npos) << simResult.err;
    // The reception cannot end with BS now: Stop ends it (or it has ended by itself).
    cli.signal(SIGINT);
    auto result = cli.wait(30s);
    // 130 is 128 plus the number of SIGINT, the usual status of an interrupted program.
    EXPECT_TRUE(result.exitStatus == 130 || result.exitStatus == 1) << result.exitStatus;
    EXPECT_FALSE(fs::exists(file("got.nc"))) << "a cut program under its final name";
    const std::string kept = readFile(file("got.nc.partial"));
    // The 600 bytes count both directions. After ACK and SOH, 598 remain: 37 blocks of 16 with STX
    // and BEL, and 6 bytes more, so about 524 program bytes went out. The bound leaves room for
    // bytes lost at the hang-up.
    EXPECT_GT(kept.size(), 400u);
    EXPECT_EQ(kept, storedForm(program).substr(0, kept.size()));
}
