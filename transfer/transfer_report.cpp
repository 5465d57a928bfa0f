#include "transfer/transfer_report.h"

#include "transfer/transfer_state.h"

FinishedTransfer TakeFinishedTransfer() {
    char state = g_flags.transferState.load();
    if (state == 's') {
        g_flags.transferState.store('N');
        return g_sendReadFailed.exchange(false) ? FinishedTransfer::SendReadFailed
                                                : FinishedTransfer::Sent;
    }
    if (state == 'r') {
        g_flags.transferState.store('N');
        return g_recvWriteFailed.exchange(false) ? FinishedTransfer::ReceiveWriteFailed
                                                 : FinishedTransfer::Received;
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
    }
    return "";
}
