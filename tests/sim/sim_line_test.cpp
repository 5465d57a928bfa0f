// quilan-sim's faults and its paced line, each seen from a bare PC end that checks every byte the
// controller sends and when it comes.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "tests/sim/sim_support.h"
#include "tests/support/temp_folder.h"

using namespace simtest;
namespace fs = std::filesystem;

// Starts the simulator and plays the PC by hand through PcEnd. To send, the PC opens with SOH,
// waits for ACK, ends each block with STX, waits for its BEL and closes with three BS. To receive,
// it opens with ACK, gets SOH and then blocks of at most 14 data bytes, answers each STX with BEL,
// and stops at BS. start serves the tests on a pseudo-terminal; those on TCP build their process
// themselves.
class SimLineTest : public ::testing::Test {
protected:
    std::string link() const { return folder / "line"; }
    std::unique_ptr<ChildProcess> start(std::vector<std::string> args) {
        return startOnPty(link(), std::move(args));
    }
    TempFolder folder{"quilan-sim-test"};
};

TEST_F(SimLineTest, HelpAndUsageErrors) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string says;  // on standard output for status 0, on standard error otherwise
    } cases[] = {
        {"help", {"--help"}, 0, "--hangup-after"},
        {"short help", {"-h"}, 0, "serve"},
        {"no line", {"accept", "x"}, 2, "--pty LINK, --device PATH or --tcp HOST:PORT"},
        {"two lines", {"--pty", "a", "--tcp", "127.0.0.1:1", "accept", "x"}, 2, "one line"},
        {"no command", {"--pty", "a"}, 2, "give a command"},
        {"command without operand", {"--pty", "a", "offer"}, 2, "FILE"},
        {"unknown command", {"--pty", "a", "fetch", "x"}, 2, "fetch"},
        {"unknown option", {"--pty", "a", "--loud", "accept", "x"}, 2, "--loud"},
        {"noise above one", {"--pty", "a", "--noise", "1.5", "accept", "x"}, 2, "--noise"},
        {"latency not a number", {"--pty", "a", "--latency", "soon", "accept", "x"}, 2, "soon"},
        {"hang-up after nothing",
         {"--pty", "a", "--hangup-after", "0", "serve", "x"},
         2,
         "--hangup-after"},
        {"echo with a command", {"--pty", "a", "--echo", "accept", "x"}, 2, "--echo"},
        {"corruption without echo",
         {"--pty", "a", "--echo-corrupt", "3", "accept", "x"},
         2,
         "--echo"},
        {"device rate off its speeds",
         {"--device", "/dev/null", "--baud", "4800", "accept", "x"},
         2,
         "--baud 4800 is not served on a device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The program's own path comes first, as argv[0]; the arguments of the case follow it.
        std::vector<std::string> argv{kSim};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = runChild(argv, 30s);
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        const std::string& where = c.status == 0 ? result.out : result.err;
        EXPECT_NE(where.find(c.says), std::string::npos) << where;
        // The other stream has to stay empty: help writes nothing to standard error, and a refused
        // command nothing to standard output.
        EXPECT_EQ(c.status == 0 ? result.err : result.out, "");
    }
    // The name is relative, so the link would appear in the current folder. The arguments have to
    // be checked before a line is made.
    EXPECT_FALSE(fs::exists("a")) << "a refused command made its line";
}

