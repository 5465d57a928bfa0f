// Every transfer of the command line against the simulated controller, both ways: what goes to the
// controller and comes back must be the same files.

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/package_sections.h"
#include "tests/support/child_process.h"
#include "tests/support/test_environment.h"
#include "tests/support/transcript.h"
#include "tests/support/wait_for.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kCli = QUILAN_CLI;
const std::string kSim = QUILAN_SIM;

}  // namespace

class CliRoundTripTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return env.folder() + "files/" + name; }

    // Runs the simulated controller (`accept OUT` or `offer FILE`) on COM1.
    std::unique_ptr<ChildProcess> startSim(const std::string& command, const std::string& file) {
        // The simulator makes this symbolic link to its pseudo terminal, and COM1 is mapped to the
        // link, so the terminal's real name need not be known.
        const std::string link = env.folder() + "sim-line";
        auto sim = std::make_unique<ChildProcess>(
            std::vector<std::string>{kSim, "--pty", link, "--timeout", "60", command, file});
        // The link is the sign that the simulator is up; mapping and sending earlier could meet a
        // port that does not exist yet. EXPECT is used because ASSERT cannot stand in a function
        // that returns a value.
        EXPECT_TRUE(waitFor([&] { return fs::is_symlink(link); }));
        env.mapPort(1, link);
        return sim;
    }

    // Sends with the command line into the controller; returns what the controller stored.
    std::string toController(const std::string& command, const std::string& operand) {
        // The controller must be listening before the command line starts. It is also waited for
        // before its file is read, since the command line can finish before the controller has
        // stored the last bytes.
        auto sim = startSim("accept", path("controller-got"));
        auto cli = runChild({kCli, "--baud", "115200", command, operand}, 300s);
        EXPECT_EQ(cli.exitStatus, 0) << cli.err;
        EXPECT_EQ(sim->wait(60s).exitStatus, 0);
        return readFile(path("controller-got"));
    }

    // The controller offers `bytes`; the command line receives them.
    ChildResult fromController(const std::string& bytes, const std::string& command,
                               const std::string& operand) {
        writeFile(path("controller-offers"), bytes);
        auto sim = startSim("offer", path("controller-offers"));
        auto cli = runChild({kCli, "--baud", "115200", command, operand}, 300s);
        auto simResult = sim->wait(60s);
        // The controller's status counts only when the command line succeeded. After a failed
        // reception the value is compared with itself, so tests that expect a failure can use this
        // helper too.
        EXPECT_EQ(simResult.exitStatus, cli.exitStatus == 0 ? 0 : simResult.exitStatus)
            << simResult.err;
        return cli;
    }

    TestEnvironment env;
};

TEST_F(CliRoundTripTest, ProgramGoesOutAndComesBackTheSame) {
    // A program's lines end in CR LF on disk and LF on the line. What the line cannot carry in a
    // plain program is left out here on purpose: control bytes below 0x20 other than CR and LF
    // are dropped by the receiver, a lone CR arrives as a CR, Ctrl-Z ends a file.
    std::string program;
    // 400 blocks such as "N10 G01 X1.5 Y-1", each with bytes above 0x7F in its comment, so a line
    // that carried only seven bits would show.
    for (int n = 1; n <= 400; ++n) {
        program += "N" + std::to_string(n * 10) + " G01 X" + std::to_string(n) + ".5 Y-" +
                   std::to_string(n % 37) + " F1200 (ÀÉ\xB5\xB6)\r\n";
    }
    writeFile(path("part.nc"), program);
    // What the controller stored is offered back unchanged, so the comparison at the end covers
    // both translations, CR LF to LF and back again.
    std::string onController = toController("send", path("part.nc"));
    auto cli = fromController(onController, "receive", path("back.nc"));
    EXPECT_EQ(cli.exitStatus, 0) << cli.err;
    EXPECT_NE(cli.err.find("接收完毕!"), std::string::npos);
    EXPECT_TRUE(readFile(path("back.nc")) == program);
}

