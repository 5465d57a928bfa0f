// What a byte on the line costs the program: a program sent and one received over an unpaced
// pseudo terminal, against a controller that answers at once (a child process of its own, so that
// its work is not counted). For each direction and size it prints the system calls the port made
// (counted by the port itself, by kind), the calls per byte on the line and per byte of the
// program, the CPU seconds per MB, the rate, and the peak resident size, which must stay flat
// however large the program.
//
//   quilan_line_bench [--sizes 1M,256M] [--direction send|receive|both]
//   quilan_line_bench --run send|receive BYTES      one transfer in this process, one table row
//
// Each transfer runs in a process of its own, so that each peak resident size is its own.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/stderr_window.h"
#include "platform/linux/write_all.h"
#include "serial/line_settings.h"
#include "tests/support/temp_folder.h"
#include "tools/controller/pseudo_terminal.h"
#include "transfer/line_bytes.h"
#include "transfer/transfer_kinds.h"
#include "transfer/transfer_report.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 14;
// A transfer whose count stands still this long has hung: the benchmark says so and ends.
constexpr auto kStallLimit = std::chrono::seconds(30);

// The bytes of the program: printable text from a fixed seed, so that the controller and the
// check after a reception can make them again without holding them.
class ProgramBytes {
public:
    std::uint8_t next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return static_cast<std::uint8_t>(0x20 + m_state % 95);
    }

private:
    std::uint32_t m_state = 2463534242u;
};

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The controller's end of the line, reading whatever has arrived in one call.
class ControllerLine {
public:
    explicit ControllerLine(int fd) : m_fd(fd) {}

    // The next byte from the PC; false when it was silent for ten seconds or the line closed.
    bool next(std::uint8_t& byte) {
        while (m_pos == m_end) {
            pollfd p{m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 10000);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return false;
            }
            const ssize_t got = ::read(m_fd, m_buffer, sizeof m_buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            m_pos = 0;
            m_end = static_cast<std::size_t>(got);
        }
        byte = m_buffer[m_pos++];
        return true;
    }

    bool await(std::uint8_t expected) {
        std::uint8_t byte = 0;
        while (next(byte)) {
            if (byte == expected) {
                return true;
            }
        }
        return false;
    }

    bool send(const void* bytes, std::size_t size) {
        return posix::writeAll(m_fd, bytes, size, {.roomWait = std::chrono::seconds(10)}) == 0;
    }

private:
    int m_fd;
    std::uint8_t m_buffer[65536];
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

struct ControllerResult {
    std::uint64_t dataBytes = 0;  // accepted: data bytes received; offered: bytes confirmed
    bool intact = false;          // everything arrived as made, and the transmission ended
    double cpuSeconds = 0;
};

// Accepts the PC's send as a controller does (ACK for each SOH, BEL for each STX, BS ends it) and
// checks every data byte against the program.
ControllerResult accept(int fd, std::uint64_t size) {
    ControllerLine line(fd);
    ProgramBytes program;
    ControllerResult result;
    bool sohSeen = false;
    bool started = false;
    bool matches = true;
    std::uint8_t byte = 0;
    while (line.next(byte)) {
        if (byte == BS) {
            result.intact = matches && result.dataBytes == size;
            break;
        }
        if (!started) {
            if (byte == SOH) {
                sohSeen = true;
                line.send(&ACK, 1);
                continue;
            }
            if (!sohSeen) {
                continue;
            }
            started = true;
        }
        if (byte == STX) {
            line.send(&BEL, 1);
            continue;
        }
        matches = matches && byte == program.next();
        ++result.dataBytes;
    }
    return result;
}

// Offers the program to the PC as a sending controller does, each block and its STX in one write.
ControllerResult offer(int fd, std::uint64_t size) {
    ControllerLine line(fd);
    ProgramBytes program;
    ControllerResult result;
    if (!line.await(ACK) || !line.send(&SOH, 1)) {
        return result;
    }
    std::uint8_t block[kBlock + 1];
    while (result.dataBytes < size) {
        const std::size_t count = std::min<std::uint64_t>(kBlock, size - result.dataBytes);
        for (std::size_t i = 0; i < count; ++i) {
            block[i] = program.next();
        }
        block[count] = STX;
        if (!line.send(block, count + 1) || !line.await(BEL)) {
            return result;
        }
        result.dataBytes += count;
    }
    const std::uint8_t end[] = {BS, BS, BS};
    result.intact = line.send(end, sizeof end);
    return result;
}

bool writeProgram(const std::string& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ProgramBytes program;
    char chunk[65536];
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t count = std::min<std::uint64_t>(sizeof chunk, size - done);
        for (std::size_t i = 0; i < count; ++i) {
            chunk[i] = static_cast<char>(program.next());
        }
        out.write(chunk, static_cast<std::streamsize>(count));
        done += count;
    }
    out.close();
    return static_cast<bool>(out);
}

