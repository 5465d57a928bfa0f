/*
 * Defines the state that the interface thread and the workers share, with the progress display and
 * the stop request that act on it.
 */
#include "transfer/transfer_state.h"

#include <cstdio>

#include "platform/control_ids.h"
#include "platform/window_interface.h"

TransferFlags g_flags;
std::atomic<std::int32_t> g_byteCount{0};
std::atomic<std::int32_t> g_blockCount{0};
std::atomic<std::int32_t> g_totalLength{kUnknownTotalLength};
std::string g_path;
std::string g_folder;
TextInputStream g_sendStream;
TextOutputStream g_recvStream;
std::atomic<bool> g_sendReadFailed{false};
std::atomic<bool> g_recvWriteFailed{false};
std::atomic<bool> g_postProcessFailed{false};
std::atomic<bool> g_recvEndedByBS{false};
std::atomic<bool> g_lineLost{false};
std::atomic<WorkerThread*> g_sendThread{nullptr};
std::atomic<WorkerThread*> g_recvThread{nullptr};

namespace {

std::string progressText(std::int32_t byteCount, std::int32_t totalLength) {
    double percent = static_cast<double>(byteCount) / static_cast<double>(totalLength) * 100.0;
    char text[64];
    std::snprintf(text, sizeof text, "  %d (%6.2f", static_cast<int>(byteCount), percent);
    return std::string(text) + "% )";
}

}  // namespace

void ShowProgress() {
    // Keeps the divisor in progressText above zero: a base of 0 becomes 8888, and 4444 bytes then
    // show as 50.00 percent.
    if (g_totalLength.load() <= 0) {
        g_totalLength.store(kUnknownTotalLength);
    }
    g_mainDlg->SetDlgItemText(IDC_DONE_TEXT,
                              progressText(g_byteCount.load(), g_totalLength.load()));
}

bool requestStop() {
    char state = g_flags.transferState.load();
    while (state == 'S' || state == 'R') {
        // A failed exchange reloads state, so the loop tries again after a spurious failure but
        // ends with false once the worker has stored 's' or 'r'.
        if (g_flags.transferState.compare_exchange_weak(state, 'M')) {
            return true;
        }
    }
    return false;
}
