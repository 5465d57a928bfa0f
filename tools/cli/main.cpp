// quilan-cli: the transfers of the dialog without a window, for scripts and headless shop PCs.

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/file_replacement.h"
#include "platform/command_socket.h"
#include "platform/files.h"
#include "platform/port_map.h"
#include "platform/settings_location.h"
#include "platform/stop_signals.h"
#include "serial/line_settings.h"
#include "tools/cli/arguments.h"
#include "tools/cli/failure_lines.h"
#include "tools/cli/line_session.h"
#include "tools/cli/terminal_window.h"
#include "tools/cli/transfer_command.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_kinds.h"
#include "transfer/transfer_report.h"
#include "transfer/transfer_start.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
// Stopped by a signal: 128 and the signal's number, as a shell reports a command it stopped.
constexpr int kExitStoppedBase = 128;

constexpr const char* kStoppedMessage = "传输已停止!";

bool receivesProgram(const TransferKind& kind) {
    return !kind.sends() && kind.chooses == TransferChoice::File;
}

// The Prepare steps take what the dialog's file dialog gives: for a folder to send, a file in it.
// The command line names the folder itself; its trailing separator stands for that file.
Prepared prepare(const TransferKind& kind, const std::string& operand) {
    if (kind.sends() && kind.chooses == TransferChoice::Folder) {
        return kind.prepare(operand + "/");
    }
    return kind.prepare(operand);
}

// What the command line refuses before touching anything: a file to send must exist (a typing
// slip must not send an empty program), and a reception must not replace a file by a folder
// (the dialog asks first; nobody is here to ask).
bool operandUsable(const TransferKind& kind, const std::string& operand) {
    const char* cannotOpen = prepareMessage(PrepareResult::CannotOpenFile);
    if (kind.chooses == TransferChoice::File) {
        if (kind.sends() && (!fileExists(operand) || isDirectory(operand))) {
            struct stat status {};
            const char* why = ::stat(operand.c_str(), &status) != 0 ? std::strerror(errno)
                                                                    : "a folder, not a file";
            std::fprintf(stderr, "%s\n%s: %s\n", cannotOpen, operand.c_str(), why);
            return false;
        }
        if (!kind.sends() && isDirectory(operand)) {
            std::fprintf(stderr, "%s\n%s: a folder of that name exists\n", cannotOpen,
                         operand.c_str());
            return false;
        }
        return true;
    }
    if (kind.sends() && !isDirectory(operand)) {
        std::fprintf(stderr, "%s\n%s: not a folder\n", cannotOpen, operand.c_str());
        return false;
    }
    if (!kind.sends() && fileExists(operand) && !isDirectory(operand)) {
        std::fprintf(stderr, "%s\n%s: a file of that name exists; it was left alone\n", cannotOpen,
                     operand.c_str());
        return false;
    }
    return true;
}

// The settings file's values, without creating or writing it.
void loadSettingsReadOnly() {
    if (fileExists(settingsFilePath())) {
        LoadSettings();
    }
}

// How a stop signal reached the transfer.
struct StopRequest {
    int signal = 0;      // the first stop signal taken, 0 while none came
    bool taken = false;  // the running transfer was asked to stop
};

// A signal that comes before the worker has started its transfer is held: the request is made
// again on every tick until the worker runs, so it stops at once instead of going unheard.
void passStop(StopRequest& stop) {
    if (const int number = stop_signals::wait(std::chrono::milliseconds(100))) {
        if (stop.signal == 0) {
            stop.signal = number;
        }
    }
    if (stop.signal != 0 && !stop.taken) {
        stop.taken = requestStop();
    }
}

// The system's words for a stopped transfer, and what was moved before it stopped.
void reportStopped(const TransferKind& kind, const StopRequest& stop) {
    g_mainDlg->MessageBox(kStoppedMessage, MessageButtons::Ok);
    std::fprintf(stderr, "stopped by %s after %d bytes %s\n", sigabbrev_np(stop.signal),
                 static_cast<int>(g_byteCount.load()), kind.sends() ? "sent" : "received");
}

// Runs the transfer to its end: progress every 100 ms, a stop signal as Stop. Returns how it
// ended, after the worker has finished its post-processing.
FinishedTransfer runTransfer(const TransferKind& kind, StopRequest& stop) {
    WorkerThread* worker = workerOf(kind);
    FinishedTransfer finished = FinishedTransfer::None;
    while (finished == FinishedTransfer::None) {
        passStop(stop);
        char state = g_flags.transferState.load();
        if (state == 'S' || state == 'R') {
            ShowProgress();
        }
        finished = TakeFinishedTransfer();
    }
    // The worker may still be deleting a sent package or unpacking a received one; the next
    // command of a script must find the files in place.
    while (!worker->waitUntilSuspended(std::chrono::milliseconds(100))) {
    }
    // Waiting for the unpacking or decoding lets the command line say what the dialog cannot yet
    // know when it reports: whether every received file was written.
    if (finished == FinishedTransfer::Received && g_postProcessFailed.load()) {
        finished = FinishedTransfer::ReceiveWriteFailed;
    }
    ShowProgress();
    return finished;
}

