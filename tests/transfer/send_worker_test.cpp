// The send worker on a real pseudo terminal against a scripted controller that checks every byte
// the PC sends and its order.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/control_ids.h"
#include "serial/line_settings.h"
#include "tests/support/line_fixture.h"
#include "tests/support/process_cpu.h"
#include "tests/support/transcript.h"
#include "tests/support/wait_for.h"
#include "transfer/line_bytes.h"
#include "transfer/transfer_start.h"
#include "transfer/transfer_state.h"

using controller::AcceptOptions;
using controller::AcceptResult;
using namespace std::chrono_literals;

namespace {

// The run of start marks and the one SOH after the controller's ACK.
const std::string kStart = runOf("SOH", kMarkRepeat + 1);
const std::string kEnd = runOf("BS", kMarkRepeat);

}  // namespace

class SendWorkerTest : public LineFixture {
protected:
    // Sends `content` as a program file; returns everything the PC sent, up to the quiet after BS.
    std::vector<controller::ReceivedByte> send(const std::string& content,
                                               AcceptOptions options = {}) {
        const std::string path = fileInFolder("program.nc");
        writeFile(path, content);
        AcceptResult accepted;
        std::thread controllerSide([&] {
            accepted = controller::acceptTransmission(line.master(), options);
            auto rest = controller::drain(line.master(), 400ms);
            accepted.log.insert(accepted.log.end(), rest.begin(), rest.end());
        });
        EXPECT_EQ(PrepareSendProgram(path), PrepareResult::Ready);
        StartSendWorker('N');
        finished = finishSend();
        controllerSide.join();
        EXPECT_TRUE(accepted.ended) << "no BS reached the controller";
        return accepted.log;
    }

    FinishedTransfer finished = FinishedTransfer::None;
};

struct SendCase {
    const char* name;
    std::string file;
    std::string expected;  // between the start handshake and the end
    int counted;
};

