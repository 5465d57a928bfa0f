/*
 * Puts one real dialog on a pseudo terminal and answers its modal boxes by script, so that tests
 * can press its buttons and read the results. The process-wide object builds folder, line and
 * dialog in that order on first use, and all tests then share them. Because port, rate, transfer
 * state and workers are globals, the fixture brings them back to idle around each test. What the
 * dialog asks is appended to one list, which the query methods filter, while a test's handlers
 * choose the replies. Waiting is done by running Qt events on the calling thread, so the dialog
 * keeps working while a test waits.
 */
#include "tests/app/dialog_harness.h"

#include <termios.h>
#include <unistd.h>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

#include "platform/deadline.h"
#include "serial/line_settings.h"
#include "transfer/transfer_state.h"

MessageAnswer RecordingAnswers::answerMessage(const MessageBoxCall& call) {
    // Recorded before the handler runs, so a handler that looks at the list already finds this
    // call as its last entry.
    asked.push_back({Asked::Kind::Message, call.caption, call.text, call.buttons,
                     FileDialogForm::Open, call.owner});
    if (onMessage) {
        return onMessage(call);
    }
    return call.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}

std::optional<std::string> RecordingAnswers::answerFileDialog(FileDialogForm form,
                                                              const QWidget* owner) {
    Asked file;
    // Caption, text and buttons keep their defaults in a file entry; the kind tells readers which
    // fields count.
    file.kind = Asked::Kind::File;
    file.form = form;
    file.owner = owner;
    asked.push_back(file);
    if (onFile) {
        return onFile(form);
    }
    return std::nullopt;
}

void RecordingAnswers::reset() {
    asked.clear();
    // Handlers often capture a test's locals by reference, so one left in place would be called
    // after those locals are gone.
    onMessage = nullptr;
    onFile = nullptr;
}

std::vector<std::string> RecordingAnswers::messages() const {
    std::vector<std::string> texts;
    for (const auto& one : asked) {
        if (one.kind == Asked::Kind::Message) {
            texts.push_back(one.text);
        }
    }
    return texts;
}

std::vector<Asked> RecordingAnswers::files() const {
    std::vector<Asked> found;
    for (const auto& one : asked) {
        if (one.kind == Asked::Kind::File) {
            found.push_back(one);
        }
    }
    return found;
}

bool RecordingAnswers::hasMessage(const std::string& text) const {
    for (const auto& one : messages()) {
        if (one == text) {
            return true;
        }
    }
    return false;
}

// The condition is tested before the deadline, so it runs at least once even with a zero limit,
// and once more after the last round of events.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const Deadline deadline = Deadline::after(limit);
    while (!condition()) {
        if (deadline.passed()) {
            return false;
        }
        QEventLoop loop;
        // Ends the inner loop after 5 ms even if no other event arrives; without it exec() would
        // block and the condition would not be looked at again.
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

DialogProcess& DialogProcess::get() {
    // Never destroyed: the workers that use the port and the dialog live until the process ends.
    static DialogProcess* process = new DialogProcess;
    return *process;
}

DialogProcess::DialogProcess() {
    const std::string runtime = m_environment.folder() + "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (!m_line.open()) {
        ADD_FAILURE() << "no pseudo terminal";
    }
    m_environment.mapPort(1, m_line.slavePath());
    // Installed before the dialog is made, so a box raised while it starts up is answered and
    // recorded too.
    setModalAnswers(&m_answers);

    m_dialog = new CDncDlg;
    m_dialog->Create();
    m_dialog->show();
    // The first paint starts the workers and the timer.
    if (!spinUntil([this] { return m_dialog->IsTimerRunning(1); })) {
        ADD_FAILURE() << "the dialog was never painted";
    }
}

void DialogTest::SetUp() {
    auto& process = DialogProcess::get();
    ASSERT_TRUE(dialog().IsTimerRunning(1));
    ASSERT_EQ(g_flags.transferState.load(), 'N');
    ASSERT_TRUE(g_sendThread.load()->waitUntilSuspended(std::chrono::seconds(10)));
    ASSERT_TRUE(g_recvThread.load()->waitUntilSuspended(std::chrono::seconds(10)));
    // Undoes a port or rate change of an earlier test. The globals are set first because
    // OpenPort() takes no arguments; a line already valid at COM1 and 9600 is not reopened.
    if (g_portNumber != 1 || g_baudRate != 9600 || g_portValid != 'Y') {
        g_portNumber = 1;
        g_baudRate = 9600;
        OpenPort();
        SaveSettings();
        ShowLineSettings();
    }
    ASSERT_EQ(g_portValid, 'Y');
    // Drops bytes left in either direction, which this test would otherwise take for its own
    // traffic.
    tcflush(process.line().master(), TCIOFLUSH);
    // Comes last, so boxes raised while the port was reopened do not count as asked by the test.
    answers().reset();
}

void DialogTest::TearDown() {
    // A test that failed half-way leaves no transfer behind for the next one.
    if (g_flags.transferState.load() != 'N') {
        requestStop();
        spinUntil([] { return g_flags.transferState.load() == 'N'; });
    }
    // The results of both waits are dropped here; the next SetUp repeats them and asserts.
    g_sendThread.load()->waitUntilSuspended(std::chrono::seconds(10));
    g_recvThread.load()->waitUntilSuspended(std::chrono::seconds(10));
    // The last report may still be due.
    spinUntil([] { return g_flags.transferState.load() == 'N'; });
    answers().reset();
}

std::string DialogTest::settingsFileBytes() {
    return readFile(DialogProcess::get().environment().settingsFile());
}

void DialogTest::command(int id) {
    // The cast also gives null when the id has no control, so such commands go straight to
    // OnCommand().
    if (auto* button = qobject_cast<QPushButton*>(dialog().GetDlgItem(id))) {
        button->click();
    } else {
        dialog().OnCommand(id);
    }
}

void DialogTest::expectIdleTexts() {
    EXPECT_EQ(text(IDC_STATUS_TEXT), "停止");
    EXPECT_EQ(text(IDC_FILE_TEXT), "");
    EXPECT_EQ(text(IDC_TOTAL_LABEL), "总长度(Byte)：");
    EXPECT_EQ(text(IDC_TOTAL_TEXT), "未知");
    EXPECT_EQ(text(IDC_DONE_LABEL), "已完成(Byte)：");
    EXPECT_EQ(text(IDC_DONE_TEXT), "未知");
}

std::string DialogTest::executableName() {
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}
