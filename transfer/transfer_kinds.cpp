/*
 * Holds the table that ties each transfer command to its prepare step, its texts and its worker. A
 * caller looks a row up by name or walks the table, runs the row's prepare step and then passes
 * the row to StartWorker. Direction and mode together identify a row: 'Y' alone fits both
 * send-package and receive-package.
 */
#include "transfer/transfer_kinds.h"

#include "platform/control_ids.h"
#include "transfer/transfer_state.h"

namespace {

using enum TransferDirection;
using enum TransferChoice;

constexpr TransferKind kTransferKinds[] = {
    {Send, 'N', File, PrepareSendProgram, "正在发送程序文件：", IDC_SEND_PROGRAM, "send",
     "send a CNC program to the controller"},
    {Receive, 'N', File, PrepareReceiveProgram, "正在接收程序文件：", IDC_RECEIVE_PROGRAM,
     "receive", "receive a CNC program from the controller into FILE"},
    {Send, 'Y', Folder, PrepareSendPackage, "正在发送参数及PLC文件：", IDC_SEND_PACKAGE,
     "send-package", "send the parameter and PLC files of FOLDER"},
    {Receive, 'Y', Folder, PrepareReceivePackage, "正在接收参数及PLC文件：", IDC_RECEIVE_PACKAGE,
     "receive-package", "receive the parameter and PLC files into FOLDER"},
    {Send, 'S', Folder, PrepareSendSystem, "正在发送系统软件文件：", IDC_SEND_SYSTEM, "send-system",
     "send the system software KORAX of FOLDER"},
    {Receive, 'S', Folder, PrepareReceiveSystem, "正在接收系统软件文件：", IDC_RECEIVE_SYSTEM,
     "receive-system", "receive the system software into FOLDER/KORAX"},
};

}  // namespace

const char* TransferKind::doneLabel() const {
    return sends() ? "已发送(Byte)：" : "已接收(Byte)：";
}

const char* TransferKind::operandName() const {
    return chooses == File ? "FILE" : "FOLDER";
}

std::span<const TransferKind> transferKinds() {
    return kTransferKinds;
}

// The whole name must match, case included, so "send" never finds "send-package". The pointer
// leads into the static table and stays valid while the program runs.
const TransferKind* findTransferKind(std::string_view commandName) {
    for (const TransferKind& kind : kTransferKinds) {
        if (commandName == kind.commandName) {
            return &kind;
        }
    }
    return nullptr;
}

WorkerThread* workerOf(const TransferKind& kind) {
    return (kind.sends() ? g_sendThread : g_recvThread).load();
}

// The row's prepare step has to come first, as the woken worker takes its path and stream from the
// globals.
void StartWorker(const TransferKind& kind) {
    if (kind.sends()) {
        StartSendWorker(kind.mode);
    } else {
        StartReceiveWorker(kind.mode);
    }
}
