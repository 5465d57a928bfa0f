#include "tests/support/line_fixture.h"

#include "serial/line_settings.h"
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

}  // namespace

void LineFixture::SetUp() {
    env = std::make_unique<TestEnvironment>();
    ASSERT_TRUE(line.open());
    env->mapPort(1, line.slavePath());
    g_mainDlg = &window;
    g_portNumber = 1;
    g_baudRate = 9600;
    OpenPort();
    ASSERT_EQ(g_portValid, 'Y') << "the pseudo terminal did not open as a port";
    StartWorkers();
    ASSERT_TRUE(g_sendThread.load()->waitUntilSuspended(std::chrono::seconds(10)));
    ASSERT_TRUE(g_recvThread.load()->waitUntilSuspended(std::chrono::seconds(10)));
    g_flags.transferState.store('N');
    g_totalLength.store(kUnknownTotalLength);
}

void LineFixture::TearDown() {
    g_hComm.close();
    g_mainDlg = nullptr;
}

FinishedTransfer LineFixture::finishSend() {
    return finish(g_sendThread);
}

FinishedTransfer LineFixture::finishReceive() {
    return finish(g_recvThread);
}
