#include "tools/cli/terminal_window.h"

#include <unistd.h>
#include <cstdio>

#include "platform/control_ids.h"

TerminalWindow::TerminalWindow() : m_terminal(::isatty(STDERR_FILENO) == 1) {}

void TerminalWindow::SetDlgItemText(int controlId, const std::string& text) {
    if (controlId != IDC_DONE_TEXT || !m_terminal) {
        return;
    }
    // Carriage return and erase to the end of the line: the progress stays on one line.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    m_progressShown = true;
}

void TerminalWindow::endProgressLine() {
    if (m_progressShown) {
        std::fputc('\n', stderr);
        m_progressShown = false;
    }
}

MessageAnswer TerminalWindow::MessageBox(const std::string& text, MessageButtons buttons) {
    endProgressLine();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // Nobody is there to answer: a question takes its safe answer.
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}
