/*
 * Gives LoadSettings files of good and bad content and checks the port and rate it puts into
 * g_portNumber and g_baudRate, then the bytes that SaveSettings writes back. A first line that is
 * no number gives port 1 and leaves the rate as it was. Both globals outlive a test, so the tests
 * set the values their expectations start from. Where a call might block, it runs under
 * resultWithin, which turns an endless wait into a failed assertion.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/settings_location.h"
#include "serial/line_settings.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait_for.h"

using namespace std::chrono_literals;

namespace {

// fileBefore is the whole content before the load. port and rate are expected twice: in the
// globals after the load and, as plain decimals, in the file after the save.
struct SettingsCase {
    const char* name;
    std::string fileBefore;
    int port;
    unsigned rate;
};

}  // namespace

TEST(Settings, LoadValidatesAndSaveRewrites) {
    // Numbers follow C's prefixes: 010 is octal 8, and 0x1C200 is 65536 + 12 * 4096 + 2 * 256 =
    // 115200. The random bytes contain a NUL in fourth place, so that string is built with its
    // length of 6; without it the content would end after three bytes.
    const SettingsCase cases[] = {
        {"port and rate", "3\r\n19200", 3, 19200},
        {"port 0 becomes 1", "0\r\n9600", 1, 9600},
        {"25 and 4800 are both off range", "25\r\n4800", 1, 9600},
        {"empty file", "", 1, 9600},
        {"first line not a number, even with a valid rate after it", "COM3\r\n19200", 1, 9600},
        {"leading zero reads as octal", "010\r\n38400", 8, 38400},
        {"hexadecimal", "0x10\r\n0x1C200", 16, 115200},
        {"CR alone between the values", "5\r57600", 5, 57600},
        {"LF alone between the values", "6\n14400", 6, 14400},
        {"the two custom rates", "24\r\n7200", 24, 7200},
        {"rate missing", "4", 4, 9600},
        {"rate not a number", "4\r\nfast", 4, 9600},
        {"negative port", "-3\r\n9600", 1, 9600},
        {"port beyond 16 bits", "70000\r\n9600", 1, 9600},
        {"rate beyond 32 bits", "2\r\n99999999999", 2, 9600},
        {"leading white space", "  \t7 \r\n   115200", 7, 115200},
        {"random bytes", std::string("\x93\x01\xff\x00\x1a\x7f", 6), 1, 9600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        writeFile(env.settingsFile(), c.fileBefore);
        g_portNumber = 1;
        // Where a case has no usable rate, 9600 is both the starting and the expected value.
        // UnreadablePortKeepsTheCurrentRate starts from 57600 to show that a rate is kept.
        g_baudRate = 9600;
        LoadSettings();
        EXPECT_EQ(g_portNumber, c.port);
        EXPECT_EQ(g_baudRate, c.rate);
        SaveSettings();
        EXPECT_EQ(readFile(env.settingsFile()),
                  std::to_string(c.port) + "\r\n" + std::to_string(c.rate));
    }
}

TEST(Settings, MissingFileIsCreatedAndRewritten) {
    TestEnvironment env;
    // A port other than 1, so that the 1 below is seen to be set by the load and not left over.
    g_portNumber = 9;
    g_baudRate = 9600;
    LoadSettings();
    EXPECT_EQ(g_portNumber, 1);
    EXPECT_EQ(readFile(env.settingsFile()), "");  // the reading open made it, empty
    SaveSettings();
    EXPECT_EQ(readFile(env.settingsFile()), "1\r\n9600");
}

TEST(Settings, UnreadablePortKeepsTheCurrentRate) {
    TestEnvironment env;
    // 7200 is a valid rate, so a load that read on after the bad first line would end at 7200
    // instead of 57600.
    writeFile(env.settingsFile(), "x\r\n7200");
    g_baudRate = 57600;
    LoadSettings();
    EXPECT_EQ(g_portNumber, 1);
    EXPECT_EQ(g_baudRate, 57600u);
}

TEST(Settings, SaveMakesTheMissingFolderItWritesIn) {
    TestEnvironment env;
    // A first start: nothing of the settings folder exists yet.
    ::setenv("XDG_CONFIG_HOME", (env.folder() + "fresh/config").c_str(), 1);
    g_portNumber = 4;
    g_baudRate = 38400;
    LoadSettings();
    EXPECT_FALSE(std::filesystem::exists(env.folder() + "fresh")) << "a lookup made a folder";
    SaveSettings();
    // The load had already put port 1 in place of the 4 and kept the rate, so the save writes 1
    // and 38400, making fresh, config and quilan on the way.
    EXPECT_EQ(readFile(env.folder() + "fresh/config/quilan/Quilan.ini"), "1\r\n38400");
}

TEST(Settings, AFifoAsTheSettingsFileNeverWaits) {
    TestEnvironment env;
    // A plain open of a FIFO blocks until the other end is opened too, for reading as for writing.
    // Nobody opens the other end here, so both calls have to return by themselves.
    ASSERT_EQ(::mkfifo(env.settingsFile().c_str(), 0600), 0);
    g_portNumber = 7;
    g_baudRate = 9600;
    const auto loaded = resultWithin(10s, [] {
        LoadSettings();
        return std::pair<int, unsigned>(g_portNumber, g_baudRate);
    });
    ASSERT_TRUE(loaded.has_value()) << "LoadSettings waited on the FIFO";
    EXPECT_EQ(loaded->first, 1);
    EXPECT_EQ(loaded->second, 9600u);
    ASSERT_TRUE(resultWithin(10s, [] {
        SaveSettings();
        return true;
    })) << "SaveSettings waited on the FIFO";
    struct stat st {};
    ASSERT_EQ(::stat(env.settingsFile().c_str(), &st), 0);
    // A save that wrote a new file and renamed it over the old one would leave a regular file
    // here.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(Settings, RandomBytesAlwaysLoadAPortAndARateOfTheRanges) {
    // The fixed seed gives the same 200 inputs in every run, so the round number in the trace is
    // enough to find a failing one again.
    std::mt19937 random(20240611);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::string bytes(random() % 64, '\0');
        for (char& b : bytes) {
            b = static_cast<char>(random() % 256);
        }
        // Every tenth begins like a number, so that the rate's reading is reached too.
        if (round % 10 == 0) {
            // The number lies between 0 and 29, so it can fall inside the range of 1 to 24 or
            // outside it.
            bytes = std::to_string(random() % 30) + "\r\n" + bytes;
        }
        TestEnvironment env;
        writeFile(env.settingsFile(), bytes);
        g_portNumber = 3;
        g_baudRate = 19200;
        LoadSettings();
        EXPECT_GE(g_portNumber, 1);
        EXPECT_LE(g_portNumber, 24);
        EXPECT_TRUE(isLadderRate(g_baudRate)) << g_baudRate;
        SaveSettings();
        EXPECT_EQ(readFile(env.settingsFile()),
                  std::to_string(g_portNumber) + "\r\n" + std::to_string(g_baudRate));
    }
}

// What stands in the settings file's place is never replaced or removed: the load falls back to
// COM1 at 9600 at once, and the save that cannot write leaves it as it was.
TEST(Settings, AFolderOrALinkLoopInThePlaceOfTheFileIsLeftAlone) {
    namespace fs = std::filesystem;
    enum class Kind { Folder, LinkLoop, LinkToItsOwnFolder };
    for (const Kind kind : {Kind::Folder, Kind::LinkLoop, Kind::LinkToItsOwnFolder}) {
        SCOPED_TRACE(static_cast<int>(kind));
        TestEnvironment env;
        const fs::path file = env.settingsFile();
        fs::create_directories(file.parent_path());
        switch (kind) {
            case Kind::Folder:
                fs::create_directory(file);
                // Makes the folder non-empty and lets the end of the test see that its content was
                // not touched.
                writeFile(file / "kept", "3\r\n19200");
                break;
            case Kind::LinkLoop:
                fs::create_symlink(file.string() + ".other", file);
                // The two links name each other, so following either one ends in an error and
                // never at a file.
                fs::create_symlink(file, file.string() + ".other");
                break;
            case Kind::LinkToItsOwnFolder: fs::create_directory_symlink(".", file); break;
        }
        g_portNumber = 5;
        g_baudRate = 38400;
        const auto loaded = resultWithin(10s, [] {
            LoadSettings();
            return std::pair<int, unsigned>(g_portNumber, g_baudRate);
        });
        ASSERT_TRUE(loaded.has_value()) << "LoadSettings never returned";
        EXPECT_EQ(loaded->first, 1);
        EXPECT_EQ(loaded->second, 38400u) << "a rate nothing replaced changed";
        ASSERT_TRUE(resultWithin(10s, [] {
            SaveSettings();
            return true;
        })) << "SaveSettings never returned";
        if (kind == Kind::Folder) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(file)));
            EXPECT_EQ(readFile(file / "kept"), "3\r\n19200");
        } else {
            // symlink_status looks at the entry itself. Following the link would fail on the loop
            // and report a folder for the link to ".".
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
        }
        if (kind == Kind::LinkLoop) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file.string() + ".other")));
        }
    }
}
