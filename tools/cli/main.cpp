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
#include "transfer/transfer_start.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 130;

bool isSend(Command command) {
    return command == Command::Send || command == Command::SendPackage ||
           command == Command::SendSystem;
}

PrepareResult prepare(Command command, const std::string& operand) {
    switch (command) {
        case Command::Send: return PrepareSendProgram(operand);
        case Command::Receive: return PrepareReceiveProgram(operand);
        case Command::SendPackage: return PrepareSendPackage(operand + "/");
        case Command::ReceivePackage: return PrepareReceivePackage(operand);
        case Command::SendSystem: return PrepareSendSystem(operand + "/");
        case Command::ReceiveSystem: return PrepareReceiveSystem(operand);
        case Command::Post: break;
    }
    return PrepareResult::CannotOpenFile;
}

char modeOf(Command command) {
    switch (command) {
        case Command::SendPackage:
        case Command::ReceivePackage: return 'Y';
        case Command::SendSystem:
        case Command::ReceiveSystem: return 'S';
        default: return 'N';
    }
}

// What the command line refuses before touching anything: a program to send must exist (a typing
// slip must not send an empty program), and a reception must not replace a file by a folder
// (the dialog asks first; nobody is here to ask).
bool operandUsable(Command command, const std::string& operand) {
    switch (command) {
        case Command::Send:
            if (!fileExists(operand) || isDirectory(operand)) {
                std::fprintf(stderr, "%s\n", prepareMessage(PrepareResult::CannotOpenFile));
                return false;
            }
            return true;
        case Command::SendPackage:
        case Command::SendSystem:
            if (!isDirectory(operand)) {
                std::fprintf(stderr, "%s\n%s: not a folder\n",
                             prepareMessage(PrepareResult::CannotOpenFile), operand.c_str());
                return false;
            }
            return true;
        case Command::ReceivePackage:
        case Command::ReceiveSystem:
            if (fileExists(operand) && !isDirectory(operand)) {
                std::fprintf(stderr, "%s\n%s: a file of that name exists; it was left alone\n",
                             prepareMessage(PrepareResult::CannotOpenFile), operand.c_str());
                return false;
            }
            return true;
        case Command::Receive:
        case Command::Post: return true;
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
int runTransfer(Command command, const sigset_t& stopSignals) {
    std::atomic<WorkerThread*>& worker = isSend(command) ? g_sendThread : g_recvThread;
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
    while (!worker.load()->waitUntilSuspended(std::chrono::milliseconds(100))) {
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
        std::fprintf(stderr, "quilan-cli: %s\n\n%s", error.c_str(), kUsage.c_str());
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
    if (!operandUsable(args->command, args->operand)) {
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
    PrepareResult prepared = prepare(args->command, args->operand);
    if (prepared != PrepareResult::Ready) {
        window.MessageBox(prepareMessage(prepared), MessageButtons::Ok);
        return kExitFailed;
    }
    StartWorkers();
    if (isSend(args->command)) {
        StartSendWorker(modeOf(args->command));
    } else {
        StartReceiveWorker(modeOf(args->command));
    }
    return runTransfer(args->command, stopSignals);
}
