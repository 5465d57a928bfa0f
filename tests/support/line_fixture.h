#pragma once
// A test with a controller on a pseudo terminal: COM1 is mapped to the pair's slave and opened the
// way the program opens a real port, the workers run (created once per process), and the shared
// transfer state starts idle.

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/recording_window.h"
#include "tests/support/test_environment.h"
#include "tools/controller/pseudo_terminal.h"
#include "transfer/transfer_report.h"
#include "transfer/transfer_start.h"

class LineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Waits until the worker has finished its transfer and suspended itself again, then returns the
    // state to idle as the report of the next tick does, and says how it ended.
    FinishedTransfer finishSend();
    FinishedTransfer finishReceive();

    std::string fileInFolder(const std::string& name) const {
        return env->folder() + "files/" + name;
    }

    std::unique_ptr<TestEnvironment> env;
    controller::PseudoTerminal line;
    RecordingWindow window;
};
