// Command numbers from outside the dialog, posted through its socket as quilan-cli posts them:
// they run as clicks would, through the command map, and nothing else gets in.

#include <filesystem>
#include <future>
#include <string>

#include "platform/files.h"
#include "tests/app/dialog_harness.h"
#include "tests/support/child_process.h"
#include "transfer/transfer_state.h"

namespace {

using OutsideCommands = DialogTest;

// Posts with `quilan-cli post` while the interface thread serves; returns whether the dialog took
// the command (the command line's exit status 0).
bool post(int number) {
    auto posted = std::async(std::launch::async, [number] {
        return runChild({QUILAN_CLI, "post", std::to_string(number)}).exitStatus == 0;
    });
    EXPECT_TRUE(spinUntil(
        [&] { return posted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return posted.get();
}

TEST_F(OutsideCommands, TheDialogListens) {
    EXPECT_TRUE(dialog().ListensForCommands());
}

TEST_F(OutsideCommands, PackageCommandsReachTheirFileDialogs) {
    const std::pair<int, FileDialogForm> commands[] = {
        {IDC_SEND_PACKAGE, FileDialogForm::Open},
        {IDC_RECEIVE_PACKAGE, FileDialogForm::Save},
        {IDC_SEND_SYSTEM, FileDialogForm::Open},
        {IDC_RECEIVE_SYSTEM, FileDialogForm::Save},
    };
    for (const auto& [id, form] : commands) {
        SCOPED_TRACE(id);
        answers().reset();
        EXPECT_TRUE(post(id));
        // The answer goes out before the command runs.
        ASSERT_TRUE(spinUntil([&] { return !answers().asked.empty(); }));
        ASSERT_EQ(answers().files().size(), 1u);
        EXPECT_EQ(answers().files()[0].form, form);
        EXPECT_TRUE(answers().messages().empty());
    }
}

TEST_F(OutsideCommands, NumbersTheMapDoesNotHoldAreRefused) {
    // Not commands at all, a control without a command, and OK and Cancel, which only the
    // operator gives.
    for (const int id : {0, -1, 1005, 1023, IDC_DONE_TEXT, IDOK, IDCANCEL}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(post(id));
        EXPECT_TRUE(answers().asked.empty());
        EXPECT_TRUE(dialog().isVisible());
    }
}

TEST_F(OutsideCommands, RefusedWhileAFileDialogIsOpen) {
    bool second = true;
    answers().onFile = [&](FileDialogForm) {
        second = post(IDC_RECEIVE_PACKAGE);
        return std::nullopt;
    };
    EXPECT_TRUE(post(IDC_SEND_PACKAGE));
    ASSERT_TRUE(spinUntil([&] { return !answers().asked.empty(); }));
    EXPECT_FALSE(second);
    EXPECT_EQ(answers().files().size(), 1u);
}

TEST_F(OutsideCommands, PackageReceptionIntoANewFolder) {
    const std::string folder = fileInFolder("backup");
    answers().onFile = [&](FileDialogForm) { return folder; };
    EXPECT_TRUE(post(IDC_RECEIVE_PACKAGE));
    // A controller that stays silent keeps it in its start handshake.
    ASSERT_TRUE(spinUntil([] { return g_flags.transferState.load() == 'R'; }));
    EXPECT_TRUE(isDirectory(folder));
    EXPECT_EQ(text(IDC_STATUS_TEXT), "正在接收参数及PLC文件：");
    EXPECT_EQ(text(IDC_FILE_TEXT), folder + "/ParamterAndPLC");
    EXPECT_EQ(text(IDC_TOTAL_TEXT), "         未知");
    EXPECT_EQ(text(IDC_DONE_LABEL), "已接收(Byte)：");

    answers().onMessage = [](const MessageBoxCall& call) {
        return call.buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    };
    EXPECT_TRUE(post(IDC_STOP));
    ASSERT_TRUE(spinUntil([&] { return answers().hasMessage("接收完毕!"); }));
    expectIdleTexts();
}

}  // namespace
