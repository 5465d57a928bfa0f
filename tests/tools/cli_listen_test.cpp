// quilan-cli listen against the simulated controller and a scripted one over pseudo terminals:
// program after program lands under its program number, none over another, none half-written
// under a final name, through a hang-up of the line and up to Ctrl-C.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/test_environment.h"
#include "tests/support/text_shape.h"
#include "tests/support/wait_for.h"
#include "tools/controller/controller_line.h"
#include "tools/controller/pseudo_terminal.h"
#include "transfer/line_bytes.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kCli = QUILAN_CLI;
const std::string kSim = QUILAN_SIM;

// What a program reception stores: each LF as CR LF.
std::string stored(const std::string& wire) {
    std::string file;
    for (char c : wire) {
        file += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return file;
}

}  // namespace

class CliListenTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder);
        env.mapPort(1, link);
    }

    // quilan-sim offering one program on a new line of its own, as a controller switched on.
    std::unique_ptr<ChildProcess> startSim(const std::string& program) {
        writeFile(env.folder() + "offer.nc", program);
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            kSim, "--pty", link, "--timeout", "30", "offer", env.folder() + "offer.nc"});
    }
    void offerWithSim(const std::string& program) { waitForSim(startSim(program)); }
    void waitForSim(std::unique_ptr<ChildProcess> sim) {
        const auto result = sim->wait(60s);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        // The line is gone with the simulator; the next one comes under the same name.
        ASSERT_TRUE(waitFor([&] { return !fs::exists(fs::symlink_status(link)); }));
    }

    // A scripted controller that starts `program`, sends its first block and then leaves
    // `ending` to end it (a hang-up, a signal to listen).
    void offerPartly(const std::string& firstBlock,
                     const std::function<void(controller::PseudoTerminal&)>& ending) {
        controller::PseudoTerminal line;
        ASSERT_TRUE(line.open());
        fs::create_symlink(line.slavePath(), link + ".new");
        fs::rename(link + ".new", link);
        std::uint8_t byte = 0;
        ASSERT_TRUE(waitFor(
            [&] { return controller::readByte(line.master(), byte, 100ms) && byte == ACK; }));
        ASSERT_TRUE(controller::writeBytes(line.master(), std::string(1, SOH)));
        ASSERT_TRUE(controller::writeBytes(line.master(), firstBlock + std::string(1, STX)));
        ASSERT_TRUE(waitFor(
            [&] { return controller::readByte(line.master(), byte, 100ms) && byte == BEL; }));
        fs::remove(link);
        ending(line);
    }

    TestEnvironment env;
    const std::string folder = env.folder() + "files/programs/";
    const std::string link = env.folder() + "line";
};