bool programReceivedWhole(const std::string& path, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    ProgramBytes program;
    char chunk[65536];
    std::uint64_t done = 0;
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            if (static_cast<std::uint8_t>(chunk[i]) != program.next()) {
                return false;
            }
        }
        done += static_cast<std::uint64_t>(in.gcount());
    }
    return done == size;
}

// Runs the controller in a child process on the pair's master. It reports through `report` and
// keeps the line open until `done` closes, so that the PC reads the last bytes on a live line.
pid_t startController(bool pcSends, std::uint64_t size, int master, int report[2], int done[2]) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::close(report[0]);
    ::close(done[1]);
    ControllerResult result = pcSends ? accept(master, size) : offer(master, size);
    result.cpuSeconds = cpuSeconds(RUSAGE_SELF);
    (void)!::write(report[1], &result, sizeof result);
    char ignored;
    while (::read(done[0], &ignored, 1) > 0) {
    }
    ::_exit(0);
}

double megabytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

std::string sizeText(std::uint64_t bytes) {
    return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MB"
                                      : std::to_string(bytes) + " B";
}

// The workers never end: the process leaves without waiting for them, and so without the
// folder's own clean-up.
[[noreturn]] void leave(const TempFolder& folder, int status) {
    std::error_code ignored;
    std::filesystem::remove_all(folder.path(), ignored);
    std::fflush(stdout);
    ::_exit(status);
}

