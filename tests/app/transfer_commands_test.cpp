// The transfer commands through the dialog's buttons, over a pseudo terminal to a scripted
// controller: the status texts, the progress while a transfer runs, Stop, and the reports.

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>

#include "platform/control_ids.h"
#include "platform/files.h"
#include "serial/line_settings.h"
#include "tests/app/dialog_harness.h"
#include "tools/controller/controller_line.h"
#include "transfer/line_bytes.h"
#include "transfer/transfer_state.h"

namespace {

// A program of `length` characters with no line ends, so that it goes over the line unchanged.
std::string programOfLength(std::size_t length) {
    // One copy of these words is 30 characters, and the loop appends whole copies: 1400 takes 47
    // of them, 1410 characters, before the cut below.
    const std::string words = "G01X10.5Y-3Z0F300M03S1200T0101";
    std::string program;
    while (program.size() < length) {
        program += words;
    }
    // The loop stops at or past the wanted length, so this resize cuts and never pads with zero
    // characters. A length of 20 keeps the first 20 characters of a single copy.
    program.resize(length);
    return program;
}

// Holds the controller's answer to the n-th block end until the test lets it go.
class BlockGate {
public:
    // The shared future is taken from m_release while the members are initialised, so m_release
    // has to be declared before m_released.
    explicit BlockGate(int block) : m_block(block), m_released(m_release.get_future().share()) {}
    ~BlockGate() { release(); }

