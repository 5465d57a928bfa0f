#pragma once
// The command line's window: messages go to standard error, and the progress is the command
// line's own line (tools/cli/progress_line.h) on standard error: on a terminal one line updated
// in place, on a pipe or a file only on request. The dialog's progress text is not shown here.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/window_interface.h"
#include "tools/cli/progress_line.h"

class TerminalWindow : public WindowInterface {
public:
    // `progressRequested`: progress lines also when standard error is no terminal.
    explicit TerminalWindow(bool progressRequested = false);
    void SetDlgItemText(int controlId, const std::string& text) override;
    MessageAnswer MessageBox(const std::string& text, MessageButtons buttons) override;

    // A transfer starts; `total` is the size of what is sent, when known.
    void startProgress(std::optional<std::int64_t> total);
    // The transfer has ended: its last count is shown and the progress line ended.
    void endProgress();

private:
    ProgressLine m_progress;
};
