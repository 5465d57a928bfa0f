#include "tools/cli/line_session.h"

#include <chrono>
#include <cstdio>

#include "platform/files.h"
#include "platform/settings_location.h"
#include "platform/stop_signals.h"
#include "platform/window_interface.h"
#include "serial/line_settings.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_state.h"

namespace {

// A window that keeps quiet: the port's messages while waiting for it to come back.
class QuietWindow : public WindowInterface {
public:
    void SetDlgItemText(int, const std::string&) override {}
    MessageAnswer MessageBox(const std::string&, MessageButtons) override {
        return MessageAnswer::Ok;
    }
};

void takeSignal(int& stopSignal, std::chrono::milliseconds wait) {
    if (const int number = stop_signals::wait(wait); number != 0 && stopSignal == 0) {
        stopSignal = number;
    }
}

}  // namespace

bool openChosenPort(const PortChoice& choice, bool quiet) {
    if (fileExists(settingsFilePath())) {
        LoadSettings();
    }
    if (choice.portNumber) {
        g_portNumber = static_cast<std::int16_t>(*choice.portNumber);
    }
    if (choice.baudRate) {
        g_baudRate = *choice.baudRate;
    }
    QuietWindow quietWindow;
    WindowInterface* window = g_mainDlg;
    if (quiet) {
        g_mainDlg = &quietWindow;
    }
    if (choice.device) {
        OpenPortDevice(*choice.device, *choice.device);
    } else {
        OpenPort();
    }
    g_mainDlg = window;
    return g_portValid == 'Y';
}

TransferEnd runToEnd(WorkerThread* worker, int& stopSignal) {
    TransferEnd end;
    while (end.finished == FinishedTransfer::None) {
        takeSignal(stopSignal, std::chrono::milliseconds(100));
        // A line that goes away ends the transfer in the worker itself; only a signal asks here.
        if (stopSignal != 0 && !end.stopped) {
            end.stopped = requestStop();
        }
        const char state = g_flags.transferState.load();
        if (state == 'S' || state == 'R') {
            ShowProgress();
        }
        end.finished = TakeFinishedTransfer();
    }
    // The worker may still be deleting a sent package or unpacking a received one; the next
    // command of a script must find the files in place.
    while (!worker->waitUntilSuspended(std::chrono::milliseconds(100))) {
    }
    end.lineLost = lostLine(end.finished);
    // Waiting for the unpacking or decoding lets the command line say what the dialog cannot yet
    // know when it reports: whether every received file was written.
    if (end.finished == FinishedTransfer::Received && g_postProcessFailed.load()) {
        end.finished = FinishedTransfer::ReceiveWriteFailed;
    }
    ShowProgress();
    return end;
}

bool reopenWhenBack(const PortChoice& choice, int& stopSignal) {
    while (stopSignal == 0) {
        if (openChosenPort(choice, true)) {
            return true;
        }
        takeSignal(stopSignal, std::chrono::milliseconds(500));
    }
    return false;
}

void warnIfHistoryFailed() {
    static bool warned = false;
    if (g_historyFailed.exchange(false) && !warned) {
        warned = true;
        std::fprintf(stderr, "quilan-cli: the transfer history could not be written to %s\n",
                     historyFilePath().c_str());
    }
}
