// quilan-cli: the transfers of the dialog without a window, for scripts and headless shop PCs.

#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "platform/command_socket.h"
#include "platform/files.h"
#include "platform/settings_location.h"
#include "serial/line_settings.h"
#include "tools/cli/arguments.h"
#include "tools/cli/terminal_window.h"
#include "transfer/transfer_kinds.h"
#include "transfer/transfer_report.h"
#include "transfer/transfer_start.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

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
            std::fprintf(stderr, "%s\n", cannotOpen);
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

// Runs the transfer to its end: progress every 100 ms, SIGINT or SIGTERM as Stop. Returns the exit
// status.
int runTransfer(const TransferKind& kind, const sigset_t& stopSignals) {
    WorkerThread* worker = workerOf(kind);
    bool stopped = false;
    FinishedTransfer finished = FinishedTransfer::None;
    const timespec tick{0, 100 * 1000 * 1000};
    while (finished == FinishedTransfer::None) {
        if (::sigtimedwait(&stopSignals, nullptr, &tick) > 0 && requestStop()) {
            stopped = true;
        }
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
    g_mainDlg->MessageBox(finishedMessage(finished), MessageButtons::Ok);
    if (finished == FinishedTransfer::SendReadFailed ||
        finished == FinishedTransfer::ReceiveWriteFailed) {
        return kExitFailed;
    }
    return stopped ? kExitStopped : kExitDone;
}

// Hands a command number to the running dialog, as its own buttons would.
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

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    auto args = parseArguments(argc, argv, error);
    if (!args) {
        std::fprintf(stderr, "quilan-cli: %s\n\n%s", error.c_str(), usage().c_str());
        return kExitUsage;
    }

    if (args->command == Command::Post) {
        return postToDialog(std::stoi(args->operand));
    }

    // The stop signals are taken by the main loop alone, never by a worker.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TerminalWindow window;
    g_mainDlg = &window;
    loadSettingsReadOnly();
    if (args->portNumber) {
        g_portNumber = static_cast<std::int16_t>(*args->portNumber);
    }
    if (args->baudRate) {
        g_baudRate = *args->baudRate;
    }
    const TransferKind& kind = *args->kind;
    if (!operandUsable(kind, args->operand)) {
        return kExitFailed;
    }
    if (args->device) {
        OpenPortDevice(*args->device, *args->device);
    } else {
        OpenPort();
    }
    if (g_portValid != 'Y') {
        return kExitFailed;
    }
    const Prepared prepared = prepare(kind, args->operand);
    if (!prepared.ready()) {
        window.MessageBox(prepareMessage(prepared.result), MessageButtons::Ok);
        return kExitFailed;
    }
    StartWorkers();
    StartWorker(kind);
    return runTransfer(kind, stopSignals);
}
