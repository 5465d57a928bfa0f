#include "platform/worker_thread.h"

#include <thread>

#include "platform/thread_priority.h"

WorkerThread* WorkerThread::start(Procedure procedure, void* parameter) {
    // Never deleted: the worker may use its object until the process ends.
    auto* worker = new WorkerThread();
    std::thread(procedure, parameter).detach();
    return worker;
}

void WorkerThread::resume() {
    {
        std::lock_guard lock(m_mutex);
        m_resumePending = true;
    }
    m_changed.notify_all();
}

void WorkerThread::suspendSelf() {
    std::unique_lock lock(m_mutex);
    m_suspended = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_resumePending; });
    m_resumePending = false;
    m_suspended = false;
}

void WorkerThread::raisePriority() {
    // An operator without the privilege keeps normal priority, which still works.
    raiseCallingThreadPriority();
}

bool WorkerThread::waitUntilSuspended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_suspended && !m_resumePending; });
}

void sleepMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
