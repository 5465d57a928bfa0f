// The table of transfer kinds: what each kind is, that the front ends find it by its command, and
// that its start wakes its own worker with its own mode, over a pseudo terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <utility>

#include "platform/control_ids.h"
#include "tests/support/line_fixture.h"
#include "tests/support/wait_for.h"
#include "transfer/transfer_kinds.h"
#include "transfer/transfer_state.h"

namespace fs = std::filesystem;

TEST(TransferKinds, EachKindIsWhatTheDialogAndTheCommandLineOffer) {
    using enum TransferDirection;
    using enum TransferChoice;
    // The table states each kind a second time, independently of transferKinds(), so a change to a
    // kind has to be made here as well. The prepare member is compared as a function pointer,
    // which catches a kind wired to another kind's start step.
    struct Expected {
        const char* commandName;
        int commandId;
        TransferDirection direction;
        char mode;
        TransferChoice chooses;
        Prepared (*prepare)(const std::string&);
        const char* status;
        const char* doneLabel;
        const char* operand;
    } expected[] = {
        {"send", IDC_SEND_PROGRAM, Send, 'N', File, PrepareSendProgram, "正在发送程序文件：",
         "已发送(Byte)：", "FILE"},
        {"receive", IDC_RECEIVE_PROGRAM, Receive, 'N', File, PrepareReceiveProgram,
         "正在接收程序文件：", "已接收(Byte)：", "FILE"},
        {"send-package", IDC_SEND_PACKAGE, Send, 'Y', Folder, PrepareSendPackage,
         "正在发送参数及PLC文件：", "已发送(Byte)：", "FOLDER"},
        {"receive-package", IDC_RECEIVE_PACKAGE, Receive, 'Y', Folder, PrepareReceivePackage,
         "正在接收参数及PLC文件：", "已接收(Byte)：", "FOLDER"},
        {"send-system", IDC_SEND_SYSTEM, Send, 'S', Folder, PrepareSendSystem,
         "正在发送系统软件文件：", "已发送(Byte)：", "FOLDER"},
        {"receive-system", IDC_RECEIVE_SYSTEM, Receive, 'S', Folder, PrepareReceiveSystem,
         "正在接收系统软件文件：", "已接收(Byte)：", "FOLDER"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.commandName);
        const TransferKind* kind = findTransferKind(e.commandName);
        // ASSERT, because every line below dereferences the pointer.
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->commandId, e.commandId);
        EXPECT_EQ(kind->direction, e.direction);
        EXPECT_EQ(kind->sends(), e.direction == Send);
        EXPECT_EQ(kind->mode, e.mode);
        EXPECT_EQ(kind->chooses, e.chooses);
        EXPECT_EQ(kind->prepare, e.prepare);
        // STREQ compares the characters. EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(kind->statusText, e.status);
        EXPECT_STREQ(kind->doneLabel(), e.doneLabel);
        EXPECT_STREQ(kind->operandName(), e.operand);
        EXPECT_NE(std::string(kind->help), "");
    }
}

TEST(TransferKinds, EveryCommandNamesOneKind) {
    std::set<std::string> names;
    std::set<int> commands;
    // The mode alone does not single out a worker's task, since a send and a reception share each
    // letter. The pair of direction and mode has to be unique.
    std::set<std::pair<TransferDirection, char>> workerModes;
    for (const TransferKind& kind : transferKinds()) {
        SCOPED_TRACE(kind.commandName);
        // insert() reports false in its second member when the value was there already, so a
        // duplicate fails at the entry that repeats it.
        EXPECT_TRUE(names.insert(kind.commandName).second);
        EXPECT_TRUE(commands.insert(kind.commandId).second);
        EXPECT_TRUE(workerModes.insert({kind.direction, kind.mode}).second);
        // The result must be the address of the table's own entry, not of an equal copy.
        EXPECT_EQ(findTransferKind(kind.commandName), &kind);
    }
    // The name has to match exactly: another case, a trailing space or a longer word with the same
    // beginning finds nothing.
    for (const char* notAKind : {"", "post", "Send", "send ", "send-program"}) {
        SCOPED_TRACE(notAKind);
        EXPECT_EQ(findTransferKind(notAKind), nullptr);
    }
}

using TransferKindStart = LineFixture;

TEST_F(TransferKindStart, EachKindWakesItsOwnWorkerWithItsMode) {
    const std::string folder = fileInFolder("cnc/");
    fs::create_directories(folder);
    // One folder holds a source for each of the three sends, so the same chosen path serves them
    // all.
    writeFile(folder + "part.nc", "G1\r\n");
    writeFile(folder + "ToolFile", "T1\r\n");
    writeFile(folder + "KORAX", "\x7F");
    for (const TransferKind& kind : transferKinds()) {
        SCOPED_TRACE(kind.commandName);
        // A file to send is the program; a folder to send is chosen through a file in it; a
        // reception makes its own file or folder.
        const std::string chosen =
            kind.sends() ? folder + "part.nc" : fileInFolder(std::string("in-") + kind.commandName);
        ASSERT_TRUE(kind.prepare(chosen).ready());
        StartWorker(kind);
        // The controller never answers: the worker stays in its start handshake until stopped.
        const char running = kind.sends() ? 'S' : 'R';
        ASSERT_TRUE(waitFor([&] { return g_flags.transferState.load() == running; }));
        EXPECT_EQ((kind.sends() ? g_flags.sendMode : g_flags.recvMode).load(), kind.mode);
        // The other direction's mode must read 'N'. A mode left behind by a kind earlier in the
        // loop would show here.
        EXPECT_EQ((kind.sends() ? g_flags.recvMode : g_flags.sendMode).load(), 'N');
        EXPECT_EQ(workerOf(kind), (kind.sends() ? g_sendThread : g_recvThread).load());
        EXPECT_TRUE(requestStop());
        const FinishedTransfer finished = kind.sends() ? finishSend() : finishReceive();
        // The value tells which direction finished, not that everything went across: this transfer
        // was stopped in its handshake and still counts as Sent or Received.
        EXPECT_EQ(finished, kind.sends() ? FinishedTransfer::Sent : FinishedTransfer::Received);
        // The state has to be back at 'N' before the next turn. A leftover 'S' or 'R' could let
        // the next wait succeed before its worker had started.
        EXPECT_EQ(g_flags.transferState.load(), 'N');
    }
}