TEST_F(SimLineTest, LatencyDelaysEveryAnswerBothWays) {
    constexpr auto kLatency = 150ms;
    const std::string latency = std::to_string(kLatency.count());
    {
        SCOPED_TRACE("accepting: ACK to the start, BEL to each block end");
        auto sim = start({"--latency", latency, "--timeout", "30", "accept", folder / "got"});
        auto pc = PcEnd::terminal(link());
        // The clock is read before the send, here and in the other timing tests. Whatever the
        // machine adds then lengthens the measured time, and a lower bound cannot fail because of
        // it.
        auto asked = Clock::now();
        pc.send(SOH);
        ASSERT_TRUE(pc.readUntil(ACK));
        EXPECT_GE(Clock::now() - asked, kLatency);
        // A second block shows that the delay applies to every answer and not just to the first
        // one after the start.
        for (int block = 0; block < 2; ++block) {
            asked = Clock::now();
            pc.send("G01 X1\n" + std::string(1, char(STX)));
            ASSERT_TRUE(pc.readUntil(BEL));
            EXPECT_GE(Clock::now() - asked, kLatency);
        }
        pc.send(std::string(3, char(BS)));
        EXPECT_EQ(sim->wait(30s).exitStatus, 0);
        EXPECT_EQ(readBytes(folder / "got"), "G01 X1\nG01 X1\n");
    }
    {
        SCOPED_TRACE("offering: SOH to the PC's ACK, the next block to each BEL");
        writeBytes(folder / "offer", std::string(30, 'A'));
        auto sim = start({"--latency", latency, "--timeout", "30", "offer", folder / "offer"});
        auto pc = PcEnd::terminal(link());
        auto asked = Clock::now();
        pc.send(ACK);
        ASSERT_TRUE(pc.readUntil(SOH));
        EXPECT_GE(Clock::now() - asked, kLatency);
        std::string data;
        for (int block = 0; block < 3; ++block) {
            ASSERT_TRUE(pc.readUntil(STX, &data));
            asked = Clock::now();
            pc.send(BEL);
            std::uint8_t next = 0;
            ASSERT_TRUE(pc.read(next));
            EXPECT_GE(Clock::now() - asked, kLatency);
            // The 30 bytes travel as blocks of 14, 14 and 2. The byte read after a BEL is already
            // the first of the next block, so it is added by hand before readUntil collects the
            // rest. After the third BEL it is the closing BS, which is why the expected data ends
            // with one.
            data += char(next);
        }
        EXPECT_EQ(data, std::string(30, 'A') + char(BS));
        EXPECT_EQ(sim->wait(30s).exitStatus, 0);
    }
}

TEST_F(SimLineTest, BaudPacesTheLineBothWays) {
    constexpr int kRate = 1200;
    // Ten bit times for each byte: 10,000,000 / 1200 gives 8333 microseconds. The division rounds
    // down, so the bounds built on it stay just below the true time.
    const auto byteTime = std::chrono::microseconds(10'000'000 / kRate);
    {
        SCOPED_TRACE("what the PC writes is taken one byte time after another");
        auto sim =
            start({"--baud", std::to_string(kRate), "--timeout", "30", "accept", folder / "got"});
        auto pc = PcEnd::terminal(link());
        pc.send(SOH);
        ASSERT_TRUE(pc.readUntil(ACK));
        // Thirteen bytes. With the STX and the returning BEL, fifteen byte times pass, about 125
        // ms.
        const std::string block = "G01 X12.5 Y7\n";
        const auto written = Clock::now();
        pc.send(block + char(STX));
        ASSERT_TRUE(pc.readUntil(BEL));
        // Every byte of the block and its STX crossed the line, then the BEL came back across.
        EXPECT_GE(Clock::now() - written, byteTime * static_cast<int>(block.size() + 2));
        pc.send(std::string(3, char(BS)));
        EXPECT_EQ(sim->wait(30s).exitStatus, 0);
        EXPECT_EQ(readBytes(folder / "got"), block);
    }
    {
        SCOPED_TRACE("what the controller sends goes out one byte time after another");
        writeBytes(folder / "offer", "ABCDEFGHIJKLMNOPQRST");
        auto sim =
            start({"--baud", std::to_string(kRate), "--timeout", "30", "offer", folder / "offer"});
        auto pc = PcEnd::terminal(link());
        const auto asked = Clock::now();
        pc.send(ACK);
        std::vector<Clock::time_point> arrivals;
        std::string got;
        std::uint8_t byte;
        while (pc.read(byte) && byte != BS) {
            arrivals.push_back(Clock::now());
            got += char(byte);
            if (byte == STX) {
                // The next block is sent only after this answer, so without it the loop would
                // never see the remaining six letters.
                pc.send(BEL);
            }
        }
        // The literal is split after \x01 because a hexadecimal escape takes in every hex digit
        // that follows, and A to F are such digits. \x02 can stand directly before O, which is
        // none.
        EXPECT_EQ(got,
                  "\x01"
                  "ABCDEFGHIJKLMN\x02OPQRST\x02");
        // SOH, 14 letters, STX, 6 letters and STX make 23; the BS ends the loop uncounted. Index
        // 15 below is therefore the first STX, and with the PC's ACK before it 17 byte times have
        // passed, about 142 ms.
        ASSERT_EQ(arrivals.size(), 23u);
        // The ACK, the SOH, fourteen bytes and the STX of the first block, one after another.
        // (Timed from the PC's own write: when a byte is noticed on arrival depends on the
        // machine, when it can have come at the earliest does not.)
        EXPECT_GE(arrivals[15] - asked, byteTime * 17);
        EXPECT_EQ(sim->wait(30s).exitStatus, 0);
    }
}

