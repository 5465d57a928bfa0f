// quilan-cli when the controller's line goes away mid-transfer: the command ends by itself with
// status 1, the system's text and the device with its reason, keeps what arrived, and the next
// command works against a new controller behind the same port.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "tests/support/child_process.h"
#include "tests/support/test_environment.h"
#include "tools/controller/controller_line.h"
#include "tools/controller/pseudo_terminal.h"
#include "transfer/line_bytes.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kCli = QUILAN_CLI;

// Reads the PC's bytes until `count` of `wanted` have come.
bool readUntil(int fd, std::uint8_t wanted, int count) {
    std::uint8_t byte = 0;
    int seen = 0;
    while (seen < count && controller::readByte(fd, byte, 5s)) {
        seen += byte == wanted;
    }
    return seen == count;
}

class CliLineLostTest : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return env.folder() + "files/" + name; }

    // A controller on a new pseudo terminal behind COM1, as an adapter plugged in.
    void plugIn() {
        line = std::make_unique<controller::PseudoTerminal>();
        ASSERT_TRUE(line->open());
        env.mapPort(1, line->slavePath());
    }

    TestEnvironment env;
    std::unique_ptr<controller::PseudoTerminal> line;
};

struct LostCase {
    const char* name;
    std::vector<std::string> args;
    // The controller's side until it goes away.
    bool (*untilPhase)(int master);
    // What the command said besides the lost line.
    const char* alsoSays;
};

}  // namespace

TEST_F(CliLineLostTest, HangUpEndsTheCommandWithTheDeviceAndItsReason) {
    writeFile(file("part.nc"), "G1 X2\r\n");
    writeFile(file("O1000.nc"), "the old program");
    const LostCase cases[] = {
        {"send before ACK",
         {"send", file("part.nc")},
         [](int master) { return readUntil(master, SOH, kMarkRepeat + 1); },
         ""},
        {"reception in its data",
         {"receive", file("O1000.nc")},
         [](int master) {
             if (!readUntil(master, ACK, 1)) {
                 return false;
             }
             controller::writeBytes(master, std::string(1, char(SOH)));
             // The BEL for the block's STX says that the PC has taken what came before it.
             controller::writeBytes(master, std::string("G1 X2") + char(STX));
             return readUntil(master, BEL, 1);
         },
         "what arrived is kept in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plugIn();
        const std::string device = line->slavePath();
        std::vector<std::string> argv{kCli};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess cli(argv);
        ASSERT_TRUE(c.untilPhase(line->master()));
        line->closeMaster();
        const auto hungUp = std::chrono::steady_clock::now();
        const ChildResult result = cli.wait(30s);
        EXPECT_LT(std::chrono::steady_clock::now() - hungUp, 2s);
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_NE(result.err.find("通讯口已断开!\nCOM1 (" + device + "): the line hung up\n"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(c.alsoSays), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("完毕"), std::string::npos) << result.err;
    }
    // The cut reception is kept beside the program, which stays as it was.
    EXPECT_EQ(readFile(file("O1000.nc.partial")), "G1 X2");
    EXPECT_EQ(readFile(file("O1000.nc")), "the old program");

    // A new controller behind the same port: the next command works as if nothing had happened.
    plugIn();
    auto controllerSide = std::async(std::launch::async, [&] {
        return controller::acceptTransmission(line->master(), controller::AcceptOptions{});
    });
    const ChildResult sent = runChild({kCli, "send", file("part.nc")}, 60s);
    EXPECT_EQ(sent.exitStatus, 0) << sent.err;
    EXPECT_NE(sent.err.find("发送完毕!"), std::string::npos) << sent.err;
    const auto accepted = controllerSide.get();
    EXPECT_TRUE(accepted.ended);
    EXPECT_EQ(accepted.data, "G1 X2\n");
    EXPECT_FALSE(fs::exists(env.settingsFile())) << "the command line wrote settings";
}
