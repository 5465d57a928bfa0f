#pragma once
// The transfer history: every transfer, from the dialog and from the command line, leaves one
// record, a JSON object on a line of its own in $XDG_STATE_HOME/quilan/history.jsonl (default
// ~/.local/state/quilan/). The workers write it after their transfer and its post-processing, when
// the transfer is already marked finished: a history that cannot be written never fails or delays
// the report of the transfer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

enum class TransferResult { Done, Stopped, ReadFailed, WriteFailed, UnpackingFailed, LineLost };

// "done", "stopped", "read failed", "write failed", "unpacking failed", "line lost".
const char* resultName(TransferResult result);
// "program", "package" or "system software", by the worker's mode 'N', 'Y' or 'S'.
const char* kindName(char mode);

struct HistoryRecord {
    std::chrono::system_clock::time_point start{};
    std::chrono::system_clock::time_point end{};
    std::string port;    // "COM1"
    std::string device;  // the device the port opened
    std::uint32_t rate = 0;
    bool sent = false;   // the direction: sent to the controller or received from it
    char mode = 'N';     // the worker's mode: 'N' program, 'Y' package, 'S' system software
    std::string file;    // the file sent or stored
    std::string folder;  // the package's or the system software's folder; empty for a program
    std::int64_t bytes = 0;
    std::int64_t blocks = 0;  // blocks the controller (sending) or the PC (receiving) confirmed
    TransferResult result = TransferResult::Done;
    std::string sha256;  // of the file sent or stored, lower-case hex; empty when it is not there
};

// $XDG_STATE_HOME/quilan/history.jsonl, or ~/.local/state/quilan/history.jsonl.
std::string historyFilePath();
// ISO 8601 in local time with its offset and milliseconds: "2024-05-01T14:22:33.120+08:00".
std::string isoTime(std::chrono::system_clock::time_point at);
// The record as one JSON object and a line end.
std::string historyLine(const HistoryRecord& record);
// Appends the record with one write of O_APPEND, so that two programs never interleave a line;
// makes the folder when missing. False when the record could not be written whole.
bool appendHistory(const HistoryRecord& record);
// The SHA-256 of a regular file's bytes in lower-case hex; nothing for anything else (a device, a
// folder) and for a file that cannot be read to its end.
std::optional<std::string> sha256OfFile(const std::string& path);

// The workers' two steps. startRecord, when a transfer starts: the time, the port, the device and
// the rate, and the block count reset. finishRecord, after the transfer and its post-processing:
// the bytes and blocks moved, then the record is written; a failure sets g_historyFailed.
HistoryRecord startRecord(bool sent, char mode, const std::string& file);
void finishRecord(HistoryRecord& record);
// Set by a record that could not be written; a front end that warns about it clears it.
extern std::atomic<bool> g_historyFailed;

// A front end that stores a received program under a temporary name puts it under its final name
// here. Called on the receive worker after a program reception, before its record is written,
// with the stored path and whether the reception is whole (ended by the controller's BS and
// written to its end); returns the name the program has afterwards (empty: none is kept). Set by
// the interface thread only while the receive worker is suspended; empty: the file stays.
extern std::function<std::string(const std::string& storedPath, bool whole)> g_placeReceivedProgram;