TEST_F(SimLineTest, NoiseIsOnlyBytesThePcIgnoresAndRepeatsWithItsSeed) {
    const std::string program = programOf(40);
    writeBytes(folder / "offer", program);
    // Plays a receiving PC: ACK, BEL for each STX, until the first BS; returns all it got.
    auto receive = [&](const std::string& seed) {
        auto sim =
            start({"--noise", "0.2", "--seed", seed, "--timeout", "30", "offer", folder / "offer"});
        auto pc = PcEnd::terminal(link());
        pc.send(ACK);
        std::string got;
        std::uint8_t byte;
        while (pc.read(byte)) {
            got += char(byte);
            if (byte == STX) {
                pc.send(BEL);
            }
            // What follows the first BS is not collected, so two runs are compared over the same
            // stretch of the line.
            if (byte == BS) {
                break;
            }
        }
        auto result = sim->wait(30s);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(result.err.find("noise bytes sent"), std::string::npos) << result.err;
        return got;
    };
    const std::string first = receive("11");
    // The bytes are sorted by value alone. That works because storedByNoReception names neither
    // the control bytes of the exchange nor any character of the program; otherwise clean would
    // lack them and differ from what is expected.
    std::string clean, noise;
    for (char c : first) {
        (storedByNoReception(std::uint8_t(c)) ? noise : clean) += c;
    }
    // About one byte in five of some 1,100 carries noise before it.
    EXPECT_GT(noise.size(), 100u);
    std::string expected(1, char(SOH));
    // Rebuilds the line as it is without noise. substr returns what is left when fewer than 14
    // bytes remain, so the last block may be shorter but still gets its STX.
    for (std::size_t at = 0; at < program.size(); at += 14) {
        expected += program.substr(at, 14) + char(STX);
    }
    expected += char(BS);
    EXPECT_EQ(clean, expected);
    EXPECT_EQ(receive("11"), first) << "the same seed gives the same line";
    EXPECT_NE(receive("12"), first) << "another seed gives other noise";
}

TEST_F(SimLineTest, StrayBytesBeforeAnswersAreNeverAnAnswerOrAStart) {
    auto sim =
        start({"--noise", "0.6", "--seed", "5", "--timeout", "30", "accept", folder / "got"});
    auto pc = PcEnd::terminal(link());
    // Gathers, over the whole exchange, the bytes that come before each awaited answer.
    std::string strays;
    pc.send(SOH);
    ASSERT_TRUE(pc.readUntil(ACK, &strays));
    const std::string program = programOf(20);
    for (std::size_t at = 0; at < program.size(); at += 14) {
        pc.send(program.substr(at, 14) + char(STX));
        ASSERT_TRUE(pc.readUntil(BEL, &strays));
    }
    pc.send(std::string(3, char(BS)));
    auto result = sim->wait(30s);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(readBytes(folder / "got"), program);
    // Some 500 bytes make about 36 blocks, so with the ACK there are 37 answers. At a rate of 0.6
    // about 22 stray bytes are to be expected, well above this bound.
    EXPECT_GT(strays.size(), 10u);
    // readUntil passes over bytes other than the one it waits for, so a stray BEL or SOH before
    // the ACK would go unnoticed without this search.
    EXPECT_EQ(strays.find_first_of(std::string{char(ACK), char(BEL), char(SOH)}),
              std::string::npos);
}

