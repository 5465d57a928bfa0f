#pragma once
// The command line's window: messages go to standard error, and the progress text is kept on one
// line of standard error, updated in place, when standard error is a terminal.

#include <string>

#include "platform/window_interface.h"

class TerminalWindow : public WindowInterface {
public:
    TerminalWindow();
    void SetDlgItemText(int controlId, const std::string& text) override;
    MessageAnswer MessageBox(const std::string& text, MessageButtons buttons) override;

private:
    void endProgressLine();

    bool m_terminal;
    bool m_progressShown = false;
};
