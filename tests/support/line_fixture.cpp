/*
 * Opens a pseudo terminal as port 1, starts the workers and waits for transfers to end. A worker
 * marks its transfer finished with 's' or 'r' in g_flags.transferState; the helpers wait for that,
 * then for the worker to suspend itself, and only then take the result. SetUp must have succeeded
 * first, since they use the workers it starts.
 */
#include "tests/support/line_fixture.h"

#include <algorithm>

#include "platform/control_ids.h"
#include "serial/line_settings.h"
#include "tests/support/process_cpu.h"
#include "tests/support/wait_for.h"
#include "transfer/transfer_report.h"
#include "transfer/transfer_start.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace {

FinishedTransfer finish(std::atomic<WorkerThread*>& worker) {
    char finished = g_flags.transferState.load();
    bool done = waitFor([&] {
        finished = g_flags.transferState.load();
        return finished == 's' || finished == 'r';
    });
    EXPECT_TRUE(done) << "the transfer did not finish; state " << finished;
    EXPECT_TRUE(worker.load()->waitUntilSuspended(std::chrono::seconds(20)));
    return TakeFinishedTransfer();
}

// Time and CPU are taken as soon as the state shows the end, before finish() waits for the
// suspension, so that wait is not counted.
LineHangUp hangUp(controller::PseudoTerminal& line, std::atomic<WorkerThread*>& worker,
                  char finishedState) {
    LineHangUp result;
    line.closeMaster();
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = processCpuSeconds();
    EXPECT_TRUE(waitFor([&] { return g_flags.transferState.load() == finishedState; }))
        << "the transfer did not end by itself; state " << g_flags.transferState.load();
    result.took = std::chrono::steady_clock::now() - start;
    result.cpuSeconds = processCpuSeconds() - cpuBefore;
    result.finished = finish(worker);
    return result;
}

}  // namespace

void LineFixture::SetUp() {
    env = std::make_unique<TestEnvironment>();
    ASSERT_TRUE(line.open());
    // The map entry must exist before OpenPort() opens port 1.
    env->mapPort(1, line.slavePath());
    g_mainDlg = &window;
    g_portNumber = 1;
    g_baudRate = 9600;
    OpenPort();
    ASSERT_EQ(g_portValid, 'Y') << "the pseudo terminal did not open as a port";
    StartWorkers();
    ASSERT_TRUE(g_sendThread.load()->waitUntilSuspended(std::chrono::seconds(10)));
    ASSERT_TRUE(g_recvThread.load()->waitUntilSuspended(std::chrono::seconds(10)));
    // Reset only once both workers are suspended, so that neither is still running when the shared
    // state becomes idle.
    g_flags.transferState.store('N');
    g_totalLength.store(kUnknownTotalLength);
}

void LineFixture::TearDown() {
    g_hComm.close();
    // The window is a member and dies with the fixture, so the global pointer must not outlive it.
    g_mainDlg = nullptr;
}

LineHangUp LineFixture::hangUpDuringSend() {
    return hangUp(line, g_sendThread, 's');
}

LineHangUp LineFixture::hangUpDuringReceive() {
    return hangUp(line, g_recvThread, 'r');
}

void LineFixture::expectEndedByItself(const LineHangUp& hangUp) {
    EXPECT_LT(hangUp.took.count(), 2.0) << "seconds from the hang-up to the end";
    // Waits under a second count as one: 0.4 s allows 0.05 s of CPU, 1.6 s allows 0.08 s.
    const double deadSeconds = std::max(1.0, hangUp.took.count());
    EXPECT_LT(hangUp.cpuSeconds, 0.05 * deadSeconds) << "CPU seconds while the line was dead";
    EXPECT_STREQ(finishedMessage(hangUp.finished), "通讯口已断开!");
    EXPECT_EQ(g_portValid, 'N');
    EXPECT_FALSE(g_hComm.isOpen()) << "the report leaves the dead port open";
    EXPECT_EQ(window.text(IDC_PORT_TEXT), "COM1     无效");
}

// The new pair may have another slave path, so port 1 is mapped again; opening it is left to the
// test.
void LineFixture::plugInNewController() {
    line.closeMaster();
    line.releaseSlave();
    ASSERT_TRUE(line.open());
    env->mapPort(1, line.slavePath());
}

FinishedTransfer LineFixture::finishSend() {
    return finish(g_sendThread);
}

FinishedTransfer LineFixture::finishReceive() {
    return finish(g_recvThread);
}
