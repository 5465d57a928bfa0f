// Which backend serves a device string. A new kind of line is its own files and one line here.

#include "platform/line_backend.h"
#include "platform/linux/terminal_line.h"

std::unique_ptr<LineBackend> makeLineBackend(const std::string&) {
    return std::make_unique<TerminalLine>();
}
