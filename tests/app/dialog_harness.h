#pragma once
// One main dialog for the whole test process, as in the program: the workers are created once per
// process, at the dialog's first paint. COM1 is a pseudo terminal whose master side the tests
// drive as the controller; every other port leads nowhere. Message boxes and file dialogs are
// answered and recorded through the dialog layer's stand-in for the operator.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dnc_dlg.h"
#include "app/modal_answers.h"
#include "platform/control_ids.h"
#include "tests/support/test_environment.h"
#include "tools/controller/pseudo_terminal.h"

// What the dialog asked of the operator.
struct Asked {
    enum class Kind { Message, File };
    Kind kind = Kind::Message;
    std::string caption;
    std::string text;
    MessageButtons buttons = MessageButtons::Ok;
    FileDialogForm form = FileDialogForm::Open;
    const QWidget* owner = nullptr;
};

class RecordingAnswers : public ModalAnswers {
public:
    MessageAnswer answerMessage(const MessageBoxCall& call) override;
    std::optional<std::string> answerFileDialog(FileDialogForm form, const QWidget* owner) override;

    // Forgets what was asked and goes back to the plain answers: OK, No, and cancel.
    void reset();
    // The texts of the message boxes, in order.
    std::vector<std::string> messages() const;
    std::vector<Asked> files() const;
    bool hasMessage(const std::string& text) const;

    std::vector<Asked> asked;
    std::function<MessageAnswer(const MessageBoxCall&)> onMessage;
    std::function<std::optional<std::string>(FileDialogForm)> onFile;
};

// Runs the interface thread's events until `condition` holds or the limit passes.
bool spinUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

class DialogProcess {
public:
    static DialogProcess& get();

    CDncDlg& dialog() { return *m_dialog; }
    TestEnvironment& environment() { return m_environment; }
    controller::PseudoTerminal& line() { return m_line; }
    RecordingAnswers& answers() { return m_answers; }

private:
    DialogProcess();

    TestEnvironment m_environment;
    controller::PseudoTerminal m_line;
    RecordingAnswers m_answers;
    CDncDlg* m_dialog = nullptr;
};

// Each test starts with the dialog idle on COM1 at 9600, the workers suspended, nothing asked.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    CDncDlg& dialog() { return DialogProcess::get().dialog(); }
    RecordingAnswers& answers() { return DialogProcess::get().answers(); }
    int master() { return DialogProcess::get().line().master(); }
    std::string fileInFolder(const std::string& name) {
        return DialogProcess::get().environment().folder() + "files/" + name;
    }
    std::string settingsFileBytes();

    std::string text(int id) { return dialog().GetDlgItemText(id); }
    // A click on the control, or for the commands without one, the command as a click would run.
    void command(int id);
    void expectIdleTexts();
    // The program's name, as message boxes show it.
    static std::string executableName();
};