    // Runs on the controller's thread for the bytes it takes in. The hold happens at the one block
    // end whose count equals m_block; earlier and later ones pass straight through.
    void onByte(std::uint8_t byte) {
        if (byte == STX && ++m_blockEnds == m_block) {
            // Set before the wait begins, so that the test's thread can see the hold while it
            // lasts.
            m_reached = true;
            // The limit matters when a test returns early on a failed ASSERT. Its std::async
            // future is declared after the gate, so it is destroyed first and waits for the
            // controller thread, before the gate's destructor can release anything.
            m_released.wait_for(std::chrono::seconds(20));
        }
    }
    bool reached() const { return m_reached; }
    void release() {
        // A promise may be set once; a second set_value throws. The exchange lets the explicit
        // release in a test and the one in the destructor both run, with only the first taking
        // effect.
        if (!m_done.exchange(true)) {
            m_release.set_value();
        }
    }

private:
    const int m_block;
    // Needs no atomic, since onByte alone touches it, on the controller's thread. The two flags
    // below are shared with the test's thread.
    int m_blockEnds = 0;
    std::atomic<bool> m_reached{false};
    std::atomic<bool> m_done{false};
    std::promise<void> m_release;
    std::shared_future<void> m_released;
};

class ProgramTransfer : public DialogTest {
protected:
    // Starts the send of `path` through the button, to a controller that holds its answer at the
    // gate's block end. The future gives what the controller received.
    std::future<controller::AcceptResult> sendHeldAt(BlockGate& gate, const std::string& path) {
        controller::AcceptOptions options;
        // The gate is held by reference and used from another thread, so it must outlive the
        // returned future. The tests declare the gate first for that reason.
        options.onByte = [&gate](std::uint8_t byte) { gate.onByte(byte); };
        // std::launch::async gives the controller a thread of its own. A deferred task would not
        // run until get(), and the dialog would have nobody to answer its handshake.
        auto controllerSide = std::async(std::launch::async, [this, options] {
            return controller::acceptTransmission(master(), options);
        });
        // The path is captured by value because the answer stays installed after this function has
        // returned.
        answers().onFile = [path](FileDialogForm) { return path; };
        command(IDC_SEND_PROGRAM);
        return controllerSide;
    }
};

// Follows one send from the button to the report. Holding the controller at block end 50 gives a
// fixed point half-way, where the progress text can be compared exactly instead of being caught in
// passing.
TEST_F(ProgramTransfer, SendThroughTheButtons) {
    const std::string path = fileInFolder("part.nc");
    const std::string program = programOfLength(1400);
    writeFile(path, program);

    // Half of the 1400 characters is 700, and 700 over 50 block ends makes 14 characters a block.
    BlockGate gate(50);
    auto controllerSide = sendHeldAt(gate, path);
    ASSERT_EQ(answers().files().size(), 1u);
    EXPECT_EQ(answers().files()[0].form, FileDialogForm::Open);
    EXPECT_EQ(answers().files()[0].owner, &dialog());

    EXPECT_EQ(text(IDC_STATUS_TEXT), "正在发送程序文件：");
    EXPECT_EQ(text(IDC_FILE_TEXT), path);
    EXPECT_EQ(text(IDC_TOTAL_LABEL), "总长度(Byte)：");
    // The total is right-aligned in 18 columns: 14 spaces and the four digits of 1400.
    EXPECT_EQ(text(IDC_TOTAL_TEXT), std::string(14, ' ') + "1400");
    EXPECT_EQ(text(IDC_DONE_LABEL), "已发送(Byte)：");
    EXPECT_EQ(text(IDC_DONE_TEXT), "  0 (  0.00% )");

    // Half-way the controller holds its answer: the timer shows the progress meanwhile.
    EXPECT_TRUE(spinUntil([&] { return text(IDC_DONE_TEXT) == "  700 ( 50.00% )"; }))
        << text(IDC_DONE_TEXT);
    // With the answer held back the send cannot finish, so the state must still be 'S' and no
    // report may have come.
    EXPECT_TRUE(gate.reached());
    EXPECT_EQ(g_flags.transferState.load(), 'S');
    EXPECT_TRUE(answers().messages().empty());
    gate.release();

    ASSERT_TRUE(spinUntil([&] { return answers().hasMessage("发送完毕!"); }));
    // hasMessage would also be true among several boxes; comparing the whole list shows that the
    // end was reported once and nothing else was.
    EXPECT_EQ(answers().messages(), std::vector<std::string>{"发送完毕!"});
    const auto& report = answers().asked.back();
    EXPECT_EQ(report.caption, executableName());
    EXPECT_EQ(report.buttons, MessageButtons::Ok);
    EXPECT_EQ(report.owner, &dialog());
    expectIdleTexts();
    EXPECT_EQ(g_flags.transferState.load(), 'N');

    // get() waits for the controller's thread to return, so what it received is complete when
    // compared with the file.
    const auto received = controllerSide.get();
    EXPECT_TRUE(received.ended);
    EXPECT_EQ(received.data, program);
}

TEST_F(ProgramTransfer, ReceiveThroughTheButtons) {
    const std::string path = fileInFolder("received.nc");
    const std::string program = programOfLength(1400);
    // The thread uses `program` by reference. That holds because the future is declared after it,
    // and destroying a std::async future waits for the task.
    auto controllerSide = std::async(std::launch::async, [&] {
        return controller::offerTransmission(master(), program, controller::OfferOptions{});
    });

    answers().onFile = [&](FileDialogForm) { return path; };
    command(IDC_RECEIVE_PROGRAM);
    ASSERT_EQ(answers().files().size(), 1u);
    EXPECT_EQ(answers().files()[0].form, FileDialogForm::Save);

    EXPECT_EQ(text(IDC_STATUS_TEXT), "正在接收程序文件：");
    EXPECT_EQ(text(IDC_FILE_TEXT), path);
    EXPECT_EQ(text(IDC_TOTAL_LABEL), "总长度(Byte)：");
    EXPECT_EQ(text(IDC_TOTAL_TEXT), "         未知");
    EXPECT_EQ(text(IDC_DONE_LABEL), "已接收(Byte)：");
    // Only the count and the opening bracket are compared here; the rest of the text is left open.
    EXPECT_EQ(text(IDC_DONE_TEXT).substr(0, 5), "  0 (");

    ASSERT_TRUE(spinUntil([&] { return answers().hasMessage("接收完毕!"); }));
    EXPECT_EQ(answers().messages(), std::vector<std::string>{"接收完毕!"});
    expectIdleTexts();
    EXPECT_TRUE(controllerSide.get().completed);
    // The file is read once the receive thread is suspended, so that the worker is not still busy
    // with it when its contents are compared.
    EXPECT_TRUE(g_recvThread.load()->waitUntilSuspended(std::chrono::seconds(10)));
    EXPECT_EQ(readFile(path), program);
}

// One direction of a program transfer: the button that starts it, the state letter while it runs,
// and the closing report. A stopped transfer is expected to end with the same text as a completed
// one.
struct StopCase {
    const char* name;
    int start;
    char running;
    const char* report;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StopCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StopCase& stop, std::ostream* out) {
    *out << stop.name;
}

class StopTransfer : public DialogTest, public ::testing::WithParamInterface<StopCase> {};

// Takes one running transfer through a refused exit, a Stop that is not confirmed, a confirmed
// Stop, and a Stop with nothing left to stop. The recorded answers are reset between the steps so
// that each comparison sees the boxes of its own step.
TEST_P(StopTransfer, AskedWithYesAndNo) {
    // A controller that never answers keeps the transfer in its start handshake.
    const StopCase& stop = GetParam();
    const std::string path = fileInFolder(std::string(stop.name) + ".nc");
    writeFile(path, programOfLength(100));
    answers().onFile = [&](FileDialogForm) { return path; };
    command(stop.start);
    ASSERT_TRUE(spinUntil([&] { return g_flags.transferState.load() == stop.running; }));

    // Exit is refused while it runs.
    answers().reset();
    command(IDCANCEL);
    EXPECT_EQ(answers().messages(),
              std::vector<std::string>{"正在传输文件, 请停止传输文件后再退出！"});
    EXPECT_TRUE(dialog().isVisible());

    answers().reset();
    // No Yes has been scripted at this point, so asking the question must by itself leave the
    // transfer running; the state letter checked below has to be unchanged.
    command(IDC_STOP);
    ASSERT_EQ(answers().messages(), std::vector<std::string>{"确定要停止传输文件吗？"});
    EXPECT_EQ(answers().asked[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(g_flags.transferState.load(), stop.running);

    answers().reset();
    // Yes goes to the question alone. The report that follows has a single Ok button and comes
    // through this same handler.
    answers().onMessage = [](const MessageBoxCall& call) {
        return call.buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    };
    command(IDC_STOP);
    ASSERT_TRUE(spinUntil([&] { return answers().hasMessage(stop.report); }));
    // The order counts as well as the texts: the question first, then one report, although two
    // Stop commands were given during this transfer.
    EXPECT_EQ(answers().messages(),
              (std::vector<std::string>{"确定要停止传输文件吗？", stop.report}));
    expectIdleTexts();

    // With nothing running, Stop asks nothing.
    answers().reset();
    command(IDC_STOP);
    EXPECT_TRUE(answers().asked.empty());
}

// The last argument turns the case name into the test's suffix, such as AskedWithYesAndNo/send.
// GoogleTest accepts only letters, digits and underscores there, which limits what a case may be
// called.
INSTANTIATE_TEST_SUITE_P(Programs, StopTransfer,
                         ::testing::Values(StopCase{"send", IDC_SEND_PROGRAM, 'S', "发送完毕!"},
                                           StopCase{"receive", IDC_RECEIVE_PROGRAM, 'R',
                                                    "接收完毕!"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Covers the race between Stop's open question and the natural end of the transfer. Holding the
// first block end keeps the send alive until the question is up, and the question's own handler
// then lets it finish.
TEST_F(ProgramTransfer, ALateYesDoesNotStopAFinishedTransfer) {
    const std::string path = fileInFolder("short.nc");
    const std::string program = programOfLength(30);
    writeFile(path, program);
    BlockGate gate(1);
    auto controllerSide = sendHeldAt(gate, path);
    ASSERT_TRUE(spinUntil([&] { return gate.reached(); }));

    // While the question is open the transfer ends and its report comes in front of it; only
    // then does the operator say Yes.
    char stateAtYes = '?';
    answers().onMessage = [&](const MessageBoxCall& call) {
        // The handler is entered a second time, from inside spinUntil below, when the report comes
        // up while the question is still waiting. This branch answers that inner call.
        if (call.buttons != MessageButtons::YesNo) {
            return MessageAnswer::Ok;
        }
        gate.release();
        // Events are served here, inside the open question, so the dialog can notice the end and
        // report it before Yes is returned.
        EXPECT_TRUE(spinUntil([&] { return answers().hasMessage("发送完毕!"); }));
        stateAtYes = g_flags.transferState.load();
        return MessageAnswer::Yes;
    };
    command(IDC_STOP);
    // Shows that the transfer was already over when Yes was given; the next check shows that the
    // Yes did not change the state again.
    EXPECT_EQ(stateAtYes, 'N');
    EXPECT_EQ(g_flags.transferState.load(), 'N');
    EXPECT_EQ(answers().messages(),
              (std::vector<std::string>{"确定要停止传输文件吗？", "发送完毕!"}));
    EXPECT_EQ(answers().asked[1].owner, &dialog());

    const auto received = controllerSide.get();
    EXPECT_TRUE(received.ended);
    EXPECT_EQ(received.data, program);
    // Nothing more is reported.
    EXPECT_TRUE(g_sendThread.load()->waitUntilSuspended(std::chrono::seconds(10)));
    answers().reset();
    // The condition never holds, so this serves events for the full 300 ms. A second report or a
    // late reaction to the Yes would show up in that time.
    spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(answers().asked.empty());
    expectIdleTexts();
}

const int kStartCommands[] = {IDC_SEND_PROGRAM,    IDC_RECEIVE_PROGRAM, IDC_SEND_PACKAGE,
                              IDC_RECEIVE_PACKAGE, IDC_SEND_SYSTEM,     IDC_RECEIVE_SYSTEM};

// One step up leads to COM2, which is unusable here. Each start command must then give just the
// one message and leave the state at 'N'.
TEST_F(ProgramTransfer, EveryStartNeedsAUsablePort) {
    command(IDC_PORT_UP);
    ASSERT_EQ(text(IDC_PORT_TEXT), "COM2     无效");
    ASSERT_EQ(g_portValid, 'N');
    for (const int id : kStartCommands) {
        SCOPED_TRACE(id);
        answers().reset();
        // A path is at hand in case a command does open its file dialog. The empty files() list
        // below proves that the port is checked before the operator is asked for a file.
        answers().onFile = [](FileDialogForm) { return std::string("/nonexistent/chosen"); };
        command(id);
        EXPECT_EQ(answers().messages(), std::vector<std::string>{"请配置串口!"});
        EXPECT_TRUE(answers().files().empty());
        EXPECT_EQ(g_flags.transferState.load(), 'N');
    }
    expectIdleTexts();
}

// Stores each busy state by hand, with no worker running, and presses the start and step buttons.
// Texts, port, rate and settings file must come out as they went in.
TEST_F(ProgramTransfer, NothingStartsOrStepsUntilTheDialogIsIdle) {
    const int ignored[] = {IDC_SEND_PROGRAM,  IDC_RECEIVE_PROGRAM, IDC_PORT_UP,
                           IDC_PORT_DOWN,     IDC_RATE_UP,         IDC_RATE_DOWN,
                           IDC_SEND_PACKAGE,  IDC_RECEIVE_PACKAGE, IDC_SEND_SYSTEM,
                           IDC_RECEIVE_SYSTEM};
    const int texts[] = {IDC_PORT_TEXT,   IDC_BAUD_TEXT,  IDC_STATUS_TEXT, IDC_FILE_TEXT,
                         IDC_TOTAL_LABEL, IDC_TOTAL_TEXT, IDC_DONE_LABEL,  IDC_DONE_TEXT};
    const std::string settings = settingsFileBytes();
    // If a reception did start, it would be given this name, and the check at the end of the test
    // would find the file.
    answers().onFile = [&](FileDialogForm) { return fileInFolder("never.nc"); };
    // The states of a running transfer and of one not yet reported; no event runs meanwhile, so
    // no tick reports them.
    for (const char state : {'S', 's', 'R', 'r', 'M'}) {
        SCOPED_TRACE(state);
        std::vector<std::string> before;
        for (int id : texts) {
            before.push_back(text(id));
        }
        g_flags.transferState.store(state);
        for (const int id : ignored) {
            command(id);
        }
        EXPECT_EQ(g_flags.transferState.load(), state);
        // Put back before the checks, so that no event served later can take the stored letter for
        // a real transfer that needs a report.
        g_flags.transferState.store('N');
        EXPECT_TRUE(answers().asked.empty());
        EXPECT_EQ(g_portNumber, 1);
        EXPECT_EQ(g_baudRate, 9600u);
        EXPECT_EQ(settingsFileBytes(), settings);
        std::vector<std::string> after;
        for (int id : texts) {
            after.push_back(text(id));
        }
        EXPECT_EQ(after, before);
    }
    EXPECT_FALSE(fileExists(fileInFolder("never.nc")));
}

// A start that fails after the file has been chosen, with the one message it must give.
struct FailedStart {
    const char* name;
    int command;
    const char* chosen;  // relative to the test's files folder
    const char* message;
};

void PrintTo(const FailedStart& failure, std::ostream* out) {
    *out << failure.name;
}

class StartFailure : public DialogTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(StartFailure, ReportedWithoutStartingAnything) {
    const FailedStart& failure = GetParam();
    // This folder exists but holds no KORAX, so SystemSoftwareMissing fails on the missing
    // software. The other two cases name no-folder, which is never created, so a file there can be
    // neither read nor made.
    std::filesystem::create_directories(fileInFolder("empty-folder"));
    answers().onFile = [&](FileDialogForm) { return fileInFolder(failure.chosen); };
    command(failure.command);
    EXPECT_EQ(answers().messages(), std::vector<std::string>{failure.message});
    expectIdleTexts();
    EXPECT_EQ(g_flags.transferState.load(), 'N');
    // Both workers are checked, whichever direction the case tried: a failed start must leave
    // neither of them running.
    EXPECT_TRUE(g_sendThread.load()->waitUntilSuspended(std::chrono::seconds(5)));
    EXPECT_TRUE(g_recvThread.load()->waitUntilSuspended(std::chrono::seconds(5)));
}

INSTANTIATE_TEST_SUITE_P(Commands, StartFailure,
                         ::testing::Values(FailedStart{"SendFromMissingFolder", IDC_SEND_PROGRAM,
                                                       "no-folder/part.nc", "无法打开该文件!"},
                                           FailedStart{"ReceiveIntoMissingFolder",
                                                       IDC_RECEIVE_PROGRAM, "no-folder/part.nc",
                                                       "无法打开该文件!"},
                                           FailedStart{"SystemSoftwareMissing", IDC_SEND_SYSTEM,
                                                       "empty-folder/any", "系统软件KORAX不存在!"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The choice and the transferred file differ. A send picks a file, and its folder is what counts:
// machine/ToolFile leads to machine/ParamterAndPLC. A reception names the folder itself:
// package-in leads to package-in/ParamterAndPLC.
struct CompoundStart {
    const char* name;
    int command;
    const char* chosen;    // relative to the test's files folder
    const char* transfer;  // the file the worker reads or writes, relative to the same
    const char* status;
    char running;
    const char* report;
};

void PrintTo(const CompoundStart& start, std::ostream* out) {
    *out << start.name;
}

class CompoundTransfer : public DialogTest, public ::testing::WithParamInterface<CompoundStart> {};

TEST_P(CompoundTransfer, ShowsItsTextsWhileItRunsAndStops) {
    const CompoundStart& start = GetParam();
    // The trailing slash is needed, since the file names below are simply appended to this string.
    const std::string machine = fileInFolder("machine/");
    std::filesystem::create_directories(machine);
    writeFile(machine + "ToolFile", "T1\r\nT2\r\n");
    // The length is given because the first byte is zero; without it the string would end there
    // and KORAX would be written empty.
    writeFile(machine + "KORAX", std::string("\x00\x01\xFE\xFF", 4));
    answers().onFile = [&](FileDialogForm) { return fileInFolder(start.chosen); };
    command(start.command);
    // A controller that never answers keeps the transfer in its start handshake.
    ASSERT_TRUE(spinUntil([&] { return g_flags.transferState.load() == start.running; }));
    const std::string transferred = fileInFolder(start.transfer);
    EXPECT_EQ(text(IDC_STATUS_TEXT), start.status);
    EXPECT_EQ(text(IDC_FILE_TEXT), transferred);
    EXPECT_EQ(text(IDC_TOTAL_LABEL), "总长度(Byte)：");
    if (start.running == 'S') {
        // The package or image as built, not yet deleted: the send is still in its handshake.
        const auto size = std::filesystem::file_size(transferred);
        ASSERT_GT(size, 0u);
        // Right-aligned in 18 columns as for a program: a size of three digits is preceded by 15
        // spaces. The size is taken from the file itself, so the test does not depend on the
        // layout of a package or image.
        EXPECT_EQ(text(IDC_TOTAL_TEXT),
                  std::string(18 - std::to_string(size).size(), ' ') + std::to_string(size));
        EXPECT_EQ(text(IDC_DONE_LABEL), "已发送(Byte)：");
    } else {
        EXPECT_EQ(text(IDC_TOTAL_TEXT), "         未知");
        EXPECT_EQ(text(IDC_DONE_LABEL), "已接收(Byte)：");
    }
    EXPECT_TRUE(answers().messages().empty());

    answers().onMessage = [](const MessageBoxCall& call) {
        return call.buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    };
    command(IDC_STOP);
    ASSERT_TRUE(spinUntil([&] { return answers().hasMessage(start.report); }));
    expectIdleTexts();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CompoundTransfer,
    ::testing::Values(
        CompoundStart{"SendPackage", IDC_SEND_PACKAGE, "machine/ToolFile", "machine/ParamterAndPLC",
                      "正在发送参数及PLC文件：", 'S', "发送完毕!"},
        CompoundStart{"ReceivePackage", IDC_RECEIVE_PACKAGE, "package-in",
                      "package-in/ParamterAndPLC", "正在接收参数及PLC文件：", 'R', "接收完毕!"},
        CompoundStart{"SendSystem", IDC_SEND_SYSTEM, "machine/ToolFile", "machine/MYNEWKORAX",
                      "正在发送系统软件文件：", 'S', "发送完毕!"},
        CompoundStart{"ReceiveSystem", IDC_RECEIVE_SYSTEM, "system-in", "system-in/MYNEWCNC",
                      "正在接收系统软件文件：", 'R', "接收完毕!"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The about box runs its own event loop while it is open. The send is held until then, so its end
// must be noticed and reported from inside that loop.
TEST_F(ProgramTransfer, CompletionIsShownInFrontOfTheAboutBox) {
    const std::string path = fileInFolder("about.nc");
    writeFile(path, programOfLength(20));
    BlockGate gate(1);
    auto controllerSide = sendHeldAt(gate, path);
    ASSERT_TRUE(spinUntil([&] { return gate.reached(); }));

    const QWidget* aboutBox = nullptr;
    // Queued before the box is opened, because SendSysCommand below returns only when the box
    // closes. The timer fires in the box's loop, where the box is the active modal widget.
    QTimer::singleShot(0, [&] {
        QWidget* about = QApplication::activeModalWidget();
        aboutBox = about;
        gate.release();
        EXPECT_TRUE(spinUntil([&] { return answers().hasMessage("发送完毕!"); }));
        // Clicking its buttons closes the box; without that, SendSysCommand would not return and
        // the test would hang.
        for (auto* button : about->findChildren<QPushButton*>()) {
            button->click();
        }
    });
    dialog().SendSysCommand(IDM_ABOUTBOX);
    // The pointer is only compared from here on, never followed, as the box may be gone by now.
    ASSERT_NE(aboutBox, nullptr);
    EXPECT_NE(aboutBox, &dialog());
    ASSERT_EQ(answers().messages(), std::vector<std::string>{"发送完毕!"});
    // The report must belong to the box. Owned by the main dialog, it could end up behind a window
    // that blocks input to it.
    EXPECT_EQ(answers().asked.back().owner, aboutBox);
    EXPECT_TRUE(controllerSide.get().ended);
}

// The controller's line goes away during a transfer (an unplugged adapter): the dialog says so,
// marks the port invalid, and a new controller behind the same port serves the next command with
// no other action.
class LostLine : public DialogTest {
protected:
    // Closes the controller's end while the transfer runs, and waits for the report.
    void hangUpAndExpectTheReport() {
        // Closing the master end of a pseudo terminal hangs up its slave, which is how the dialog
        // meets the loss of the line.
        DialogProcess::get().line().closeMaster();
        const auto hungUp = std::chrono::steady_clock::now();
        ASSERT_TRUE(spinUntil([&] { return answers().hasMessage("通讯口已断开!"); }));
        EXPECT_LT(std::chrono::steady_clock::now() - hungUp, std::chrono::seconds(2));
        // Callers reset the answers first, so the list holds the loss alone. A lost transfer must
        // not be reported as finished too.
        EXPECT_EQ(answers().messages(), std::vector<std::string>{"通讯口已断开!"});
        EXPECT_EQ(answers().asked.back().owner, &dialog());
        EXPECT_EQ(text(IDC_PORT_TEXT), "COM1     无效");
        EXPECT_EQ(g_portValid, 'N');
        expectIdleTexts();
    }

    void plugInNewController() {
        auto& line = DialogProcess::get().line();
        // The old slave is let go before a new pair is opened. The new slave can have another
        // path, which is why port 1 is mapped again below.
        line.releaseSlave();
        ASSERT_TRUE(line.open());
        DialogProcess::get().environment().mapPort(1, line.slavePath());
    }

    // Reads the PC's bytes until `count` of `wanted` have come.
    bool readUntil(std::uint8_t wanted, int count) {
        std::uint8_t byte = 0;
        int seen = 0;
        // The count is tested before reading, so no byte after the last wanted one is consumed.
        // Five seconds without a byte end the loop, and the result is then false.
        while (seen < count && controller::readByte(master(), byte, std::chrono::seconds(5))) {
            seen += byte == wanted;
        }
        return seen == count;
    }
};

TEST_F(LostLine, TheNextSendOpensThePortAgainWithoutTouchingTheSettings) {
    const std::string path = fileInFolder("lost.nc");
    const std::string program = programOfLength(100);
    writeFile(path, program);
    answers().onFile = [&](FileDialogForm) { return path; };
    command(IDC_SEND_PROGRAM);
    // Waits for the send's start marks to arrive, so that the line is cut while the send is under
    // way.
    ASSERT_TRUE(readUntil(SOH, kMarkRepeat + 1));
    answers().reset();
    hangUpAndExpectTheReport();

    plugInNewController();
    const std::string settingsFile = DialogProcess::get().environment().settingsFile();
    // With the file gone, any write of the settings during the reopen would bring it back, and the
    // check near the end would see it.
    std::filesystem::remove(settingsFile);
    answers().reset();
    auto controllerSide = std::async(std::launch::async, [this] {
        return controller::acceptTransmission(master(), controller::AcceptOptions{});
    });
    answers().onFile = [&](FileDialogForm) { return path; };
    command(IDC_SEND_PROGRAM);
    // Opened again quietly: no box about the port, and the port text says it serves again.
    EXPECT_EQ(answers().files().size(), 1u);
    EXPECT_TRUE(answers().messages().empty());
    EXPECT_EQ(text(IDC_PORT_TEXT), "COM1     有效");
    ASSERT_TRUE(spinUntil([&] { return answers().hasMessage("发送完毕!"); }));
    EXPECT_EQ(answers().messages(), std::vector<std::string>{"发送完毕!"});
    const auto received = controllerSide.get();
    EXPECT_TRUE(received.ended);
    EXPECT_EQ(received.data, program);
    EXPECT_FALSE(std::filesystem::exists(settingsFile)) << "a reopen of the same port wrote it";
    // Writes the settings again after the file was removed above, since the environment is shared
    // through DialogProcess::get() and not this test's own.
    SaveSettings();
}

// Loses the line after one block has been received, then brings the port back with a rate step
// instead of a new transfer.
TEST_F(LostLine, ARateStepAfterALostReceptionOpensThePortAgain) {
    const std::string path = fileInFolder("lost-received.nc");
    answers().onFile = [&](FileDialogForm) { return path; };
    command(IDC_RECEIVE_PROGRAM);
    ASSERT_TRUE(readUntil(ACK, 1));
    // The controller answers the ACK with SOH, then sends one block closed by STX. The BEL awaited
    // next shows that the dialog has taken the block, so the cut comes after data was received.
    controller::writeBytes(master(), std::string(1, char(SOH)));
    controller::writeBytes(master(), std::string("G1 X2") + char(STX));
    ASSERT_TRUE(readUntil(BEL, 1));
    answers().reset();
    hangUpAndExpectTheReport();
    ASSERT_TRUE(g_recvThread.load()->waitUntilSuspended(std::chrono::seconds(10)));
    // Only the five characters of the block are in the file; the SOH and STX around them are not.
    EXPECT_EQ(readFile(path), "G1 X2") << "what arrived is kept";

    plugInNewController();
    answers().reset();
    command(IDC_RATE_UP);
    EXPECT_TRUE(answers().asked.empty());
    EXPECT_EQ(g_portValid, 'Y');
    EXPECT_EQ(text(IDC_PORT_TEXT), "COM1     有效");
    EXPECT_EQ(text(IDC_BAUD_TEXT), " 14400");
    // The file holds the port number, a line end and the rate, with no line end after it. Unlike
    // the quiet reopen by a send, a rate step does write it.
    EXPECT_EQ(settingsFileBytes(), "1\r\n14400");
    // Steps back to 9600, the rate the test began with.
    command(IDC_RATE_DOWN);
    EXPECT_EQ(settingsFileBytes(), "1\r\n9600");
}

}  // namespace
