// A COM port on a serial device server: the command line against the real ser2net, which bridges
// a loopback port to the pseudo terminal where the simulated controller sits, over RFC 2217; and
// over raw TCP against a controller of the test's own on the socket. Every byte arrives as it
// left; faults end in the system's message or a clean stop, without spinning or losing data.

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "formats/package_sections.h"
#include "platform/serial_port.h"
#include "tests/support/child_process.h"
#include "tests/support/network_peer.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait_for.h"
#include "tools/controller/controller_line.h"
#include "tools/controller/pseudo_terminal.h"
#include "transfer/line_bytes.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kCli = QUILAN_CLI;
const std::string kSim = QUILAN_SIM;

// The text has 200 lines, from "N10 G01 X1.5" to "N2000 G01 X200.5". The byte 0xB5 in each of them
// has its top bit set, so a path that carries only seven bits would alter the program.
std::string program() {
    std::string text;
    for (int n = 1; n <= 200; ++n) {
        text += "N" + std::to_string(n * 10) + " G01 X" + std::to_string(n) + ".5 F1200 (\xB5)\r\n";
    }
    return text;
}

// A dropped connection is a hang-up: the transfer ends by itself as a lost line, with the
// device and the reason, and never reports a completion.
void expectLineLost(const ChildResult& result) {
    // The command must end before runChild or wait loses patience, and with status 1, unlike the
    // 128 plus signal number of a requested stop. The address looked for is an RFC 2217 one, so
    // this check does not suit a port mapped as raw TCP.
    EXPECT_FALSE(result.killedForTime);
    EXPECT_EQ(result.endedBySignal, 0);
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(result.err.find("通讯口已断开!"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("rfc2217://127.0.0.1:"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("完毕"), std::string::npos) << result.err;
}

}  // namespace

class NetworkPortTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return env.folder() + "files/" + name; }

    // Runs the simulated controller (`accept OUT` or `offer FILE`) behind ser2net, on COM1.
    std::unique_ptr<ChildProcess> startSim(const std::string& command, const std::string& file) {
        const std::string link = env.folder() + "sim-line";
        auto sim = std::make_unique<ChildProcess>(
            std::vector<std::string>{kSim, "--pty", link, "--timeout", "60", command, file});
        // The link is the sign that the simulator has its pseudo terminal. ser2net gets the device
        // behind the link, and COM1 is mapped last because the address is taken from the started
        // server.
        EXPECT_TRUE(waitFor([&] { return fs::is_symlink(link); }));
        EXPECT_TRUE(server.start(fs::read_symlink(link), Ser2net::Accepter::Rfc2217));
        env.mapPort(1, server.address());
        return sim;
    }

    // The simulator is waited for before its output file is read; reading earlier could return a
    // program that is still being written.
    std::string toController(const std::string& command, const std::string& operand) {
        auto sim = startSim("accept", path("controller-got"));
        auto cli = runChild({kCli, "--baud", "115200", command, operand}, 300s);
        EXPECT_EQ(cli.exitStatus, 0) << cli.err;
        EXPECT_EQ(sim->wait(60s).exitStatus, 0);
        return readFile(path("controller-got"));
    }

    // Only the simulator's status is checked here. The result of the command goes back to the
    // caller, which judges its status and messages.
    ChildResult fromController(const std::string& bytes, const std::string& command,
                               const std::string& operand) {
        writeFile(path("controller-offers"), bytes);
        auto sim = startSim("offer", path("controller-offers"));
        auto cli = runChild({kCli, "--baud", "115200", command, operand}, 300s);
        EXPECT_EQ(sim->wait(60s).exitStatus, 0);
        return cli;
    }

    TestEnvironment env;
    Ser2net server;
};

TEST_F(NetworkPortTest, ProgramGoesOutAndComesBackThroughRfc2217) {
    writeFile(path("part.nc"), program());
    // The bytes the controller recorded are offered back unchanged, so the test does not depend on
    // the form the program takes on the line, only on the reception restoring the original file.
    const std::string onController = toController("send", path("part.nc"));
    EXPECT_FALSE(onController.empty());
    auto cli = fromController(onController, "receive", path("back.nc"));
    EXPECT_EQ(cli.exitStatus, 0) << cli.err;
    EXPECT_NE(cli.err.find("接收完毕!"), std::string::npos) << cli.err;
    // Comparing inside EXPECT_TRUE keeps the whole content, with its non-text bytes, out of a
    // failure message.
    EXPECT_TRUE(readFile(path("back.nc")) == program());
}

TEST_F(NetworkPortTest, PackageComesBackTheSameThroughRfc2217) {
    const std::string source = path("machine");
    fs::create_directories(source);
    // The sections come from the table kPackageSections, so one added there is tested here too.
    // Each content includes its own file name, which makes two swapped sections fail the
    // comparison.
    for (const auto& section : kPackageSections) {
        const std::string name(section.fileName);
        writeFile(source + "/" + name, section.kind == SectionKind::Text
                                           ? "; " + name + "\r\nP1=10\r\n"
                                           : everyByteValue(2) + name);
    }
    const std::string onController = toController("send-package", source);
    const std::string target = path("restored");
    // The folder for the package is made beforehand, whereas the system software test leaves its
    // target folder for the command to create.
    fs::create_directories(target);
    auto cli = fromController(onController, "receive-package", target);
    EXPECT_EQ(cli.exitStatus, 0) << cli.err;
    for (const auto& section : kPackageSections) {
        const std::string name(section.fileName);
        EXPECT_TRUE(readFile(target + "/" + name) == readFile(source + "/" + name)) << name;
    }
}

