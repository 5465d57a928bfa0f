// quilan-cli send against quilan-sim and a scripted controller, over pseudo terminals: the real
// executables, as a script on a shop PC would run them.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "platform/settings_location.h"
#include "quilan_version.h"
#include "tests/support/child_process.h"
#include "tests/support/test_environment.h"
#include "tests/support/transcript.h"
#include "tests/support/wait_for.h"
#include "tools/controller/controller_line.h"
#include "tools/controller/pseudo_terminal.h"
#include "transfer/line_bytes.h"

using namespace std::chrono_literals;

namespace {

const std::string kCli = QUILAN_CLI;
const std::string kSim = QUILAN_SIM;

// What the text stream makes of a file on its way out: CR LF as LF, the end at the first Ctrl-Z.
std::string translated(const std::string& file) {
    std::string out;
    // For example "G1\r\nM30\x1AX" becomes "G1\nM30". Only a CR directly before an LF is dropped;
    // a lone CR, or one that is the last byte of the file, is kept.
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\x1A') {
            break;
        }
        if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') {
            continue;
        }
        out += file[i];
    }
    return out;
}

}  // namespace

class CliSendTest : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return env.folder() + "files/" + name; }

    // Starts the simulated controller accepting into `out`, with COM1 mapped to its line.
    std::unique_ptr<ChildProcess> startSimAccepting(const std::string& out) {
        const std::string link = env.folder() + "sim-line";
        auto sim = std::make_unique<ChildProcess>(
            std::vector<std::string>{kSim, "--pty", link, "--timeout", "60", "accept", out});
        // The symbolic link shows that the simulator is ready, so the send that follows finds a
        // port to open.
        EXPECT_TRUE(waitFor([&] { return std::filesystem::is_symlink(link); }));
        env.mapPort(1, link);
        return sim;
    }

    TestEnvironment env;
};

TEST_F(CliSendTest, DeliversTheTranslatedProgramByteForByte) {
    // The CR between S1200 and T1 has no LF after it and must arrive as a CR. The closing % has no
    // line end, and none may be added.
    const std::string program = "%\r\nO0001\r\nG90 G54 X0 Y0\r\nM03 S1200\rT1\r\nM30\r\n%";
    writeFile(file("part.nc"), program);
    auto sim = startSimAccepting(file("stored.nc"));
    auto cli = runChild({kCli, "send", file("part.nc")});
    EXPECT_EQ(cli.exitStatus, 0) << cli.err;
    EXPECT_NE(cli.err.find("发送完毕!"), std::string::npos) << cli.err;
    auto simResult = sim->wait(30s);
    EXPECT_EQ(simResult.exitStatus, 0) << simResult.err;
    // Both sides are escaped so that a failure prints control characters in readable form.
    EXPECT_EQ(escaped(readFile(file("stored.nc"))), escaped(translated(program)));
}

TEST_F(CliSendTest, MegabyteProgramArrivesWholeWithFlatMemory) {
    // The fixed seed produces the same programs in each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Only whole blocks are added, so the result reaches the requested size and may exceed it by
    // part of a block.
    auto programOf = [&](std::size_t size) {
        std::string text;
        while (text.size() < size) {
            text += "N" + std::to_string(random() % 100000) + " G01 X" +
                    std::to_string(random() % 1000) + "." + std::to_string(random() % 1000) +
                    "\r\n";
        }
        return text;
    };
    // Runs one complete transfer, checks what was stored and returns the peak memory of the
    // command line alone, in KiB.
    auto sendThrough = [&](const std::string& program) {
        writeFile(file("part.nc"), program);
        auto sim = startSimAccepting(file("stored.nc"));
        auto cli = runChild({kCli, "--baud", "115200", "send", file("part.nc")}, 600s);
        EXPECT_EQ(cli.exitStatus, 0) << cli.err;
        EXPECT_EQ(sim->wait(60s).exitStatus, 0);
        std::string stored = readFile(file("stored.nc"));
        // The size is compared first because it prints two short numbers when data is missing. The
        // contents are then compared without printing a megabyte.
        EXPECT_EQ(stored.size(), translated(program).size());
        EXPECT_TRUE(stored == translated(program));
        return cli.maxResidentKb;
    };
    // The small program gives the memory that the process needs in any case. The large one is 1 <<
    // 20 = 1048576 bytes, about 1024 KiB, so a program held in memory as a whole would exceed the
    // allowed growth of 512 KiB.
    long small = sendThrough(programOf(2000));
    long large = sendThrough(programOf(1 << 20));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's own bookkeeping grows with the work done; memory is judged in the plain build.
    return;
#endif
    // The program streams through a fixed buffer: a megabyte more on disk is not a megabyte more
    // in memory.
    EXPECT_LT(large - small, 512) << "peak memory grew from " << small << " to " << large << " KiB";
}