TEST_F(SendWorkerTest, SendsBlocksOfAtMostFourteenCharactersEachConfirmed) {
    const std::string fourteen = "G01X10Y20Z30F5";
    const SendCase cases[] = {
        {"empty file: one empty block exchange", "", "STX", 0},
        {"14 characters: a full block, then an empty one", fourteen, escaped(fourteen) + " STX STX",
         14},
        {"15 characters: 14 and 1, no empty block", fourteen + "M",
         escaped(fourteen) + " STX \"M\" STX", 15},
        {"28 characters: two full blocks and an empty one", fourteen + fourteen,
         escaped(fourteen) + " STX " + escaped(fourteen) + " STX STX", 28},
        {"CR LF goes out as LF and counts once", "N1\r\nN2\r\n", escaped("N1\nN2\n") + " STX", 6},
        {"a lone CR goes out unchanged", "N1\rN2", escaped("N1\rN2") + " STX", 5},
        {"0xFF ends its block and is never sent",
         "AB\xFF"
         "CD",
         "\"AB\" STX \"CD\" STX", 4},
        {"NUL cuts the rest of its block", std::string("ab\0cdefghijklmnopq", 18),
         "\"ab\" STX \"nopq\" STX", 6},
        {"Ctrl-Z ends the file", "G0\x1AG1", "\"G0\" STX", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = send(c.file);
        EXPECT_EQ(transcript(log), kStart + " " + c.expected + " " + kEnd);
        EXPECT_EQ(g_byteCount.load(), c.counted);
        EXPECT_EQ(finished, FinishedTransfer::Sent);
    }
}

TEST_F(SendWorkerTest, RepeatsSohUntilAckAndPausesBeforeData) {
    AcceptOptions options;
    options.ackOnSoh = kMarkRepeat + 2;  // the run of start marks, then two repeats unanswered
    auto log = send("G1", options);
    EXPECT_EQ(transcript(log), runOf("SOH", kMarkRepeat + 3) + " \"G1\" STX " + kEnd);
    // The final SOH after the ACK comes 300 ms before the first data character.
    ASSERT_GE(log.size(), 7u);
    EXPECT_GE(log[6].at - log[5].at, 290ms);
    // Repeated SOH bytes are paced, not fired in a burst.
    EXPECT_GE(log[4].at - log[3].at, 90ms);
}

TEST_F(SendWorkerTest, RepeatsStxUntilBel) {
    AcceptOptions options;
    options.unansweredStxPerBlock = 2;
    auto log = send(std::string(15, 'X'), options);
    EXPECT_EQ(transcript(log), kStart + " " + escaped(std::string(14, 'X')) +
                                   " STX STX STX \"X\" STX STX STX " + kEnd);
}

TEST_F(SendWorkerTest, StopDuringHandshakeEndsWithBsAndTheOrdinaryCompletion) {
    AcceptOptions options;
    options.ackOnSoh = 1000;
    int soh = 0;
    options.onByte = [&](std::uint8_t byte) {
        if (byte == SOH && ++soh == 5) {
            EXPECT_TRUE(requestStop());
        }
    };
    auto log = send("G1", options);
    EXPECT_EQ(transcript(log), "SOH SOH SOH SOH SOH " + kEnd);
    EXPECT_EQ(finished, FinishedTransfer::Sent);
    EXPECT_EQ(g_byteCount.load(), 0);
}

TEST_F(SendWorkerTest, StopDuringBlockExchangeEndsWithBs) {
    AcceptOptions options;
    options.unansweredStxPerBlock = 1000;
    int stx = 0;
    options.onByte = [&](std::uint8_t byte) {
        if (byte == STX && ++stx == 3) {
            requestStop();
        }
    };
    auto log = send("G1", options);
    EXPECT_EQ(transcript(log), kStart + " \"G1\" STX STX STX " + kEnd);
    EXPECT_EQ(finished, FinishedTransfer::Sent);
}

TEST_F(SendWorkerTest, StopWhileBlockCharactersGoOutSendsNoStx) {
    // The controller holds the PC's output once the start is done, so each character of the block
    // waits out its write time-out; the stop lands between two of them.
    AcceptOptions options;
    int soh = 0;
    options.onByte = [&](std::uint8_t byte) {
        if (byte == SOH && ++soh == 4) {
            line.holdOutput(true);
        }
    };
    std::thread stopper([&] {
        // The count of an earlier test in the same process stays until this send resets it.
        EXPECT_TRUE(
            waitFor([] { return g_flags.transferState.load() == 'S' && g_byteCount.load() >= 2; }));
        requestStop();
        line.holdOutput(false);
    });
    auto log = send(std::string(14, 'Y'), options);
    stopper.join();
    const std::string text = transcript(log);
    EXPECT_EQ(text.find("STX"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - kEnd.size()), kEnd);
    int counted = g_byteCount.load();
    EXPECT_GE(counted, 3);
    EXPECT_LT(counted, 14);
}

TEST_F(SendWorkerTest, SilentControllerCostsNoCpuAndOnlyStopEndsTheSend) {
    const std::string path = fileInFolder("program.nc");
    writeFile(path, "G1");
    ASSERT_EQ(PrepareSendProgram(path), PrepareResult::Ready);
    StartSendWorker('N');
    ASSERT_TRUE(waitFor([] { return g_flags.transferState.load() == 'S'; }));

    const double before = processCpuSeconds();
    std::this_thread::sleep_for(1s);  // the window over which the worker's CPU time is measured
    EXPECT_LT(processCpuSeconds() - before, 0.05);
    // Silence is no hang-up: the start goes on being repeated.
    EXPECT_EQ(g_flags.transferState.load(), 'S');
    EXPECT_FALSE(g_hComm.lineGone());

    EXPECT_TRUE(requestStop());
    EXPECT_EQ(finishSend(), FinishedTransfer::Sent);
    const std::string text = transcript(controller::drain(line.master(), 400ms));
    EXPECT_EQ(text.substr(0, kStart.size()), kStart) << text;
    EXPECT_EQ(text.substr(text.size() - kEnd.size()), kEnd) << text;
    EXPECT_EQ(g_portValid, 'Y');
}

namespace {

// The slave's input queue is empty: the PC has read everything the controller wrote.
bool pcReadEverything(const std::string& slavePath) {
    const int fd = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int waiting = -1;
    if (fd >= 0) {
        ::ioctl(fd, FIONREAD, &waiting);
        ::close(fd);
    }
    return waiting == 0;
}

// The controller's side up to the moment it goes away: reads what the PC sends and answers as a
// case says, until the case has brought the send to its phase.
struct SendHangUpCase {
    const char* name;
    std::string file;
    // Called for each byte the PC sends; returns true once the phase is reached.
    std::function<bool(std::uint8_t byte, controller::PseudoTerminal& line)> untilPhase;
    // Then, on the test's side, the condition to wait for before the hang-up.
    std::function<bool(controller::PseudoTerminal& line)> ready;
};

}  // namespace

TEST_F(SendWorkerTest, HangUpEndsTheSendByItselfInEveryPhase) {
    auto answerFirstSoh = [](std::uint8_t byte, controller::PseudoTerminal& pty, int& soh) {
        if (byte == SOH && ++soh == 1) {
            controller::writeBytes(pty.master(), std::string(1, char(ACK)));
        }
    };
    const SendHangUpCase cases[] = {
        {"before ACK", "G1",
         [soh = 0](std::uint8_t byte, controller::PseudoTerminal&) mutable {
             return byte == SOH && ++soh == kMarkRepeat + 2;
         },
         nullptr},
        {"inside a block", std::string(14, 'Y'),
         [&, soh = 0](std::uint8_t byte, controller::PseudoTerminal& pty) mutable {
             answerFirstSoh(byte, pty, soh);
             // The PC's output waits in the line from now on, each character for its time-out.
             if (soh == kMarkRepeat + 1) {
                 pty.holdOutput(true);
                 return true;
             }
             return false;
         },
         [](controller::PseudoTerminal&) { return g_byteCount.load() >= 2; }},
        {"waiting for BEL", "G1",
         [&, soh = 0, stx = 0](std::uint8_t byte, controller::PseudoTerminal& pty) mutable {
             answerFirstSoh(byte, pty, soh);
             return byte == STX && ++stx == 2;
         },
         nullptr},
        {"during the final BS", "G1",
         [&, soh = 0](std::uint8_t byte, controller::PseudoTerminal& pty) mutable {
             answerFirstSoh(byte, pty, soh);
             if (byte != STX) {
                 return false;
             }
             // The end marks wait in the line, each for its time-out, while the line goes away.
             pty.holdOutput(true);
             controller::writeBytes(pty.master(), std::string(1, char(BEL)));
             return true;
         },
         [](controller::PseudoTerminal& pty) { return pcReadEverything(pty.slavePath()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fileInFolder("program.nc");
        writeFile(path, c.file);
        ASSERT_EQ(PrepareSendProgram(path), PrepareResult::Ready);
        StartSendWorker('N');
        std::uint8_t byte;
        bool reached = false;
        auto untilPhase = c.untilPhase;
        while (!reached && controller::readByte(line.master(), byte, 5s)) {
            reached = untilPhase(byte, line);
        }
        ASSERT_TRUE(reached);
        if (c.ready) {
            ASSERT_TRUE(waitFor([&] { return c.ready(line); }));
        }
        const LineHangUp hangUp = hangUpDuringSend();
        EXPECT_EQ(hangUp.finished, FinishedTransfer::SendLineLost);
        expectEndedByItself(hangUp);

        // A new controller behind the same port: the next start opens the port again, quietly and
        // without writing the settings, and the send works.
        plugInNewController();
        EXPECT_TRUE(PortReadyForTransfer());
        EXPECT_EQ(window.text(IDC_PORT_TEXT), "COM1     有效");
        send("G1");
        EXPECT_EQ(finished, FinishedTransfer::Sent);
        EXPECT_TRUE(window.messages().empty());
        EXPECT_FALSE(std::filesystem::exists(env->settingsFile()));
    }
}

TEST_F(SendWorkerTest, ALineThatWentAwayWhileIdleIsOpenedAgainBeforeTheNextSend) {
    // The adapter is pulled and plugged in again while nothing runs: no transfer saw it go.
    plugInNewController();
    EXPECT_EQ(g_portValid, 'Y');
    EXPECT_TRUE(PortReadyForTransfer());
    EXPECT_EQ(window.text(IDC_PORT_TEXT), "COM1     有效");
    const std::string sent = transcript(send("G1"));
    EXPECT_EQ(finished, FinishedTransfer::Sent);
    EXPECT_NE(sent.find("\"G1\""), std::string::npos) << sent;
    EXPECT_TRUE(window.messages().empty());
    EXPECT_FALSE(std::filesystem::exists(env->settingsFile()));
}

TEST_F(SendWorkerTest, FileThatCannotBeReadIsReportedNotCompleted) {
    // Reading a process's memory from address 0 fails with an I/O error: a file that opens and
    // then cannot be read, as a failing disk or a dropped network share does.
    AcceptResult accepted;
    std::thread controllerSide([&] {
        accepted = controller::acceptTransmission(line.master(), {});
        auto rest = controller::drain(line.master(), 400ms);
        accepted.log.insert(accepted.log.end(), rest.begin(), rest.end());
    });
    ASSERT_EQ(PrepareSendProgram("/proc/self/mem"), PrepareResult::Ready);
    StartSendWorker('N');
    FinishedTransfer result = finishSend();
    controllerSide.join();
    // The send still ends the way the end of a file does...
    EXPECT_EQ(transcript(accepted.log), kStart + " STX " + kEnd);
    // ...but the operator is told.
    EXPECT_EQ(result, FinishedTransfer::SendReadFailed);
    EXPECT_STREQ(finishedMessage(result), "发送文件读取失败!");

    send("G1");
    EXPECT_EQ(finished, FinishedTransfer::Sent) << "the failure showed in the next send";
}
