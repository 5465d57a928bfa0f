// Stop signals reaching the dialog: a transfer is stopped the way Stop does (a send still ends
// with its BS marks, a reception keeps what arrived), then the program ends with 128 and the
// signal's number. Each test ends its dialog, so each runs in a process of its own (as ctest runs
// them); the idle cases start the real program.

#include <gtest/gtest.h>

#include <QApplication>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>

#include "platform/command_socket.h"
#include "platform/stop_signals.h"
#include "tests/app/dialog_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait_for.h"
#include "tools/controller/controller_line.h"
#include "transfer/line_bytes.h"

using namespace std::chrono_literals;

namespace {

// Searches for a part of the text, so that "完毕" matches both "发送完毕!" and "接收完毕!".
bool hasMessageContaining(const RecordingAnswers& answers, const std::string& part) {
    for (const auto& text : answers.messages()) {
        if (text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(DialogStopSignal, SendIsStoppedWithBsAndTheDialogEnds) {
    auto& process = DialogProcess::get();
    const std::string path = process.environment().folder() + "files/part.nc";
    std::string program;
    // Each piece has 14 characters, so the loop stops at 1429 pieces or 20006 bytes, far beyond
    // the 200 after which the signal is sent.
    while (program.size() < 20000) {
        program += "G01X10.5Y3F300";
    }
    writeFile(path, program);

    int dataBytes = 0;
    controller::AcceptOptions options;
    options.onByte = [&](std::uint8_t byte) {
        // The counter is reached only for bytes other than SOH, STX and BS, and comparing with ==
        // makes the signal go out once, at the 200th data byte.
        if (byte != SOH && byte != STX && byte != BS && ++dataBytes == 200) {
            ::kill(::getpid(), SIGTERM);
        }
    };
    // Declared after the counter, the options and the program text: if an assertion leaves the
    // test early, the future's destructor waits for the thread before those are destroyed.
    auto controllerSide = std::async(std::launch::async, [&] {
        return controller::acceptTransmission(process.line().master(), options);
    });
    process.answers().onFile = [&](FileDialogForm) { return path; };
    process.dialog().OnCommand(IDC_SEND_PROGRAM);

    // A hidden window is the sign that the dialog has ended. The process itself goes on, so the
    // exit status can still be read from the object.
    ASSERT_TRUE(spinUntil([&] { return !process.dialog().isVisible(); }, 30s));
    EXPECT_EQ(process.dialog().ExitStatus(), 128 + SIGTERM);
    const auto received = controllerSide.get();
    EXPECT_TRUE(received.ended) << "no BS ended the send";
    EXPECT_LT(received.data.size(), program.size());
    // What arrived must be an unbroken beginning of the program: cut short by the stop, but with
    // nothing lost or changed before the cut.
    EXPECT_EQ(received.data, program.substr(0, received.data.size()));
    EXPECT_FALSE(hasMessageContaining(process.answers(), "完毕"));
}

// Here the test thread plays the controller itself. The reads wait at most 10 ms inside spinUntil,
// so the dialog's events run between them.
TEST(DialogStopSignal, ReceptionKeepsWhatArrivedAndTheDialogEnds) {
    auto& process = DialogProcess::get();
    const int master = process.line().master();
    const std::string path = process.environment().folder() + "files/received.nc";
    process.answers().onFile = [&](FileDialogForm) { return path; };
    process.dialog().OnCommand(IDC_RECEIVE_PROGRAM);

    // One block arrives and is confirmed; then the signal comes, mid-reception.
    std::uint8_t byte = 0;
    // Other bytes are read and thrown away until the ACK comes; nothing is sent before it.
    ASSERT_TRUE(spinUntil([&] { return controller::readByte(master, byte, 10ms) && byte == ACK; }));
    ASSERT_TRUE(controller::writeBytes(master, std::string(1, SOH)));
    ASSERT_TRUE(controller::writeBytes(master, "N10G01X5" + std::string(1, STX)));
    // The BEL confirms the block. Raising the signal before it could stop the reception with
    // nothing received yet, and the file check below would then depend on timing.
    ASSERT_TRUE(spinUntil([&] { return controller::readByte(master, byte, 10ms) && byte == BEL; }));
    ::kill(::getpid(), SIGINT);

    ASSERT_TRUE(spinUntil([&] { return !process.dialog().isVisible(); }, 30s));
    EXPECT_EQ(process.dialog().ExitStatus(), 128 + SIGINT);
    // The file holds the 8 data bytes without the SOH and STX that framed them.
    EXPECT_EQ(readFile(path), "N10G01X5");
    EXPECT_FALSE(hasMessageContaining(process.answers(), "完毕"));
}

// Runs the real program once per signal, each round with a fresh environment and pseudo terminal.
// The expected statuses are 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
TEST(DialogStopSignal, IdleProgramEndsAtOnceWithTheSignalsStatus) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signalNumber));
        TestEnvironment env;
        const std::string runtime = env.folder() + "run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        // Set before the program starts, since the wait below looks for its command socket in this
        // round's folder.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        controller::PseudoTerminal line;
        ASSERT_TRUE(line.open());
        env.mapPort(1, line.slavePath());

        ChildProcess program({QUILAN_APP});
        // Listening for commands: the dialog is up and its signals are watched.
        ASSERT_TRUE(
            waitFor([&] { return std::filesystem::exists(runtime + "/quilan-command"); }, 30s));
        program.signal(signalNumber);
        const auto result = program.wait(30s);
        EXPECT_FALSE(result.killedForTime);
        // Told apart from the exit status on purpose: death by the signal is not the same as an
        // exit with 128 plus its number, though a shell shows both alike.
        EXPECT_EQ(result.endedBySignal, 0)
            << "the signal killed the program instead of stopping it";
        EXPECT_EQ(result.exitStatus, 128 + signalNumber) << result.err;
    }
}

int main(int argc, char* argv[]) {
    // The last argument 0 leaves a platform already chosen in the environment alone.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Called before QApplication is constructed, and so before any thread that Qt may start.
    stop_signals::install();
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
