// quilan-cli: the transfers of the dialog without a window, for scripts and headless shop PCs.

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/file_replacement.h"
#include "platform/command_socket.h"
#include "platform/files.h"
#include "platform/port_map.h"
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

// The system's words for a stopped transfer, and what was moved before it stopped.
void reportStopped(const TransferKind& kind, int stopSignal) {
    g_mainDlg->MessageBox(kStoppedMessage, MessageButtons::Ok);
    std::fprintf(stderr, "stopped by %s after %d bytes %s\n", sigabbrev_np(stopSignal),
                 static_cast<int>(g_byteCount.load()), kind.sends() ? "sent" : "received");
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
    if (!operandUsable(kind, operand)) {
        return kExitFailed;
    }
    if (!openChosenPort({line.portNumber, line.device, line.baudRate})) {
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
    int stopSignal = 0;
    const TransferEnd end = runToEnd(workerOf(kind), stopSignal);
    const FinishedTransfer finished = end.finished;
    window.endProgress();
    if (!placed) {
        reportUnplaced(replacement, placedWhole.value_or(false));
    }
    warnIfHistoryFailed();
    if (!failedTransfer(finished) && end.stopped) {
        reportStopped(kind, stopSignal);
        return kExitStoppedBase + stopSignal;
    }
    g_mainDlg->MessageBox(finishedMessage(finished), MessageButtons::Ok);
    if (lostLine(finished)) {
        // The system's text says the port is gone; which device and why follows.
        std::fprintf(stderr, "%s\n", lostLineReason().c_str());
    }
    return failedTransfer(finished) || !placed ? kExitFailed : kExitDone;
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