bool lostData(FinishedTransfer finished) {
    return failedTransfer(finished);
}

bool lostLine(FinishedTransfer finished) {
    return finished == FinishedTransfer::SendLineLost ||
           finished == FinishedTransfer::ReceiveLineLost;
}

// A program received with the command line is written beside its file and takes the file's place
// only when it is whole: a reception that was stopped, cut or not written to its end leaves the
// file as it was, and what arrived stays in FILE.partial. Runs on the receive worker before the
// reception's record, which names the file the program ended in.
bool placeReceivedProgram(FileReplacement& replacement, bool whole) {
    if (replacement.direct()) {
        return true;
    }
    return whole && replacement.commit();
}

void reportUnplaced(const FileReplacement& replacement, bool whole) {
    std::fprintf(stderr, "%s %s; what arrived is kept in %s\n", replacement.target().c_str(),
                 whole ? "could not be replaced" : "left as it was",
                 replacement.writePath().c_str());
}

}  // namespace

int runTransferCommand(const TransferKind& kind, const std::string& operand,
                       const LineChoice& line) {
    // Caught before the port opens, so one that comes while it opens is held for the transfer.
    stop_signals::install();

    TerminalWindow window(line.progress);
    g_mainDlg = &window;
    loadSettingsReadOnly();
    if (line.portNumber) {
        g_portNumber = static_cast<std::int16_t>(*line.portNumber);
    }
    if (line.baudRate) {
        g_baudRate = *line.baudRate;
    }
    if (!operandUsable(kind, operand)) {
        return kExitFailed;
    }
    if (line.device) {
        OpenPortDevice(*line.device, *line.device);
    } else {
        OpenPort();
    }
    if (g_portValid != 'Y') {
        printPortFailure(line.device ? *line.device : portName(g_portNumber),
                         line.device ? "" : portDeviceShown(g_portNumber), g_hComm.lastError());
        return kExitFailed;
    }
    FileReplacement replacement(operand, FileReplacement::Unplaced::Kept);
    const Prepared prepared =
        prepare(kind, receivesProgram(kind) ? replacement.writePath() : operand);
    if (!prepared.ready()) {
        window.MessageBox(prepareMessage(prepared.result), MessageButtons::Ok);
        if (const std::string reason = prepareFailureReason(); !reason.empty()) {
            std::fprintf(stderr, "%s\n", reason.c_str());
        }
        return kExitFailed;
    }
    StartWorkers();
    std::optional<bool> placedWhole;  // set by the placement, on the receive worker
    bool placed = true;
    if (receivesProgram(kind)) {
        g_placeReceivedProgram = [&](const std::string&, bool whole) {
            placedWhole = whole;
            placed = placeReceivedProgram(replacement, whole);
            return placed ? replacement.target() : replacement.writePath();
        };
    }
    window.startProgress(prepared.sendSize);
    StartWorker(kind);
    StopRequest stop;
    const FinishedTransfer finished = runTransfer(kind, stop);
    window.endProgress();
    if (!placed) {
        reportUnplaced(replacement, placedWhole.value_or(false));
    }
    warnIfHistoryFailed();
    if (!lostData(finished) && stop.taken) {
        reportStopped(kind, stop);
        return kExitStoppedBase + stop.signal;
    }
    g_mainDlg->MessageBox(finishedMessage(finished), MessageButtons::Ok);
    if (lostLine(finished)) {
        // The system's text says the port is gone; which device and why follows.
        std::fprintf(stderr, "%s\n", lostLineReason().c_str());
    }
    return lostData(finished) || !placed ? kExitFailed : kExitDone;
}

int postToDialog(int number) {
    switch (postCommandTo(commandSocketPath(), number)) {
        case PostResult::Taken: return kExitDone;
        case PostResult::Refused:
            std::fprintf(stderr, "quilan-cli: the dialog did not take command %d\n", number);
            return kExitFailed;
        case PostResult::NoDialog:
            std::fprintf(stderr, "quilan-cli: no dialog is running\n");
            return kExitFailed;
    }
    return kExitFailed;
}

int main(int argc, char** argv) {
    return runCommandLine(argc, argv);
}