TEST_F(CliSendTest, StopSignalEndsTheSendWithBsAndItsOwnStatus) {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        controller::PseudoTerminal silent;  // never answers the start
        ASSERT_TRUE(silent.open());
        env.mapPort(2, silent.slavePath());
        writeFile(file("part.nc"), "G1");
        ChildProcess cli({kCli, "--port", "COM2", "send", file("part.nc")});
        std::uint8_t byte = 0;
        // The first byte proves that the command line has opened the port and begun to send. A
        // signal sent earlier could arrive before the transfer had started.
        ASSERT_TRUE(controller::readByte(silent.master(), byte, 10s));
        cli.signal(signalNumber);
        auto result = cli.wait(30s);
        // 128 plus the signal's number, as shells report it: 130 for SIGINT (2) and 143 for
        // SIGTERM (15).
        EXPECT_EQ(result.exitStatus, 128 + signalNumber) << result.err;
        std::string rest = transcript(controller::drain(silent.master(), 300ms));
        // Only the end of the output is compared, because how much was sent before the signal
        // depends on timing.
        const std::string end = runOf("BS", kMarkRepeat);
        // Has to stop the test here: with a shorter output the unsigned subtraction below would
        // wrap and substr() would throw.
        ASSERT_GE(rest.size(), end.size()) << rest;
        EXPECT_EQ(rest.substr(rest.size() - end.size()), end) << rest;
    }
}

TEST_F(CliSendTest, BadInputGetsAClearMessageAndTouchesNothing) {
    std::filesystem::create_directories(file("a-folder"));
    writeFile(file("part.nc"), "G1");
    env.mapPort(3, "/nonexistent/ttyUSB7");
    // Status 2 is for a command line that is itself wrong, status 1 for a file or port that cannot
    // be used. 4800 is a number but not an offered rate, so the message names it, while "fast"
    // brings the usage text.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {"no command", {}, 2, "usage:"},
        {"unknown command", {"fetch", "x"}, 2, "unknown command"},
        {"missing argument", {"send"}, 2, "usage:"},
        {"rate off the ladder", {"--baud", "4800", "send", file("part.nc")}, 2, "4800"},
        {"rate not a number", {"--baud", "fast", "send", file("part.nc")}, 2, "usage:"},
        {"unknown port name", {"--port", "COM25", "send", file("part.nc")}, 2, "COM25"},
        {"not a port name", {"--port", "LPT1", "send", file("part.nc")}, 2, "LPT1"},
        {"missing file", {"send", file("missing.nc")}, 1, "无法打开该文件!"},
        {"a folder as the file", {"send", file("a-folder")}, 1, "无法打开该文件!"},
        {"mapped port missing", {"--port", "COM3", "send", file("part.nc")}, 1, "COM3 通讯口有误!"},
        {"a device that is not a terminal",
         {"--port", "/dev/null", "send", file("part.nc")},
         1,
         "/dev/null 通讯口有误!"},
    };
    // The expected text may stand anywhere in standard error, so the words around it can change
    // without breaking a case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{kCli};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = runChild(argv, 30s);
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // Opening a file that is to be sent must not create it.
    EXPECT_FALSE(std::filesystem::exists(file("missing.nc"))) << "a typing slip made a file";
    // The commands with --port and --baud must not have saved those values as settings either.
    EXPECT_FALSE(std::filesystem::exists(settingsFilePath())) << "the command line wrote settings";
}

