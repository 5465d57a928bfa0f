#include "tools/cli/listen.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/files.h"
#include "platform/text_stream.h"
#include "serial/line_settings.h"
#include "transfer/transfer_history.h"
#include "transfer/transfer_start.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace fs = std::filesystem;

namespace {

std::string withSlash(const std::string& folder) {
    return folder.ends_with('/') ? folder : folder + "/";
}

// "20240501-142233", the local date and time.
std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Moves `from` to the first free name of `folder` + base ("", "-1", "-2" ...) + extension, never
// over a file that is there: the move is refused by the system when the name is taken. Returns
// the name it has, or nothing when it could not be moved.
std::optional<std::string> moveToFreeName(const std::string& from, const std::string& base,
                                          const std::string& extension) {
    for (int n = 0; n < 100000; ++n) {
        const std::string to = base + (n == 0 ? "" : "-" + std::to_string(n)) + extension;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return to;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno != EINVAL) {
            return std::nullopt;
        }
        // A file system that cannot refuse a rename over a file: a hard link can be refused.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return to;
        }
        if (errno != EEXIST) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// What the receive worker reports of the program it placed; written on the worker before it
// suspends itself, read after.
struct Placed {
    std::string name;  // empty: nothing kept
    bool whole = false;
};

}  // namespace

std::string programNumberOf(const std::string& stored) {
    TextInputStream file;
    if (!file.open(stored)) {
        return "";
    }
    std::string line;
    std::string found;
    char c;
    bool atEnd = false;
    while (found.empty() && !atEnd) {
        atEnd = !file.get(c);
        if (!atEnd && c != '\n') {
            line += c;
            continue;
        }
        if (line.size() > 1 && line[0] == 'O' && line[1] >= '0' && line[1] <= '9') {
            std::size_t digits = 1;
            while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
                ++digits;
            }
            found = line.substr(0, digits);
        }
        line.clear();
    }
    file.close();
    return found;
}

namespace {

// Runs on the receive worker right after a program reception, before its record.
std::string placeProgram(const std::string& folder, const std::string& stored, bool whole,
                         Placed& placed) {
    placed = {"", whole};
    if (!whole && g_byteCount.load() == 0) {
        // Nothing arrived: the line went away or the operator ended it while waiting.
        deleteFile(stored);
        return "";
    }
    std::string base = programNumberOf(stored);
    if (base.empty()) {
        base = "received-" + timestamp();
    }
    if (!whole) {
        base += "-incomplete";
    }
    auto name = moveToFreeName(stored, folder + base, ".nc");
    placed.name = name.value_or(stored);
    return placed.name;
}

// The first "package-N" or "system-N" of the folder that does not exist yet.
std::string newNumberedFolder(const std::string& folder, char mode) {
    const std::string stem = folder + (mode == 'Y' ? "package-" : "system-");
    for (int n = 1;; ++n) {
        const std::string candidate = stem + std::to_string(n);
        if (!fileExists(candidate)) {
            return candidate;
        }
    }
}

void printReception(const std::string& name, bool whole) {
    std::printf("%s  %d bytes  %s%s\n", fs::path(name).filename().c_str(),
                static_cast<int>(g_byteCount.load()),
                isoTime(std::chrono::system_clock::now()).c_str(), whole ? "" : "  incomplete");
    std::fflush(stdout);
}

}  // namespace

int runListen(const ListenOptions& options, TerminalWindow& window) {
    const std::string folder = withSlash(options.folder);
    if (!isDirectory(options.folder)) {
        std::fprintf(stderr, "%s\n%s: not a folder\n",
                     prepareMessage(PrepareResult::CannotOpenFile), options.folder.c_str());
        return 1;
    }
    if (!openChosenPort(options.port)) {
        return 1;
    }
    StartWorkers();
    Placed placed;
    if (options.mode == 'N') {
        g_placeReceivedProgram = [&folder, &placed](const std::string& stored, bool whole) {
            return placeProgram(folder, stored, whole, placed);
        };
    }
    const std::string temporary =
        folder + ".receiving-" + std::to_string(static_cast<long>(::getpid())) + ".nc";
    int stopSignal = 0;
    while (stopSignal == 0) {
        const std::string target =
            options.mode == 'N' ? temporary : newNumberedFolder(folder, options.mode);
        const Prepared prepared = options.mode == 'N'   ? PrepareReceiveProgram(target)
                                  : options.mode == 'Y' ? PrepareReceivePackage(target)
                                                        : PrepareReceiveSystem(target);
        if (!prepared.ready()) {
            window.MessageBox(prepareMessage(prepared.result), MessageButtons::Ok);
            std::fprintf(stderr, "%s\n", prepareFailureReason().c_str());
            return 1;
        }
        window.startProgress(std::nullopt);
        StartReceiveWorker(options.mode);
        const TransferEnd end = runToEnd(g_recvThread.load(), stopSignal);
        window.endProgress();
        const bool whole = g_recvEndedByBS.load() && end.finished == FinishedTransfer::Received;
        if (options.mode == 'N') {
            if (!placed.name.empty()) {
                printReception(placed.name, placed.whole);
            }
        } else if (g_recvEndedByBS.load() || g_byteCount.load() > 0) {
            printReception(target, whole);
        } else {
            // Nothing arrived: the folder made for it goes again.
            std::error_code ignored;
            fs::remove(g_path, ignored);
            fs::remove(target, ignored);
        }
        if (end.finished == FinishedTransfer::ReceiveWriteFailed) {
            std::fprintf(stderr, "%s\n", finishedMessage(end.finished));
        }
        warnIfHistoryFailed();
        if (end.lineLost && stopSignal == 0) {
            std::fprintf(stderr, "quilan-cli: %s: the line hung up; waiting for it to come back\n",
                         g_portName.c_str());
            if (reopenWhenBack(options.port, stopSignal)) {
                std::fprintf(stderr, "quilan-cli: %s is back\n", g_portName.c_str());
            }
        }
    }
    g_placeReceivedProgram = nullptr;
    std::fprintf(stderr, "stopped by %s\n", sigabbrev_np(stopSignal));
    return 128 + stopSignal;
}