TEST_F(NetworkPortTest, SystemSoftwareOfEveryByteValueComesBackTheSameThroughRfc2217) {
    const std::string source = path("system");
    fs::create_directories(source);
    // Unlike program text, this content includes the values of the line's own marks, so it comes
    // back whole only if the transfer keeps data and marks apart.
    writeFile(source + "/KORAX", everyByteValue(8));
    const std::string onController = toController("send-system", source);
    const std::string target = path("system-back");
    auto cli = fromController(onController, "receive-system", target);
    EXPECT_EQ(cli.exitStatus, 0) << cli.err;
    EXPECT_TRUE(readFile(target + "/KORAX") == everyByteValue(8));
}

TEST_F(NetworkPortTest, TheRateSetThroughRfc2217ReachesTheControllersLine) {
    controller::PseudoTerminal line;
    ASSERT_TRUE(line.open());
    ASSERT_TRUE(server.start(line.slavePath(), Ser2net::Accepter::Rfc2217));
    SerialPort port;
    ASSERT_TRUE(port.open(server.address())) << port.lastError().describe();
    // 7200 and 14400 have no speed constant in Linux's termios, so they also test the path for
    // rates that must be set as plain numbers.
    for (std::uint32_t rate : {7200u, 9600u, 14400u, 19200u, 38400u, 57600u, 115200u}) {
        SCOPED_TRACE(rate);
        DeviceControlBlock block;
        // The block is read first and only its rate changed, so the other settings go back as the
        // port reported them.
        ASSERT_TRUE(port.getControlBlock(block));
        block.BaudRate = rate;
        EXPECT_TRUE(port.setControlBlock(block)) << port.lastError().describe();
        // The controller's end shares the line's settings with the end ser2net holds.
        termios2 tio{};
        // TCGETS2 is used because termios2 holds the speed as a number that can be compared with
        // the rate. It is read directly after setControlBlock, so the rate must be in force on the
        // far line by the time that call returns.
        ASSERT_EQ(::ioctl(line.master(), TCGETS2, &tio), 0);
        EXPECT_EQ(tio.c_ospeed, rate);
        // The rate change must leave the line at eight data bits, no parity, one stop bit and no
        // flow control, by wire or by XON/XOFF. Software flow control would swallow data bytes
        // with those two values.
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<unsigned>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    }
}

