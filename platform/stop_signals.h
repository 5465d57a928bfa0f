#pragma once
// The signals that ask the program to end: SIGINT (Ctrl-C), SIGTERM (kill, a service manager)
// and SIGHUP (the terminal or the session went away). A transfer they reach is stopped the way
// Stop does, never cut off: a send still ends with its BS marks, a reception keeps what arrived.
// Their handler only notes the signal; the interface thread takes it from there, so no worker is
// ever interrupted in the middle of its protocol, whichever thread the system delivers it to, and
// one that comes early is held until it is taken.

#include <chrono>
#include <cstdint>

namespace stop_signals {

// Catches the stop signals from now on (call it first in main). Also ignores SIGPIPE: a closed
// pipe on standard error must never end a transfer. Returns false when they cannot be caught; the
// program then ends on them as before.
bool install();
// A handle an event loop can watch: readable while a stop signal is pending. -1 before install().
std::intptr_t nativeHandle();
// Takes one pending stop signal without waiting: its number, or 0 when none is pending.
int take();
// Waits at most `limit` for a stop signal: its number, or 0 when none came.
int wait(std::chrono::milliseconds limit);

}  // namespace stop_signals