TEST_F(CliRoundTripTest, PackageOfAllEighteenFilesComesBackTheSame) {
    const std::string source = path("machine");
    fs::create_directories(source);
    // Text sections get CR LF lines, the others binary content. The file's own name is part of
    // each content, so two sections exchanged on the way would be noticed.
    for (const auto& section : kPackageSections) {
        const std::string name(section.fileName);
        writeFile(source + "/" + name, section.kind == SectionKind::Text
                                           ? "; " + name + "\r\nP1=10\r\nP2=-3.5\r\n"
                                           : everyByteValue(3) + name);
    }
    // Lies in the source folder without being a section. It must not travel, which the check on
    // the target folder confirms.
    writeFile(source + "/unrelated.txt", "not part of a package");

    std::string onController = toController("send-package", source);
    EXPECT_FALSE(fs::exists(source + "/ParamterAndPLC")) << "the sent package was left behind";
    EXPECT_EQ(onController.substr(0, 2), "00");

    const std::string target = path("restored");
    fs::create_directories(target);
    // One file that the package has to replace and one that it must not touch.
    writeFile(target + "/ToolFile", "an older tool table\r\n");
    writeFile(target + "/keep.me", "left alone");
    auto cli = fromController(onController, "receive-package", target);
    EXPECT_EQ(cli.exitStatus, 0) << cli.err;
    // Compares without printing the contents, which are partly binary; the section's name
    // identifies the failing file.
    for (const auto& section : kPackageSections) {
        const std::string name(section.fileName);
        EXPECT_TRUE(readFile(target + "/" + name) == readFile(source + "/" + name)) << name;
    }
    EXPECT_EQ(readFile(target + "/keep.me"), "left alone");
    EXPECT_FALSE(fs::exists(target + "/unrelated.txt"));
    EXPECT_FALSE(fs::exists(target + "/ParamterAndPLC")) << "the received package stays";
}

TEST_F(CliRoundTripTest, SystemSoftwareOfEveryByteValueComesBackTheSame) {
    const std::string source = path("system");
    fs::create_directories(source);
    // The image is binary, so the encoding used on the line has to bring back control bytes, line
    // ends and Ctrl-Z unchanged.
    writeFile(source + "/KORAX", everyByteValue(8));
    std::string onController = toController("send-system", source);
    EXPECT_FALSE(fs::exists(source + "/MYNEWKORAX")) << "the sent image was left behind";

    // This folder is not created here: receive-system has to make it before it can store the
    // software.
    const std::string target = path("system-back");
    auto cli = fromController(onController, "receive-system", target);
    EXPECT_EQ(cli.exitStatus, 0) << cli.err;
    EXPECT_TRUE(readFile(target + "/KORAX") == everyByteValue(8));
    EXPECT_FALSE(fs::exists(target + "/MYNEWCNC"));
}

TEST_F(CliRoundTripTest, FailuresAreReportedWithStatusOne) {
    fs::create_directories(path("no-korax"));
    // The name exists but cannot be read as a file, which must give a different message from a
    // missing KORAX.
    fs::create_directories(path("unreadable-korax/KORAX"));  // a folder where the file should be
    // A full disk under what is built: the full device stands for the package and the image.
    fs::create_directories(path("full-disk"));
    writeFile(path("full-disk/KORAX"), std::string(100 * 1024, '\x5a'));
    writeFile(path("full-disk/ToolFile"), std::string(100 * 1024, 'T'));
    // /dev/full can be opened, but writes to it fail for lack of space. The failure therefore
    // comes while the image or the package is being written, not when its file is opened.
    fs::create_symlink("/dev/full", path("full-disk/MYNEWKORAX"));
    fs::create_symlink("/dev/full", path("full-disk/ParamterAndPLC"));
    writeFile(path("a-file"), "precious");
    env.mapPort(1, "/nonexistent/none");  // no controller needed: each fails before the line
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"no KORAX", {"send-system", path("no-korax")}, "系统软件KORAX不存在!"},
        {"KORAX unreadable", {"send-system", path("unreadable-korax")}, "不能打开系统软件KORAX!"},
        {"a package into a file", {"receive-package", path("a-file")}, "无法打开该文件!"},
        {"an image into a file", {"receive-system", path("a-file")}, "无法打开该文件!"},
        {"a package from a file", {"send-package", path("a-file")}, "not a folder"},
        {"an image on a full disk", {"send-system", path("full-disk")}, "无法打开系统软件文件!"},
        {"a package on a full disk", {"send-package", path("full-disk")}, "无法打开该文件!"},
    };
    // startSim maps COM1 to a controller that is ready, so a case that went too far would reach it
    // and leave the file "unused" behind. The last check relies on that.
    auto sim = startSim("accept", path("unused"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{kCli};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = runChild(argv, 30s);
        // Both the status and the text are checked, since several different failures share status
        // 1.
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // Both receive commands were given this file as their folder. Neither may have truncated or
    // replaced it.
    EXPECT_EQ(readFile(path("a-file")), "precious");
    EXPECT_TRUE(fs::exists(path("no-korax/MYNEWKORAX")));  // the empty image stays, as built
    EXPECT_FALSE(fs::exists(path("unused"))) << "something reached the controller";
}

// The transfer itself can run normally, since only the writing fails on /dev/full. The command
// must not report completion merely because the bytes arrived.
TEST_F(CliRoundTripTest, ReceptionOntoAFullDeviceIsAFailure) {
    auto cli = fromController("G1\nG2\n", "receive", "/dev/full");
    EXPECT_EQ(cli.exitStatus, 1) << cli.err;
    EXPECT_NE(cli.err.find("接收文件写入失败!"), std::string::npos) << cli.err;
    EXPECT_EQ(cli.err.find("接收完毕!"), std::string::npos) << cli.err;
}

TEST_F(CliRoundTripTest, SendOfAFileThatCannotBeReadIsAFailure) {
    auto sim = startSim("accept", path("controller-got"));
    // /proc/self/mem can be opened, but a read at its start fails because nothing is mapped at
    // address 0. That gives a read error after a successful open.
    auto cli = runChild({kCli, "send", "/proc/self/mem"}, 60s);
    EXPECT_EQ(cli.exitStatus, 1) << cli.err;
    EXPECT_NE(cli.err.find("发送文件读取失败!"), std::string::npos) << cli.err;
    // The controller must still finish normally, within 30 s and so before its own 60 s limit,
    // although the file could not be read.
    EXPECT_EQ(sim->wait(30s).exitStatus, 0);
}

TEST_F(CliRoundTripTest, SimulatedControllerServesBothDirectionsInTurn) {
    const std::string folder = path("controller");
    fs::create_directories(folder);
    writeFile(folder + "/offer", "O2000\nG0 X0\nM30\n");
    // One simulator process serves all four transfers. It reads "offer" from this folder and
    // numbers the programs it stores there.
    auto sim = startSim("serve", folder);
    writeFile(path("part.nc"), "O1000\r\nM30\r\n");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        auto sent = runChild({kCli, "send", path("part.nc")}, 60s);
        EXPECT_EQ(sent.exitStatus, 0) << sent.err;
        auto received = runChild({kCli, "receive", path("from-controller.nc")}, 60s);
        EXPECT_EQ(received.exitStatus, 0) << received.err;
        // The offered program has bare LF line ends; on disk they become CR LF.
        EXPECT_EQ(readFile(path("from-controller.nc")), "O2000\r\nG0 X0\r\nM30\r\n");
    }
    // The second send must have gone to a file of its own, leaving received-1 with the first
    // program.
    EXPECT_TRUE(waitFor([&] { return fs::exists(folder + "/received-2"); }));
    EXPECT_EQ(readFile(folder + "/received-1"), "O1000\nM30\n");
}