TEST_F(SimLineTest, SilentControllerNeverAnswers) {
    writeBytes(folder / "offer", "G1\n");
    struct Case {
        const char* command;
        std::string start;  // what the PC sends first
    } cases[] = {
        {"accept", std::string(3, char(SOH)) + "G01" + char(STX)},
        {"offer", std::string(3, char(ACK))},
        {"serve", std::string(3, char(SOH)) + "G01" + char(STX)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto sim = start({"--silent", "--timeout", "2", c.command,
                          std::string(c.command) == "serve" ? folder.path() : folder / "offer"});
        auto pc = PcEnd::terminal(link());
        pc.send(c.start);
        std::uint8_t byte;
        // The wait of 1.5 seconds is shorter than the simulator's time-out of 2, so the silence is
        // observed before that time-out can end the process.
        EXPECT_FALSE(pc.read(byte, 1500ms)) << "answered " << int(byte);
        // accept and offer end with status 1 when the time-out passes without a transfer. For
        // serve no end is awaited.
        if (std::string(c.command) != "serve") {
            EXPECT_EQ(sim->wait(30s).exitStatus, 1);
        }
    }
}

TEST_F(SimLineTest, HangsUpAfterTheBytesAskedFor) {
    const std::string program = programOf(10);
    writeBytes(folder / "offer", program);
    {
        SCOPED_TRACE("offering: ACK read, then SOH, a block, STX, BEL read, twelve bytes");
        // Bytes in both directions count. ACK, SOH, 14 data bytes, STX and BEL make 18, which
        // leaves 12 of the 30 for the second block.
        auto sim = start({"--hangup-after", "30", "--timeout", "30", "offer", folder / "offer"});
        auto pc = PcEnd::terminal(link());
        pc.send(ACK);
        std::string got;
        std::uint8_t byte;
        const auto started = Clock::now();
        // Ends when a read fails. A read that merely ran out of time would take 20 seconds, so
        // staying below the 10 seconds checked next means that the line itself went away.
        while (pc.read(byte, 20s)) {
            got += char(byte);
            if (byte == STX) {
                pc.send(BEL);
            }
        }
        EXPECT_LT(Clock::now() - started, 10s) << "the line went quiet instead of away";
        EXPECT_EQ(got, char(SOH) + program.substr(0, 14) + char(STX) + program.substr(14, 12));
        auto result = sim->wait(30s);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find("hung up after 30 bytes"), std::string::npos) << result.err;
    }
    {
        SCOPED_TRACE("accepting: SOH, ACK, a block, STX, BEL, two bytes");
        auto sim = start({"--hangup-after", "20", "--timeout", "30", "accept", folder / "got"});
        auto pc = PcEnd::terminal(link());
        pc.send(SOH);
        ASSERT_TRUE(pc.readUntil(ACK));
        pc.send(program.substr(0, 14) + char(STX));
        ASSERT_TRUE(pc.readUntil(BEL));
        // The PC writes a whole block, but the count has reached 18 with the first BEL, so the
        // controller takes just two bytes of it before it hangs up.
        pc.send(program.substr(14, 14) + char(STX));
        std::uint8_t byte;
        EXPECT_FALSE(pc.read(byte, 5s));
        auto result = sim->wait(30s);
        EXPECT_EQ(result.exitStatus, 1);
        // The cut reception keeps what arrived, 14 + 2 = 16 bytes, under the name given to accept.
        // serve stores a cut program with .partial added instead.
        EXPECT_EQ(readBytes(folder / "got"), program.substr(0, 16));
    }
}

