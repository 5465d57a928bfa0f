/*
 * Turns the end state a worker leaves behind into one result for the front end, and that result
 * into a message and a yes or no on failure. TakeFinishedTransfer is made for polling: on 's' or
 * 'r' it sets the state to 'N' and picks the outcome from the failure flags, so a second call
 * gives None until another transfer finishes. The other functions only map the value it returned,
 * so the caller has to keep it.
 */
#include "transfer/transfer_report.h"

#include "serial/line_settings.h"
#include "transfer/transfer_state.h"

namespace {

// The worker's failure flags, each read and cleared once per report; a lost line comes first,
// being the cause of anything else missing.
FinishedTransfer takeOutcome(FinishedTransfer lineLost, std::atomic<bool>& dataFailed,
                             FinishedTransfer failed, FinishedTransfer done) {
    const bool lost = g_lineLost.exchange(false);
    // Taken before the lost-line test so that it is cleared in either case: with both flags set, a
    // send reports SendLineLost and leaves no read failure behind for the next report.
    const bool dataLost = dataFailed.exchange(false);
    if (lost) {
        // The worker is done with the port once it marked the transfer finished.
        MarkPortLost();
        return lineLost;
    }
    return dataLost ? failed : done;
}

}  // namespace

FinishedTransfer TakeFinishedTransfer() {
    char state = g_flags.transferState.load();
    if (state == 's') {
        // A plain store is enough: requestStop changes only 'S' or 'R', so it cannot touch 's'.
        g_flags.transferState.store('N');
        return takeOutcome(FinishedTransfer::SendLineLost, g_sendReadFailed,
                           FinishedTransfer::SendReadFailed, FinishedTransfer::Sent);
    }
    if (state == 'r') {
        g_flags.transferState.store('N');
        return takeOutcome(FinishedTransfer::ReceiveLineLost, g_recvWriteFailed,
                           FinishedTransfer::ReceiveWriteFailed, FinishedTransfer::Received);
    }
    return FinishedTransfer::None;
}

const char* finishedMessage(FinishedTransfer finished) {
    switch (finished) {
        case FinishedTransfer::None: return "";
        case FinishedTransfer::Sent: return "发送完毕!";
        case FinishedTransfer::SendReadFailed: return "发送文件读取失败!";
        case FinishedTransfer::Received: return "接收完毕!";
        case FinishedTransfer::ReceiveWriteFailed: return "接收文件写入失败!";
        case FinishedTransfer::SendLineLost:
        case FinishedTransfer::ReceiveLineLost: return "通讯口已断开!";
    }
    return "";
}

bool failedTransfer(FinishedTransfer finished) {
    switch (finished) {
        case FinishedTransfer::SendReadFailed:
        case FinishedTransfer::SendLineLost:
        case FinishedTransfer::ReceiveWriteFailed:
        case FinishedTransfer::ReceiveLineLost: return true;
        case FinishedTransfer::None:
        case FinishedTransfer::Sent:
        case FinishedTransfer::Received: return false;
    }
    return false;
}

bool lostLine(FinishedTransfer finished) {
    return finished == FinishedTransfer::SendLineLost ||
           finished == FinishedTransfer::ReceiveLineLost;
}
