#pragma once
// A test with a controller on a pseudo terminal: COM1 is mapped to the pair's slave and opened the
// way the program opens a real port, the workers run (created once per process), and the shared
// transfer state starts idle.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/support/recording_window.h"
#include "tests/support/test_environment.h"
#include "tools/controller/pseudo_terminal.h"
#include "transfer/transfer_report.h"
#include "transfer/transfer_start.h"

// What a hang-up of the controller's end did to the transfer in progress: how it ended, how long
// after the hang-up the worker had marked it finished, and the process's CPU time spent meanwhile.
struct LineHangUp {
    FinishedTransfer finished = FinishedTransfer::None;
    std::chrono::duration<double> took{};
    double cpuSeconds = 0;
};

class LineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Waits until the worker has finished its transfer and suspended itself again, then returns the
    // state to idle as the report of the next tick does, and says how it ended.
    FinishedTransfer finishSend();
    FinishedTransfer finishReceive();

    // Closes the controller's end now and waits for the send or the reception to end by itself,
    // then returns the state to idle as the report of the next tick does.
    LineHangUp hangUpDuringSend();
    LineHangUp hangUpDuringReceive();
    // A hang-up ends the transfer within about one time-out (well under 2 s), costing less than
    // 0.05 s of CPU per second of waiting, and the port shows as invalid.
    void expectEndedByItself(const LineHangUp& hangUp);

    // The controller goes away for good and a new one takes its place behind the same port map
    // entry, as an adapter that is plugged back in: a new pseudo terminal linked under COM1.
    void plugInNewController();

    std::string fileInFolder(const std::string& name) const {
        return env->folder() + "files/" + name;
    }

    std::unique_ptr<TestEnvironment> env;
    controller::PseudoTerminal line;
    RecordingWindow window;
};
