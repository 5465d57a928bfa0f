/*
 * Creates the two worker threads once and runs each in an endless loop of suspending and
 * transferring.
 */
#include "transfer/workers.h"

#include "transfer/receive_worker.h"
#include "transfer/send_worker.h"
#include "transfer/transfer_state.h"

namespace {

constexpr int kStartupDelayMs = 260;

}  // namespace

bool StartWorkers() {
    char expected = 'Y';
    if (!g_flags.firstPaint.compare_exchange_strong(expected, 'N')) {
        return false;
    }
    g_sendThread.store(WorkerThread::start(SendThreadProc, nullptr));
    g_recvThread.store(WorkerThread::start(ReceiveThreadProc, nullptr));
    return true;
}

void RunWorker(const std::atomic<WorkerThread*>& thread, void (*transfer)()) {
    sleepMilliseconds(kStartupDelayMs);
    WorkerThread* self = thread.load();
    self->raisePriority();
    for (;;) {
        // Suspending comes first, so a new worker transfers nothing until a start command has set
        // its mode and resumed it.
        self->suspendSelf();
        transfer();
    }
}
