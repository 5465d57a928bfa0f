// The send worker on a real pseudo terminal against a scripted controller that checks every byte
// the PC sends and its order.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <thread>

#include "tests/support/line_fixture.h"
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
        EXPECT_TRUE(waitFor([] { return g_byteCount.load() >= 2; }));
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

TEST_F(SendWorkerTest, HungUpLineCostsNoCpuAndStopStillEndsTheSend) {
    const std::string path = fileInFolder("program.nc");
    writeFile(path, "G1");
    ASSERT_EQ(PrepareSendProgram(path), PrepareResult::Ready);
    StartSendWorker('N');
    ASSERT_TRUE(waitFor([] { return g_flags.transferState.load() == 'S'; }));
    line.closeMaster();

    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::this_thread::sleep_for(1s);  // the window over which the worker's CPU time is measured
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    double cpuSeconds = static_cast<double>(after.tv_sec - before.tv_sec) +
                        static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(cpuSeconds, 0.1);

    EXPECT_TRUE(requestStop());
    EXPECT_EQ(finishSend(), FinishedTransfer::Sent);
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