TEST_F(SimLineTest, ServeTakesANewLineAfterEachHangUp) {
    auto sim = start({"--hangup-after", "4", "serve", folder.path()});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Read before the line is used, because a changed target is the sign that the link names a
        // new line. Opening it again before that change could reach the line that has just hung
        // up.
        const auto target = fs::read_symlink(link());
        auto pc = PcEnd::terminal(link());
        pc.send(SOH);
        ASSERT_TRUE(pc.readUntil(ACK));
        pc.send("AB");  // the fourth byte: the controller hangs up
        std::uint8_t byte;
        EXPECT_FALSE(pc.read(byte, 5s));
        // With an error_code the call does not throw if the link cannot be read at that moment, so
        // the exception cannot break out of the wait.
        std::error_code ignored;
        EXPECT_TRUE(waitFor([&] { return fs::read_symlink(link(), ignored) != target; }))
            << "the link still names the line that hung up";
    }
    // Both cut receptions are kept and numbered in order. The second file is waited for because
    // the hang-up may be noticed here before the file is there.
    EXPECT_TRUE(waitFor([&] { return fs::exists(folder / "received-2.partial"); }));
    EXPECT_EQ(readBytes(folder / "received-1.partial"), "AB");
}

TEST_F(SimLineTest, StopsConfirmingBlocksAfterTheNumberAsked) {
    auto sim = start({"--no-bel-after", "2", "--timeout", "30", "accept", folder / "got"});
    auto pc = PcEnd::terminal(link());
    pc.send(SOH);
    ASSERT_TRUE(pc.readUntil(ACK));
    for (const char* block : {"N1 G01\n", "N2 G02\n"}) {
        pc.send(std::string(block) + char(STX));
        EXPECT_TRUE(pc.readUntil(BEL)) << block;
    }
    // The third block gets no BEL but is still stored, as the file shows at the end, and the
    // closing BS still lead to status 0. The option holds back the confirmation and not the
    // reception.
    pc.send(std::string("N3 G03\n") + char(STX));
    std::uint8_t byte;
    EXPECT_FALSE(pc.read(byte, 1500ms)) << "answered " << int(byte);
    pc.send(std::string(3, char(BS)));
    EXPECT_EQ(sim->wait(30s).exitStatus, 0);
    EXPECT_EQ(readBytes(folder / "got"), "N1 G01\nN2 G02\nN3 G03\n");
}

TEST_F(SimLineTest, EchoPlaysALoopbackPlug) {
    std::string every;
    // All 256 values include control characters that a terminal outside raw mode would act on or
    // change, such as those for interrupt and flow control.
    for (int b = 0; b < 256; ++b) {
        every += char(b);
    }
    std::string corrupted = every;
    // The option counts from 1, so 10 means index 9. The byte there is 0x09, and with all bits
    // inverted it comes back as 0xF6.
    corrupted[9] = char(~corrupted[9]);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string back;
    } cases[] = {
        {"every byte value back", {}, every},
        {"the tenth byte flipped", {"--echo-corrupt", "10"}, corrupted},
        {"paced", {"--baud", "115200"}, every},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--echo", "--timeout", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto sim = start(args);
        auto pc = PcEnd::terminal(link());
        const auto written = Clock::now();
        pc.send(every);
        std::string back;
        std::uint8_t byte;
        // Stops at the full count or at the first read that fails, so a lost byte shows up as a
        // shorter string in the comparison and does not hang the test.
        while (back.size() < every.size() && pc.read(byte, 5s)) {
            back += char(byte);
        }
        EXPECT_EQ(back, c.back);
        if (std::string(c.name) == "paced") {
            // At 115200 baud a byte takes 86.8 microseconds, rounded down to 86 here. 256 of them
            // make about 22 ms.
            EXPECT_GE(Clock::now() - written, std::chrono::microseconds(86) * 256);
        }
        pc.close();
        // The count of echoed bytes is compared as the whole of standard output, so it is read
        // after the simulator has ended.
        auto result = sim->wait(30s);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, "echoed 256 bytes\n");
    }
}

