// Command numbers from outside the dialog, posted through its socket as quilan-cli posts them:
// they run as clicks would, through the command map, and nothing else gets in.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_socket.h"
#include "platform/files.h"
#include "tests/app/dialog_harness.h"
#include "tests/support/child_process.h"
#include "tools/controller/controller_line.h"
#include "transfer/line_bytes.h"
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

// Clients that connect to the dialog and never write a line; closed when it goes.
class IdleClients {
public:
    ~IdleClients() {
        for (const int fd : m_fds) {
            close(fd);
        }
    }
    // Connects `count` clients, each waiting at most a few seconds for the dialog to accept it.
    void connectTo(const std::string& path, int count) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const timeval wait{.tv_sec = 5, .tv_usec = 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                close(fd);
                continue;
            }
            m_fds.push_back(fd);
        }
    }
    std::size_t connected() const { return m_fds.size(); }

private:
    std::vector<int> m_fds;
};

TEST_F(OutsideCommands, IdleClientsHoldUpNeitherASendNorAPost) {
    const std::string path = fileInFolder("long.nc");
    std::string program;
    while (program.size() < 4200) {
        program += "G01X10.5Y-3Z0F300M03S1200T0101";
    }
    writeFile(path, program);

    // A controller that takes a while over each block, so that the send lasts long enough to be
    // watched while the clients come.
    controller::AcceptOptions options;
    options.onByte = [](std::uint8_t byte) {
        if (byte == STX) {
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    };
    auto controllerSide = std::async(std::launch::async, [this, options] {
        return controller::acceptTransmission(master(), options);
    });
    answers().onFile = [path](FileDialogForm) { return path; };
    command(IDC_SEND_PROGRAM);
    ASSERT_EQ(text(IDC_STATUS_TEXT), "正在发送程序文件：");

    // The interface thread must keep turning: the longest pause between two turns of its loop,
    // and every progress text it showed.
    std::set<std::string> progress;
    auto lastTurn = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longestPause{};
    const auto watch = [&] {
        const auto now = std::chrono::steady_clock::now();
        longestPause = std::max(longestPause, now - lastTurn);
        lastTurn = now;
        progress.insert(text(IDC_DONE_TEXT));
    };

    IdleClients idle;
    auto flood =
        std::async(std::launch::async, [&idle] { idle.connectTo(commandSocketPath(), 200); });
    EXPECT_TRUE(spinUntil([&] {
        watch();
        return flood.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(idle.connected(), 200u);

    // With all of them still connected, a command still gets through (the rate step does nothing
    // while a transfer runs, but the dialog takes it).
    auto posted = std::async(std::launch::async, [] {
        return runChild({QUILAN_CLI, "post", std::to_string(IDC_RATE_UP)});
    });
    EXPECT_TRUE(spinUntil([&] {
        watch();
        return posted.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    const auto post = posted.get();
    EXPECT_EQ(post.exitStatus, 0) << post.err;

    ASSERT_TRUE(spinUntil([&] {
        watch();
        return answers().hasMessage("发送完毕!");
    }));
    EXPECT_LT(longestPause, std::chrono::seconds(1));
    // Several steps of the progress were shown while the clients were connected.
    EXPECT_GE(progress.size(), 3u);
    const auto received = controllerSide.get();
    EXPECT_TRUE(received.ended);
    EXPECT_EQ(received.data, program);
}

}  // namespace