int runOne(const std::string& direction, std::uint64_t size) {
    const bool pcSends = direction == "send";
    TempFolder folder("quilan-line-bench");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    const std::string program = folder / "program.nc";
    if (pcSends && !writeProgram(program, size)) {
        std::fprintf(stderr, "line_bench: cannot write %s\n", program.c_str());
        return 1;
    }

    controller::PseudoTerminal pair;
    int report[2];
    int done[2];
    if (!pair.open() || ::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(done, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "line_bench: no pseudo terminal\n");
        return 1;
    }
    // Before any thread of this process starts.
    const pid_t child = startController(pcSends, size, pair.master(), report, done);
    ::close(report[1]);
    ::close(done[0]);
    pair.closeMaster();

    StderrWindow window("line_bench");
    g_mainDlg = &window;
    g_baudRate = 115200;
    OpenPortDevice(pair.slavePath(), "COM1");
    if (g_portValid != 'Y') {
        return 1;
    }
    StartWorkers();
    g_sendThread.load()->waitUntilSuspended(std::chrono::seconds(10));
    g_recvThread.load()->waitUntilSuspended(std::chrono::seconds(10));

    const TransferKind& kind = *findTransferKind(pcSends ? "send" : "receive");
    if (!kind.prepare(program).ready()) {
        std::fprintf(stderr, "line_bench: cannot prepare the %s\n", direction.c_str());
        return 1;
    }
    const LineCallCounts before = g_hComm.callCounts();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    StartWorker(kind);

    std::int64_t lastCount = -1;
    auto lastMove = Clock::now();
    for (;;) {
        const char state = g_flags.transferState.load();
        if (state == 's' || state == 'r') {
            break;
        }
        const std::int64_t count = g_byteCount.load();
        if (count != lastCount) {
            lastCount = count;
            lastMove = Clock::now();
        } else if (Clock::now() - lastMove > kStallLimit) {
            std::fprintf(stderr, "line_bench: the %s stopped after %lld bytes\n", direction.c_str(),
                         static_cast<long long>(count));
            std::fflush(stderr);
            leave(folder, 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    workerOf(kind)->waitUntilSuspended(std::chrono::seconds(60));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const LineCallCounts after = g_hComm.callCounts();
    const FinishedTransfer finished = TakeFinishedTransfer();
    const long peak = peakRssKb();

    ControllerResult controller;
    const bool reported = ::read(report[0], &controller, sizeof controller) == sizeof controller;
    ::close(done[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool intact =
        reported && controller.intact &&
        (pcSends ? finished == FinishedTransfer::Sent
                 : finished == FinishedTransfer::Received && programReceivedWhole(program, size));

    LineCallCounts used;
    used.reads = after.reads - before.reads;
    used.writes = after.writes - before.writes;
    used.polls = after.polls - before.polls;
    used.controls = after.controls - before.controls;
    used.bytesIn = after.bytesIn - before.bytesIn;
    used.bytesOut = after.bytesOut - before.bytesOut;
    const double calls = static_cast<double>(used.calls());
    std::printf(
        "%-8s %7s %9.3f %9.3f %10llu %10llu %10llu %8llu %9.3f %10.3f %9.0f %10.1f %s\n",
        direction.c_str(), sizeText(size).c_str(), calls / static_cast<double>(used.bytes()),
        calls / static_cast<double>(size), static_cast<unsigned long long>(used.reads),
        static_cast<unsigned long long>(used.writes), static_cast<unsigned long long>(used.polls),
        static_cast<unsigned long long>(used.controls), cpu / megabytes(size), wall,
        static_cast<double>(size) / wall / 1024.0, static_cast<double>(peak) / 1024.0,
        intact ? "yes" : "NO");
    leave(folder, intact ? 0 : 1);
}

std::uint64_t parseSize(const std::string& text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    std::uint64_t unit = 1;
    if (end != nullptr && (*end == 'K' || *end == 'k')) {
        unit = 1024;
        ++end;
    } else if (end != nullptr && (*end == 'M' || *end == 'm')) {
        unit = 1024 * 1024;
        ++end;
    }
    if (end == text.c_str() || *end != '\0' || value == 0) {
        return 0;
    }
    return value * unit;
}

std::vector<std::uint64_t> parseSizes(const std::string& list) {
    std::vector<std::uint64_t> sizes;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        const std::uint64_t size = parseSize(list.substr(from, comma - from));
        if (size == 0) {
            return {};
        }
        sizes.push_back(size);
        if (comma == std::string::npos) {
            return sizes;
        }
        from = comma + 1;
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: quilan_line_bench [--sizes 1M,256M] [--direction send|receive|both]\n"
                 "       quilan_line_bench --run send|receive BYTES\n");
    return 2;
}

std::string ownPath() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return {};
    }
    path[length] = '\0';
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--run" && (args[1] == "send" || args[1] == "receive")) {
        const std::uint64_t size = parseSize(args[2]);
        return size == 0 ? usage() : runOne(args[1], size);
    }
    std::vector<std::uint64_t> sizes = {1024 * 1024, 256ull * 1024 * 1024};
    std::vector<std::string> directions = {"send", "receive"};
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) {
            return usage();
        }
        if (args[i] == "--sizes") {
            sizes = parseSizes(args[i + 1]);
            if (sizes.empty()) {
                return usage();
            }
        } else if (args[i] == "--direction" && args[i + 1] != "both") {
            if (args[i + 1] != "send" && args[i + 1] != "receive") {
                return usage();
            }
            directions = {args[i + 1]};
        } else if (args[i] != "--direction") {
            return usage();
        }
    }
    const std::string self = ownPath();
    std::printf("Unpaced pseudo terminal, a controller that answers at once (not counted).\n");
    std::printf(
        "calls/line B: system calls of the port per byte on the line, both ways; "
        "calls/prog B: per byte of the program\n\n");
    std::printf("%-8s %7s %9s %9s %10s %10s %10s %8s %9s %10s %9s %10s %s\n", "transfer", "program",
                "calls/lnB", "calls/prB", "read", "write", "poll", "ioctl", "CPU s/MB", "wall s",
                "KB/s", "peak MB", "intact");
    std::fflush(stdout);
    int failures = 0;
    for (const std::string& direction : directions) {
        for (const std::uint64_t size : sizes) {
            const std::string command =
                "'" + self + "' --run " + direction + " " + std::to_string(size);
            failures += std::system(command.c_str()) != 0;
        }
    }
    return failures == 0 ? 0 : 1;
}