TEST_F(SimLineTest, EchoLatencyDelaysEachByteWithoutQueueingThem) {
    // The latency shifts the stream as a whole and is no pause between bytes: forty bytes written
    // together may all come back about 100 ms later. The upper bound of 2.5 seconds gives a slow
    // machine room and still lies below the four seconds of a queue.
    auto sim = start({"--echo", "--latency", "100", "--timeout", "2"});
    auto pc = PcEnd::terminal(link());
    const auto written = Clock::now();
    pc.send(std::string(40, 'U'));
    std::uint8_t byte;
    ASSERT_TRUE(pc.read(byte, 5s));
    EXPECT_GE(Clock::now() - written, 100ms);
    for (int n = 1; n < 40; ++n) {
        ASSERT_TRUE(pc.read(byte, 5s));
    }
    // Forty bytes one latency after each other would take four seconds.
    EXPECT_LT(Clock::now() - written, 2500ms);
}

TEST_F(SimLineTest, TcpServesOneConnectionAtATime) {
    const int port = freeTcpPort();
    auto sim = std::make_unique<ChildProcess>(std::vector<std::string>{
        kSim, "--tcp", "127.0.0.1:" + std::to_string(port), "serve", folder.path()});
    auto first = PcEnd::connection(port);
    auto second = PcEnd::connection(port);
    // The second PC speaks first, yet the first is served: the order of the connections decides.
    // This SOH stays in the socket meanwhile, so the ACK that comes later needs no second one.
    second.send(SOH);
    first.send(SOH);
    ASSERT_TRUE(first.readUntil(ACK));
    std::uint8_t byte;
    EXPECT_FALSE(second.read(byte, 500ms)) << "a second PC was served beside the first";
    first.send(std::string("G01 X1\n") + char(STX));
    ASSERT_TRUE(first.readUntil(BEL));
    first.send(std::string(3, char(BS)));
    // No answer is awaited for the closing BS, so the finished file is the sign that the reception
    // is over. The first connection is closed only after that.
    ASSERT_TRUE(waitFor([&] { return readBytes(folder / "received-1") == "G01 X1\n"; }));
    first.close();
    // The next PC in the queue is served once the first has gone.
    ASSERT_TRUE(second.readUntil(ACK));
    second.send(std::string("G02 Y2\n") + char(STX));
    ASSERT_TRUE(second.readUntil(BEL));
    second.send(std::string(3, char(BS)));
    EXPECT_TRUE(waitFor([&] { return readBytes(folder / "received-2") == "G02 Y2\n"; }));
    // The server would go on waiting for further connections, so it is told to stop.
    sim->signal(SIGTERM);
}

TEST_F(SimLineTest, TcpFaultsActOnTheConnection) {
    const int port = freeTcpPort();
    writeBytes(folder / "offer", programOf(5));
    auto sim = std::make_unique<ChildProcess>(std::vector<std::string>{
        kSim, "--tcp", "127.0.0.1:" + std::to_string(port), "--hangup-after", "10", "--latency",
        "80", "serve", folder.path()});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto pc = PcEnd::connection(port);
        const auto asked = Clock::now();
        pc.send(ACK);
        std::string got;
        ASSERT_TRUE(pc.readUntil(SOH));
        EXPECT_GE(Clock::now() - asked, 80ms);
        std::uint8_t byte;
        // Reads until the connection is closed. The SOH is not in got, since readUntil has
        // consumed it, and no BEL is needed because the eight bytes do not fill a block of 14.
        while (pc.read(byte, 5s)) {
            got += char(byte);
        }
        // Ten bytes in all: the ACK read, the SOH and eight bytes of the program; then the
        // connection is closed and the count starts again for the next one.
        EXPECT_EQ(got, programOf(5).substr(0, 8));
    }
    sim->signal(SIGTERM);
}
