#pragma once
// The signals that ask the program to end: SIGINT (Ctrl-C), SIGTERM (kill, a service manager)
// and SIGHUP (the terminal or the session went away). A transfer they reach is stopped the way
// Stop does, never cut off: a send still ends with its BS marks, a reception keeps what arrived.
// They are blocked in every thread and taken by the interface thread alone, so no worker is ever
// interrupted in the middle of its protocol, and one that comes early is held until it is taken.

#include <chrono>
#include <cstdint>

namespace stop_signals {

// Blocks the stop signals in the calling thread and in every thread started after it, so call it
// first in main, before any thread exists. Also ignores SIGPIPE: a closed pipe on standard error
// must never end a transfer. Returns false when the handle to watch could not be made; the
// signals are blocked all the same and can still be taken by wait().
bool install();
// A handle an event loop can watch: readable while a stop signal is pending. -1 when install()
// has not made one.
std::intptr_t nativeHandle();
// Takes one pending stop signal without waiting: its number, or 0 when none is pending.
int take();
// Waits at most `limit` for a stop signal: its number, or 0 when none came.
int wait(std::chrono::milliseconds limit);

}  // namespace stop_signals
