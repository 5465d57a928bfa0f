#pragma once
// Everything the interface thread and the two workers share about a transfer. There are no locks:
// only one transfer runs at a time (every start command requires the idle state), the interface
// thread sets the path, folder and streams only while the worker is suspended, and each flag and
// the counter are whole atomic values. Stop's change from 'S' or 'R' to 'M' is one
// compare-and-exchange, so a worker that finishes at the same moment keeps its 's' or 'r'.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/text_stream.h"
#include "platform/worker_thread.h"

struct TransferFlags {
    // 'N' plain program reception, 'Y' parameter-and-PLC package, 'S' system-software image.
    std::atomic<char> recvMode{'N'};
    // 'N' plain program send, 'Y' package send, 'S' system-software image send.
    std::atomic<char> sendMode{'N'};
    // 'N' idle, 'S' sending, 's' send finished, 'R' receiving, 'r' reception finished,
    // 'M' stop requested.
    std::atomic<char> transferState{'N'};
    // 'Y' until the first paint of the main dialog has started the workers.
    std::atomic<char> firstPaint{'Y'};
};

extern TransferFlags g_flags;

// Bytes sent or stored in the current transfer; reset by every start command.
extern std::atomic<std::int32_t> g_byteCount;
// Blocks of the current transfer confirmed with BEL: by the controller during a send, by the PC
// during a reception. Reset by the worker when it starts; kept for the transfer's record.
extern std::atomic<std::int32_t> g_blockCount;
// Progress base; set only by the program send. 8888 until a size is known.
extern std::atomic<std::int32_t> g_totalLength;
inline constexpr std::int32_t kUnknownTotalLength = 8888;

// The file the current transfer reads or writes, and the folder that receives an unpacked package
// or decoded system software (always ending with '/'). Written by the interface thread while idle.
extern std::string g_path;
extern std::string g_folder;

// Opened by a start command on g_path, used and closed by the worker it wakes.
extern TextInputStream g_sendStream;
extern TextOutputStream g_recvStream;

// The last finished transfer lost data the operator must hear about: the file being sent could not
// be read to its end, or the received file could not be written completely. Set by the worker
// before it marks the transfer finished; the report of that transfer reads and clears it.
extern std::atomic<bool> g_sendReadFailed;
extern std::atomic<bool> g_recvWriteFailed;
// The unpacking or decoding after the last reception could not write everything; the received
// file was kept. Set before the receive worker suspends itself, for a front end that waits for it.
extern std::atomic<bool> g_postProcessFailed;
// The last reception's data was ended by the controller's BS. False after a stop or a lost line:
// such a reception is kept as it arrived and not unpacked or decoded. Set before the state is 'r'.
extern std::atomic<bool> g_recvEndedByBS;
// The last finished transfer ended because the line went away (an unplugged adapter, a closed
// pseudo terminal). Set by the worker before it marks the transfer finished; the report of that
// transfer reads and clears it.
extern std::atomic<bool> g_lineLost;

// The two workers, created once; the dialog resumes them, each worker suspends itself.
extern std::atomic<WorkerThread*> g_sendThread;
extern std::atomic<WorkerThread*> g_recvThread;

// Writes "  <count> (<percent>% )" into the progress control. A base of 0 or below becomes 8888.
void ShowProgress();

// The Stop command's change: 'S' or 'R' becomes 'M' in one step; any other state is left alone.
// Returns true when the stop request was made.
bool requestStop();