TEST_F(NetworkPortTest, ProgramAndEveryByteValueGoBothWaysOverRawTcp) {
    // One listener serves both cases. Each command makes a connection of its own, so a case
    // accepts twice: once to take the data and once to give it back.
    LoopbackListener listener;
    env.mapPort(1, "tcp://127.0.0.1:" + std::to_string(listener.port()));
    const std::string source = path("system");
    fs::create_directories(source);
    writeFile(source + "/KORAX", everyByteValue(4));
    writeFile(path("part.nc"), program());
    struct Case {
        const char* name;
        std::vector<std::string> send;
        std::vector<std::string> receive;
        std::string check;  // the file received
        std::string expected;
    } cases[] = {
        {"program",
         {"send", path("part.nc")},
         {"receive", path("back.nc")},
         path("back.nc"),
         program()},
        {"system software",
         {"send-system", source},
         {"receive-system", path("system-back")},
         path("system-back/KORAX"),
         everyByteValue(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto accepted = std::async(std::launch::async, [&] {
            const int fd = listener.accept();
            // There are no line settings on raw TCP, so the controller's side works directly on
            // the accepted socket and closes it when the transmission is over.
            auto result = controller::acceptTransmission(fd, {});
            ::close(fd);
            return result;
        });
        std::vector<std::string> argv{kCli};
        argv.insert(argv.end(), c.send.begin(), c.send.end());
        auto sent = runChild(argv, 120s);
        EXPECT_EQ(sent.exitStatus, 0) << sent.err;
        // The result must be collected before the second half starts, because the offering thread
        // reads onController by reference.
        const auto onController = accepted.get();
        EXPECT_TRUE(onController.ended);

        auto offered = std::async(std::launch::async, [&] {
            const int fd = listener.accept();
            auto result = controller::offerTransmission(fd, onController.data, {});
            ::close(fd);
            return result;
        });
        argv = {kCli};
        argv.insert(argv.end(), c.receive.begin(), c.receive.end());
        auto received = runChild(argv, 120s);
        EXPECT_EQ(received.exitStatus, 0) << received.err;
        EXPECT_TRUE(offered.get().completed);
        EXPECT_TRUE(readFile(c.check) == c.expected);
    }
}

TEST_F(NetworkPortTest, AServerThatRefusesOrNeverAnswersIsThePortsMessage) {
    // Nothing in the test accepts a connection here or writes to one, so a client that connects
    // waits for an answer that never comes.
    LoopbackListener silent;
    struct Case {
        const char* name;
        std::string device;
    } cases[] = {
        {"refused", "rfc2217://127.0.0.1:" + std::to_string(unusedLoopbackPort())},
        {"never answers", "rfc2217://127.0.0.1:" + std::to_string(silent.port())},
    };
    writeFile(path("part.nc"), "G01X10\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.mapPort(2, c.device);
        // The command must give up by itself within the 30 seconds; being killed at the limit is a
        // failure, which killedForTime shows.
        auto cli = runChild({kCli, "--port", "COM2", "send", path("part.nc")}, 30s);
        EXPECT_EQ(cli.exitStatus, 1) << cli.err;
        // The message names the port as the user gave it: COM2 when it was chosen by its mapping,
        // the full address when that was passed to --port.
        EXPECT_NE(cli.err.find("COM2 通讯口有误!"), std::string::npos) << cli.err;
        EXPECT_FALSE(cli.killedForTime);
        // --port takes the network port as it is.
        cli = runChild({kCli, "--port", c.device, "send", path("part.nc")}, 30s);
        EXPECT_EQ(cli.exitStatus, 1) << cli.err;
        EXPECT_NE(cli.err.find(c.device + " 通讯口有误!"), std::string::npos) << cli.err;
    }
}

TEST_F(NetworkPortTest, ADropMidBlockOfAReceptionEndsItAndKeepsWhatArrived) {
    controller::PseudoTerminal line;
    ASSERT_TRUE(line.open());
    ASSERT_TRUE(server.start(line.slavePath(), Ser2net::Accepter::Rfc2217));
    env.mapPort(1, server.address());
    writeFile(path("O1000.nc"), "the good program\r\n");
    ChildProcess cli({kCli, "receive", path("O1000.nc")});
    std::uint8_t byte = 0;
    // Bytes other than the ACK are skipped, and the block is sent only once the reception has
    // shown that it is ready.
    ASSERT_TRUE(
        waitFor([&] { return controller::readByte(line.master(), byte, 100ms) && byte == ACK; }));
    const std::string confirmed = "N10G01X5N20G02Y7";
    const std::string cut = "N30G0";
    ASSERT_TRUE(controller::writeBytes(line.master(), std::string(1, SOH) + confirmed + "\x02"));
    // The BEL confirms the first block of 16 characters, so those have certainly arrived before
    // the connection is dropped.
    ASSERT_TRUE(
        waitFor([&] { return controller::readByte(line.master(), byte, 100ms) && byte == BEL; }));
    ASSERT_TRUE(controller::writeBytes(line.master(), cut));
    // The five bytes of the cut block were written just before and may or may not get through. The
    // partial file can therefore hold from 16 to 21 bytes, and the checks below ask for a true
    // beginning of that length instead of an exact content.
    server.stop();  // the block is cut off by the dropped connection
    const auto result = cli.wait(30s);
    expectLineLost(result);
    // The earlier program must survive, because a broken reception goes to the partial file beside
    // it.
    EXPECT_EQ(readFile(path("O1000.nc")), "the good program\r\n");
    const std::string partial = readFile(path("O1000.nc.partial"));
    const std::string sent = confirmed + cut;
    EXPECT_GE(partial.size(), confirmed.size());
    EXPECT_EQ(partial, sent.substr(0, partial.size())) << "what arrived was lost or altered";
}

TEST_F(NetworkPortTest, ADropMidBlockOfASendEndsIt) {
    controller::PseudoTerminal line;
    ASSERT_TRUE(line.open());
    ASSERT_TRUE(server.start(line.slavePath(), Ser2net::Accepter::Rfc2217));
    env.mapPort(1, server.address());
    std::string text;
    // The repeated piece gives 4004 bytes, so nearly all of the program is still unsent when the
    // connection drops.
    while (text.size() < 4000) {
        text += "G01X10.5Y3F300";
    }
    writeFile(path("part.nc"), text);
    ChildProcess cli({kCli, "send", path("part.nc")});
    int dataBytes = 0;
    controller::AcceptOptions options;
    // No BS can arrive once the server is gone, so the acceptance has to end without one.
    options.idleLimit = 2s;
    options.onByte = [&](std::uint8_t b) {
        // With marks left out of the count, the 20th data byte is the sixth of the second block,
        // since 14 belong to the first. The equality holds once, so the server is stopped once.
        if (b != SOH && b != STX && b != BS && ++dataBytes == 20) {
            server.stop();  // mid-block: a block is 14 bytes
        }
    };
    const auto accepted = controller::acceptTransmission(line.master(), options);
    EXPECT_FALSE(accepted.ended);
    // How much arrived depends on timing, but it must be an unaltered beginning of the program.
    EXPECT_EQ(accepted.data, text.substr(0, accepted.data.size()));
    expectLineLost(cli.wait(30s));
}
