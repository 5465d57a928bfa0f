// quilan-cli verify over a pseudo terminal: the controller's program against the PC's file, as
// the line carries them.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "tests/support/child_process.h"
#include "tests/support/test_environment.h"
#include "tools/controller/controller_line.h"
#include "tools/controller/pseudo_terminal.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
const std::string kCli = QUILAN_CLI;
}

TEST(CliVerify, ComparesTheControllersProgramWithTheFile) {
    TestEnvironment env;
    controller::PseudoTerminal line;
    ASSERT_TRUE(line.open());
    env.mapPort(1, line.slavePath());
    // The command's temporary files are directed to a folder of the test's own, so anything left
    // behind is visible as soon as that folder is not empty.
    const std::string scratch = env.folder() + "tmp";
    fs::create_directories(scratch);
    ::setenv("TMPDIR", scratch.c_str(), 1);
    const std::string program = "O1000\nG01 X10\nG01 Y20\nM30\n";
    struct Case {
        const char* name;
        std::string file;        // on the PC's disk
        std::string controller;  // what the controller sends
        int status;
        std::string says;
    } cases[] = {
        {"identical", program, program, 0, "identical\n"},
        {"one byte changed", program, "O1000\nG01 X10\nG01 Y21\nM30\n", 3,
         "differs at line 3:\n  FILE: G01 Y20\n  controller: G01 Y21\n"},
        {"a line missing", program, "O1000\nG01 X10\nM30\n", 3,
         "differs at line 3:\n  FILE: G01 Y20\n  controller: M30\n"},
        {"a longer program", program, program + "M02\n", 3,
         "differs at line 5:\n  FILE: (no line 5)\n  controller: M02\n"},
        {"CR LF on disk against the controller's LF", "O1000\r\nG01 X10\r\nG01 Y20\r\nM30\r\n",
         program, 0, "identical\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = env.folder() + "files/FILE";
        writeFile(file, c.file);
        // The offer needs its own thread, since runChild returns only when the command has
        // finished its side of the exchange.
        auto controllerSide = std::async(std::launch::async, [&] {
            return controller::offerTransmission(line.master(), c.controller, {});
        });
        const auto result = runChild({kCli, "verify", file}, 60s);
        EXPECT_TRUE(controllerSide.get().completed);
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        std::string expected = c.says;
        // The table writes FILE where the message carries the real path, which is known only at
        // run time. Four characters are replaced, so the colon stays; the text for identical
        // programs has no such place and is left alone.
        if (const auto at = expected.find("FILE:"); at != std::string::npos) {
            expected.replace(at, 4, file);
        }
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(readFile(file), c.file) << "the operator's file was touched";
        EXPECT_TRUE(fs::is_empty(scratch)) << "the reception's temporary file was left";
        // Bytes still unread on the line would otherwise run into the next case.
        controller::drain(line.master(), 200ms);
    }
    ::unsetenv("TMPDIR");
}

// No port is mapped and no controller is started, so the refusal has to come without either.
// Opening the missing file for writing would create it, which the last check rules out.
TEST(CliVerify, MissingFileIsRefusedBeforeTheLine) {
    TestEnvironment env;
    const auto result = runChild({kCli, "verify", env.folder() + "files/none.nc"}, 30s);
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_FALSE(fs::exists(env.folder() + "files/none.nc")) << "verify made the file";
}
