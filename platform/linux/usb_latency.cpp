#include "platform/usb_latency.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// The device node a port-map entry or a /dev/serial/by-* link ends at. Followed link by link, so
// that a node that is not there (an adapter pulled out) still gives its name.
fs::path followLinks(fs::path path) {
    std::error_code error;
    for (int hop = 0; hop < kMaxLinks && fs::is_symlink(path, error); ++hop) {
        fs::path target = fs::read_symlink(path, error);
        if (error) {
            break;
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path.lexically_normal();
}

}  // namespace

std::optional<int> usbLatencyTimer(const std::string& devicePath, const std::string& sysRoot) {
    const std::string name = followLinks(devicePath).filename().string();
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    std::ifstream in(fs::path(sysRoot) / "bus/usb-serial/devices" / name / "latency_timer");
    int milliseconds = -1;
    if (!(in >> milliseconds) || milliseconds < 0) {
        return std::nullopt;
    }
    // The attribute is one number and a newline; anything else is not a timer.
    in >> std::ws;
    if (!in.eof()) {
        return std::nullopt;
    }
    return milliseconds;
}
