#pragma once
// What the commands that hold the line (listen, verify, selftest) share: opening the chosen port,
// running one transfer of a woken worker to its end with the stop signals taken as Stop, and
// waiting for a port that went away to come back.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/worker_thread.h"
#include "transfer/transfer_report.h"

struct PortChoice {
    std::optional<int> portNumber;      // --port COMn
    std::optional<std::string> device;  // --port /path/to/device
    std::optional<std::uint32_t> baudRate;
};

// The settings file's values (never written), then the choice; opens the port. True when valid.
// With `quiet` a port that cannot be opened says nothing.
bool openChosenPort(const PortChoice& choice, bool quiet = false);

// How one transfer ended.
struct TransferEnd {
    FinishedTransfer finished = FinishedTransfer::None;
    bool lineLost = false;  // the line hung up, which ended the transfer
    bool stopped = false;   // a stop signal's request reached the running transfer
};

// Runs the transfer `worker` was woken for to its end and until the worker has suspended itself
// again: the progress every 100 ms, and a stop signal (kept in `stopSignal`, 0 while none came)
// as Stop. A signal that comes before the worker has started its transfer is held: the request is
// made again on every tick until the worker runs, so it stops at once instead of going unheard.
TransferEnd runToEnd(WorkerThread* worker, int& stopSignal);

// Waits until the chosen port opens again, trying every half second; false when a stop signal
// (kept in `stopSignal`) came first.
bool reopenWhenBack(const PortChoice& choice, int& stopSignal);

// Says once on standard error that the transfer history could not be written.
void warnIfHistoryFailed();