TEST_F(CliRoundTripTest, PackageThatCannotBeUnpackedWhollyIsAFailureAndKept) {
    const std::string target = path("restored");
    fs::create_directories(target + "/ToolFile");  // a folder where the section's file goes
    // A package written by hand: "00", then for each section a 0x10, a name of eight characters,
    // the content and two 0x0F. MacroFile has nine letters, so it travels as "MacroFil" and must
    // get its full name back.
    const std::string package =
        std::string("00") + '\x10' + "ToolFileT1\n\x0F\x0F" + '\x10' + "MacroFilG65\n\x0F\x0F";
    auto cli = fromController(package, "receive-package", target);
    EXPECT_EQ(cli.exitStatus, 1) << cli.err;
    EXPECT_NE(cli.err.find("接收文件写入失败!"), std::string::npos) << cli.err;
    EXPECT_EQ(cli.err.find("接收完毕!"), std::string::npos) << cli.err;
    // The second section is unpacked although the first one failed, with its LF written as CR LF.
    EXPECT_EQ(readFile(target + "/MacroFile"), "G65\r\n");
    // After a complete unpacking the package is removed. Here it has to stay, because it still
    // holds the section that found no place.
    EXPECT_TRUE(fs::exists(target + "/ParamterAndPLC")) << "the package was lost";
}

TEST_F(CliRoundTripTest, DamagedImageIsAFailureAndLeavesTheOldSoftware) {
    const std::string target = path("system");
    fs::create_directories(target);
    std::string software(51200, '\0');
    for (std::size_t i = 0; i < software.size(); ++i) {
        // The factor 13 is odd, so the pattern runs through all 256 byte values before it repeats:
        // 5, 18, 31 and so on. A shifted or shortened file would not compare equal.
        software[i] = static_cast<char>(i * 13 + 5);
    }
    writeFile(target + "/KORAX", software);
    // A line end where the controller's image had none: the decoding would stop there.
    auto cli = fromController("12:;\r\n??00", "receive-system", target);
    EXPECT_EQ(cli.exitStatus, 1) << cli.err;
    EXPECT_NE(cli.err.find("接收文件写入失败!"), std::string::npos) << cli.err;
    EXPECT_EQ(cli.err.find("接收完毕!"), std::string::npos) << cli.err;
    EXPECT_TRUE(readFile(target + "/KORAX") == software) << "the old system software changed";
    // The received image stays beside the old software. Each LF is stored as CR LF and a CR is
    // kept, so the CR LF from the line becomes CR CR LF.
    EXPECT_EQ(readFile(target + "/MYNEWCNC"), "12:;\r\r\n??00");
}
