// Which backend serves a device string. A new kind of line is its own files and one line here.

#include "platform/line_backend.h"
#include "platform/linux/network_line.h"
#include "platform/linux/terminal_line.h"
#include "platform/network_address.h"

std::unique_ptr<LineBackend> makeLineBackend(const std::string& device) {
    if (isNetworkDevice(device)) {
        return std::make_unique<NetworkLine>();
    }
    return std::make_unique<TerminalLine>();
}
