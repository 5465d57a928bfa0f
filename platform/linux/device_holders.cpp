#include "platform/linux/device_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

// Pseudo-terminal slaves are majors 136 to 143 (UNIX98 ptys), numbered across them.
constexpr unsigned kFirstPtySlaveMajor = 136;
constexpr unsigned kLastPtySlaveMajor = 143;
constexpr unsigned kPtsPerMajor = 256;
// The multiplexer every master is opened through (/dev/ptmx, /dev/pts/ptmx).
constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;

std::optional<unsigned> ptySlaveIndex(dev_t device) {
    const unsigned maj = major(device);
    if (maj < kFirstPtySlaveMajor || maj > kLastPtySlaveMajor) {
        return std::nullopt;
    }
    return (maj - kFirstPtySlaveMajor) * kPtsPerMajor + minor(device);
}

bool isNumber(const char* name) {
    if (*name == '\0') {
        return false;
    }
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') {
            return false;
        }
    }
    return true;
}

std::vector<std::string> numberedEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (isNumber(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

// The device number of an open descriptor's character device. Only descriptors whose link names
// a node in /dev are looked at: a stat of anything else (a file of a hung network mount) could
// wait for ever.
std::optional<dev_t> deviceOfDescriptor(const std::string& fdPath) {
    char target[256];
    const ssize_t length = ::readlink(fdPath.c_str(), target, sizeof target - 1);
    if (length <= 5 || std::string_view(target, 5) != "/dev/") {
        return std::nullopt;
    }
    struct stat st {};
    if (::stat(fdPath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return std::nullopt;
    }
    return st.st_rdev;
}

// The pseudo terminal a master descriptor stands for, from its "tty-index:" line.
std::optional<unsigned> masterIndex(const std::string& processFolder, const std::string& fd) {
    std::ifstream info(processFolder + "/fdinfo/" + fd);
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("tty-index:", 0) == 0) {
            return static_cast<unsigned>(std::strtoul(line.c_str() + 10, nullptr, 10));
        }
    }
    return std::nullopt;
}

std::string commandName(const std::string& processFolder) {
    std::ifstream comm(processFolder + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "?" : name;
}

// What one process holds of the device: the device itself, and the master of its pty.
struct Holding {
    bool device = false;
    bool master = false;
};

Holding holdingOf(const std::string& processFolder, dev_t device,
                  const std::optional<unsigned>& slaveIndex) {
    Holding holding;
    for (const std::string& fd : numberedEntries(processFolder + "/fd")) {
        const auto rdev = deviceOfDescriptor(processFolder + "/fd/" + fd);
        if (!rdev) {
            continue;
        }
        if (*rdev == device) {
            holding.device = true;
        } else if (slaveIndex && major(*rdev) == kPtmxMajor && minor(*rdev) == kPtmxMinor &&
                   masterIndex(processFolder, fd) == slaveIndex) {
            holding.master = true;
        }
    }
    return holding;
}

std::string sysfsTypeOf(dev_t device) {
    std::ifstream type(systemPath("/sys/dev/char/" + std::to_string(major(device)) + ":" +
                                  std::to_string(minor(device)) + "/type"));
    std::string text;
    std::getline(type, text);
    return text;
}

}  // namespace

std::vector<ProcessName> otherHolders(dev_t device) {
    std::vector<ProcessName> holders;
    const std::string proc = systemPath("/proc");
    const auto slaveIndex = ptySlaveIndex(device);
    const pid_t self = ::getpid();
    for (const std::string& pid : numberedEntries(proc)) {
        const int number = std::atoi(pid.c_str());
        if (number == self) {
            continue;
        }
        const std::string folder = proc + "/" + pid;
        const Holding holding = holdingOf(folder, device, slaveIndex);
        if (holding.device && !holding.master) {
            holders.push_back({number, commandName(folder)});
        }
    }
    return holders;
}

int terminalAdmission(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::isatty(fd) != 1) {
        return 0;  // not a terminal (/dev/null is open everywhere): its control block says so
    }
    if (sysfsTypeOf(st.st_rdev) == "0") {
        return ENODEV;
    }
    // Long enough for a program that lost the race for the lock to close its descriptor; a
    // program that keeps the device open is still there at the end.
    constexpr auto kLetGo = std::chrono::milliseconds(150);
    const auto until = std::chrono::steady_clock::now() + kLetGo;
    while (!otherHolders(st.st_rdev).empty()) {
        if (std::chrono::steady_clock::now() >= until) {
            return EBUSY;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
