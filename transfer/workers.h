#pragma once
// Creating the two workers, once for the life of the process, and the loop each of them runs.

#include <atomic>

#include "platform/worker_thread.h"

// Creates the send worker and then the receive worker, running at once, and keeps them in
// g_sendThread and g_recvThread. Only the first call creates them (firstPaint 'Y' → 'N');
// returns true when this call did.
bool StartWorkers();

// The life of either worker: waits 260 ms (its thread object may not be stored yet), raises its
// priority, then suspends itself and runs `transfer` each time a command resumes it.
[[noreturn]] void RunWorker(const std::atomic<WorkerThread*>& thread, void (*transfer)());