TEST_F(CliSendTest, UsageListsEveryCommandWithItsArgument) {
    // Scripts and operators read this text; its commands and their columns stay as they are.
    const std::string usage =
        "usage: quilan-cli [--port PORT] [--baud RATE] COMMAND [ARGUMENT...]\n"
        "\n"
        "commands:\n"
        "  send FILE                 send a CNC program to the controller\n"
        "  receive FILE              receive a CNC program from the controller into FILE\n"
        "  send-package FOLDER       send the parameter and PLC files of FOLDER\n"
        "  receive-package FOLDER    receive the parameter and PLC files into FOLDER\n"
        "  send-system FOLDER        send the system software KORAX of FOLDER\n"
        "  receive-system FOLDER     receive the system software into FOLDER/KORAX\n"
        "  post N                    hand command N to the running dialog of this user\n"
        "  listen [--kind KIND] FOLDER receive program after program into FOLDER until stopped\n"
        "  verify FILE               receive the controller's program and compare it with FILE\n"
        "  history [--last N] [--json] show the transfer history\n"
        "  selftest                  test the port's loopback plug at every rate\n"
        "  ports [--json]            list the ports, their devices and states, and the devices "
        "to map\n"
        "  map COMn DEVICE           map COMn to DEVICE, by its /dev/serial/by-id name if it has "
        "one\n"
        "  unmap COMn                remove the map entry of COMn: /dev/ttyS<n-1> serves again\n"
        "\n"
        "  --port PORT   COM1 to COM24 (see the port map beside the settings file) or a device "
        "path\n"
        "  --baud RATE   7200, 9600, 14400, 19200, 38400, 57600 or 115200\n"
        "  --progress    show progress also when standard error is no terminal (a line every 10 "
        "%)\n"
        "  -h, --help    this text; COMMAND --help tells of one command\n"
        "  --version     the program's version\n"
        "Without --port and --baud the settings file's values serve; it is never written.\n"
        "Exit status: 0 done, 1 the port or a file could not be used or data was lost, 2 usage,\n"
        "3 verify found a difference,\n"
        "128+N stopped by signal N (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).\n";
    // An unknown command puts the message, an empty line and the whole usage text on standard
    // error. Standard output stays empty, so a script that reads it gets nothing by mistake.
    auto result = runChild({kCli, "receive-firmware", file("x")}, 30s);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "quilan-cli: unknown command 'receive-firmware'\n\n" + usage);
    EXPECT_EQ(result.out, "");
    // Asked for, the same text goes to standard output, and nothing is wrong.
    for (const char* ask : {"--help", "-h"}) {
        SCOPED_TRACE(ask);
        auto help = runChild({kCli, ask}, 30s);
        EXPECT_EQ(help.exitStatus, 0);
        // Compared as a whole, so a new command or a shifted column needs the text above changed
        // with it.
        EXPECT_EQ(help.out, usage);
        EXPECT_EQ(help.err, "");
    }
}