TEST_F(CliListenTest, TenProgramsLandUnderTheirNamesAndNoneOverAnother) {
    writeFile(folder + "O2000.nc", "the operator's own O2000\r\n");
    const std::string a = "O1000\nG01 X10\nM30\n";
    const std::string b = "O1000 (SECOND)\nG01 X20\nM30\n";
    const std::string c = "O2000\nG00 Z5\nM30\n";
    const std::string noNumber = "G00 X0 Y0\nM30\n";
    const std::string d = "O1000\nG01 X30\nM30\n";
    const std::string e = "%\nO4000\nT1 M6\nM30\n%\n";
    std::string large;
    for (int n = 0; n < 400; ++n) {
        large += "N" + std::to_string(n) + " G01 X" + std::to_string(n) + "\n";
    }
    const std::string f = "O5000\n" + large;
    const std::string g = "O1000\nM30\n";

    auto first = startSim(a);  // listen needs the line to open
    ASSERT_TRUE(waitFor([&] { return fs::is_symlink(link); }));
    ChildProcess listen({kCli, "listen", folder});
    waitForSim(std::move(first));
    ASSERT_TRUE(waitFor([&] { return fs::exists(folder + "O1000.nc"); }, 30s))
        << "listen did not take the first program";
    offerWithSim(b);
    offerWithSim(c);
    offerWithSim(noNumber);
    offerWithSim(d);
    // The controller's line hangs up half-way through O3000.
    offerPartly("O3000\nG01 X1\n", [](controller::PseudoTerminal& line) { line.closeMaster(); });
    ASSERT_TRUE(waitFor([&] { return fs::exists(folder + "O3000-incomplete.nc"); }, 30s));
    offerWithSim(e);
    offerWithSim(f);
    offerWithSim(g);
    // Ctrl-C while O6000 arrives.
    offerPartly("O6000\nG01 Y2\n", [&](controller::PseudoTerminal&) { listen.signal(SIGINT); });
    const auto result = listen.wait(60s);
    EXPECT_EQ(result.exitStatus, 130) << result.err;

    std::set<std::string> names = folderEntries(folder);
    std::string noNumberName;
    for (const auto& name : names) {
        if (name.starts_with("received-")) {
            noNumberName = name;
        }
    }
    EXPECT_TRUE(hasShape(noNumberName, "received-99999999-999999.nc")) << noNumberName;
    const std::map<std::string, std::string> expected = {
        {"O1000.nc", stored(a)},
        {"O1000-1.nc", stored(b)},
        {"O2000.nc", "the operator's own O2000\r\n"},
        {"O2000-1.nc", stored(c)},
        {noNumberName, stored(noNumber)},
        {"O1000-2.nc", stored(d)},
        {"O3000-incomplete.nc", stored("O3000\nG01 X1\n")},
        {"O4000.nc", stored(e)},
        {"O5000.nc", stored(f)},
        {"O1000-3.nc", stored(g)},
        {"O6000-incomplete.nc", stored("O6000\nG01 Y2\n")},
    };
    std::set<std::string> expectedNames;
    for (const auto& [name, bytes] : expected) {
        expectedNames.insert(name);
        EXPECT_TRUE(readBytes(folder + name) == bytes) << name;
    }
    EXPECT_EQ(names, expectedNames) << "a partial file under a final name, or one left over";

    // One line per program on standard output, the incomplete ones marked.
    int lines = 0;
    for (std::size_t at = 0; (at = result.out.find('\n', at)) != std::string::npos; ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, 10) << result.out;
    const auto second = result.out.find("O1000-1.nc  ");
    ASSERT_NE(second, std::string::npos) << result.out;
    const std::string line = result.out.substr(second, result.out.find('\n', second) - second);
    const std::string shape = "O1000-1.nc  27 bytes  9999-99-99T99:99:99.999+99:99";
    EXPECT_TRUE(hasShape(line.substr(0, shape.size()), shape)) << line;
    EXPECT_NE(result.out.find("O3000-incomplete.nc  13 bytes"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("O6000-incomplete.nc"), std::string::npos) << result.out;
}

TEST_F(CliListenTest, PackagesGoIntoNewNumberedFolders) {
    const std::string package = std::string("00\x10ToolFileT1 D5\n\x0F\x0F");
    auto first = startSim(package);
    ASSERT_TRUE(waitFor([&] { return fs::is_symlink(link); }));
    ChildProcess listen({kCli, "listen", "--kind", "package", folder});
    waitForSim(std::move(first));
    ASSERT_TRUE(waitFor([&] { return fs::exists(folder + "package-1/ToolFile"); }, 30s));
    offerWithSim(package);
    ASSERT_TRUE(waitFor([&] { return fs::exists(folder + "package-2/ToolFile"); }, 30s));
    listen.signal(SIGINT);
    const auto result = listen.wait(30s);
    EXPECT_EQ(result.exitStatus, 130) << result.err;
    EXPECT_EQ(readBytes(folder + "package-2/ToolFile"), "T1 D5\r\n");
    EXPECT_EQ(folderEntries(folder), (std::set<std::string>{"package-1", "package-2"}));
}
