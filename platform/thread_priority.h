#pragma once
// The system's call behind WorkerThread::raisePriority.

// Raises the calling thread alone to the highest priority of the normal class. False when the
// system refused (no privilege); the thread then keeps its priority, which still works.
bool raiseCallingThreadPriority();
