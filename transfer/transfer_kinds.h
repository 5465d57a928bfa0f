#pragma once
// The transfer kinds, one row each: a program, the parameter-and-PLC package and the system
// software, each sent and received. The dialog's start commands and the command line's transfer
// commands are read from this table; a new kind is a new row and its Prepare step.

#include <span>
#include <string>
#include <string_view>

#include "platform/worker_thread.h"
#include "transfer/transfer_start.h"

enum class TransferDirection { Send, Receive };

// What the operator chooses. A file is the one sent or received into. A folder to send is chosen
// through any file in it (only its folder counts); a folder to receive into is chosen by its name,
// which becomes the folder.
enum class TransferChoice { File, Folder };

struct TransferKind {
    TransferDirection direction;
    char mode;  // the worker's sendMode or recvMode: 'N', 'Y' or 'S'
    TransferChoice chooses;
    // Sets up the transfer from the operator's choice: g_path, g_folder, the worker's stream.
    Prepared (*prepare)(const std::string& chosenPath);
    const char* statusText;   // the status line while it runs, "正在发送程序文件：" ...
    int commandId;            // the dialog's command, IDC_SEND_PROGRAM ... IDC_RECEIVE_SYSTEM
    const char* commandName;  // the command line's command, "send" ... "receive-system"
    const char* help;         // the command line's help for it

    bool sends() const { return direction == TransferDirection::Send; }
    // The label of the count of bytes moved: "已发送(Byte)：" or "已接收(Byte)：".
    const char* doneLabel() const;
    // The command line's name of what is chosen: "FILE" or "FOLDER".
    const char* operandName() const;
};

// Every kind, in the order the command line lists them.
std::span<const TransferKind> transferKinds();
// The kind of that command-line name, or nullptr.
const TransferKind* findTransferKind(std::string_view commandName);

// The worker the kind runs on: the send worker for a send, the receive worker for a reception.
WorkerThread* workerOf(const TransferKind& kind);
// Resets the counter, shows the progress, sets the kind's mode on its worker and wakes it.
void StartWorker(const TransferKind& kind);
