#pragma once
// A long-lived worker thread that suspends itself and is resumed by the interface thread.
// Suspension waits on a waitable signal: a resume that comes before the worker suspends is kept,
// so a transfer started during the worker's start-up delay or its last steps still takes effect.

#include <chrono>
#include <condition_variable>
#include <mutex>

class WorkerThread {
public:
    using Procedure = void (*)(void* parameter);

    // Starts `procedure(parameter)` on a new thread, running at once, at normal priority. The
    // thread is detached and never ends; the object lives until the process ends.
    static WorkerThread* start(Procedure procedure, void* parameter);

    // Wakes the worker; kept when the worker is not suspended yet.
    void resume();
    // Called by the worker on itself: waits until resumed.
    void suspendSelf();
    // Raises the calling thread's priority to the highest; a refusal (no privilege) is ignored.
    void raisePriority();
    // Waits until the worker has suspended itself with no resume pending, or until the time-out.
    bool waitUntilSuspended(std::chrono::milliseconds timeout);

private:
    WorkerThread() = default;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_resumePending = false;
    bool m_suspended = false;
};

void sleepMilliseconds(int milliseconds);