TEST_F(CliSendTest, EachCommandHasItsOwnHelpAndTheProgramItsVersion) {
    // The usage of post, ports, map and unmap names neither --port nor --baud, unlike that of the
    // transfers. The version comes from the program's own header, so a new version needs no change
    // here.
    struct Case {
        std::vector<std::string> args;
        std::string firstLine;
    } cases[] = {
        {{"send", "--help"}, "usage: quilan-cli [--port PORT] [--baud RATE] send FILE\n"},
        {{"receive-system", "-h"},
         "usage: quilan-cli [--port PORT] [--baud RATE] receive-system FOLDER\n"},
        {{"post", "--help"}, "usage: quilan-cli post N\n"},
        {{"ports", "--help"}, "usage: quilan-cli ports [--json]\n"},
        {{"map", "--help"}, "usage: quilan-cli map COMn DEVICE\n"},
        {{"unmap", "--help"}, "usage: quilan-cli unmap COMn\n"},
        {{"--version"}, "quilan-cli " + std::string(kVersionText) + "\n"},
    };
    // The help must come although the command's required argument is missing, with status 0 and on
    // standard output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> argv{kCli};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = runChild(argv, 30s);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        // Only the first line is compared; the text after it is free to change.
        EXPECT_EQ(result.out.substr(0, c.firstLine.size()), c.firstLine) << result.out;
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(CliSendTest, SettingsFileServesWithoutBeingWritten) {
    struct Case {
        const char* name;
        // A std::string with an explicit length, because the second case contains a zero byte:
        // four bytes and the seven letters of "garbage" make 11. A plain literal would end at the
        // zero.
        std::string settings;
    } cases[] = {
        {"port 2 from the file", "2\r\n19200"},
        {"random bytes fall back to COM1 at 9600", std::string("\xF3\x01\x99\x00garbage", 11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(env.settingsFile(), c.settings);
        auto sim = startSimAccepting(file("stored.nc"));
        // startSimAccepting() has mapped COM1; now COM2 leads to the same simulator, as the first
        // case takes its port from the file.
        env.mapPort(2, env.folder() + "sim-line");
        writeFile(file("part.nc"), "G1\r\n");
        auto cli = runChild({kCli, "send", file("part.nc")});
        EXPECT_EQ(cli.exitStatus, 0) << cli.err;
        EXPECT_EQ(sim->wait(30s).exitStatus, 0);
        EXPECT_EQ(readFile(file("stored.nc")), "G1\n");
        // Compared byte for byte: even unusable settings must be left as they were and not
        // replaced by the defaults.
        EXPECT_EQ(readFile(env.settingsFile()), c.settings);
        // Neither port leads to this round's simulator any more, so the next round depends on the
        // mappings it makes itself.
        env.mapPort(1, "/nonexistent/quilan-test-device");
        env.mapPort(2, "/nonexistent/quilan-test-device");
    }
}

TEST_F(CliSendTest, OnATerminalTheProgressStaysOnOneLine) {
    std::string program;
    // 3000 blocks of 40890 bytes on disk. The CR of each line end is dropped on the way, so the
    // progress must finish at 37890, the number of characters sent.
    for (int n = 0; n < 3000; ++n) {
        program += "N" + std::to_string(n) + " G01 X1\r\n";
    }
    writeFile(file("part.nc"), program);
    controller::PseudoTerminal terminal;  // the operator's terminal window
    ASSERT_TRUE(terminal.open());
    auto sim = startSimAccepting(file("stored.nc"));
    // The child's output goes to the slave side of the pseudo terminal and the test reads it from
    // the master. `terminal` is declared before `cli` and so outlives it.
    ChildProcess cli({kCli, "--baud", "115200", "send", file("part.nc")}, terminal.slavePath());
    std::string shown;
    std::uint8_t byte;
    // Until the completion text's line end; the terminal keeps what the program wrote.
    while (shown.find("发送完毕!\n") == std::string::npos &&
           controller::readByte(terminal.master(), byte, 30s)) {
        shown += static_cast<char>(byte);
    }
    EXPECT_EQ(cli.wait(30s).exitStatus, 0);
    sim->wait(30s);
    // The command line's own line: bytes, percent, rate and time left.
    const std::string last = std::to_string(translated(program).size()) + " bytes  ";
    // Each update returns to the start of the line and erases what was left of the last one; the
    // last update shows every character sent, and the completion text follows on a line of its own.
    EXPECT_EQ(shown.rfind("\r", 0), 0u) << escaped(shown.substr(0, 40));
    EXPECT_NE(shown.find("\033[K"), std::string::npos);
    // The last carriage return begins the final update. The position after it is where the byte
    // count must stand.
    std::size_t lastUpdate = shown.rfind('\r');
    ASSERT_NE(lastUpdate, std::string::npos);
    EXPECT_EQ(shown.substr(lastUpdate + 1, last.size()), last) << escaped(shown.substr(lastUpdate));
    // The line end before the completion text is the one that closes the progress line; without it
    // the text would follow the numbers on the same line.
    EXPECT_EQ(shown.substr(shown.size() - std::string("\n发送完毕!\n").size()), "\n发送完毕!\n");
}

TEST_F(CliSendTest, AFifoAsTheProgramFailsPromptly) {
    controller::PseudoTerminal line;  // a port that opens, so the file alone decides
    ASSERT_TRUE(line.open());
    env.mapPort(1, line.slavePath());
    // Opening a FIFO for reading normally blocks until a writer opens it, and here there is none.
    // The command has to notice that this is not an ordinary file.
    ASSERT_EQ(::mkfifo(file("part.nc").c_str(), 0600), 0);
    // The limit of 20 s turns a blocked open into a failed test, and killedForTime tells that case
    // from an ordinary error status.
    auto cli = runChild({kCli, "send", file("part.nc")}, 20s);
    EXPECT_FALSE(cli.killedForTime) << "quilan-cli waited on the FIFO";
    EXPECT_EQ(cli.exitStatus, 1) << cli.err;
    EXPECT_NE(cli.err.find("无法打开该文件!"), std::string::npos) << cli.err;
}
