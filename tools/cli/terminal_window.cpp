#include "tools/cli/terminal_window.h"

#include <unistd.h>
#include <cstdio>

#include "platform/control_ids.h"
#include "transfer/transfer_state.h"

namespace {

ProgressLine::Mode progressMode(bool requested) {
    if (::isatty(STDERR_FILENO) == 1) {
        return ProgressLine::Mode::InPlace;
    }
    return requested ? ProgressLine::Mode::Steps : ProgressLine::Mode::Off;
}

}  // namespace

TerminalWindow::TerminalWindow(bool progressRequested)
    : m_progress(progressMode(progressRequested), stderr) {}

void TerminalWindow::SetDlgItemText(int controlId, const std::string&) {
    // The engine shows its progress text on every tick; the command line shows its own line from
    // the same counter.
    if (controlId == IDC_DONE_TEXT) {
        m_progress.update(g_byteCount.load());
    }
}

void TerminalWindow::startProgress(std::optional<std::int64_t> total) {
    m_progress.start(total);
}

void TerminalWindow::endProgress() {
    m_progress.finish();
}

MessageAnswer TerminalWindow::MessageBox(const std::string& text, MessageButtons buttons) {
    endProgress();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // Nobody is there to answer: a question takes its safe answer.
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}
