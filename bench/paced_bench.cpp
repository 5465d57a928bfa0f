// The program on a line paced like a real one: quilan-sim --baud plays the controller (a byte takes
// ten bit times both ways, its answers leave after --latency), and a program is sent and received
// at each rate, once by the program's own workers and once by a minimal peer built in here (a bare
// loop doing the same exchange on the same line: the floor of this machine). For each it prints
// the bytes per second, their ratio to the protocol's ceiling (14 data bytes in every 16 on the
// line), the median and 99th percentile of the turnaround, and the program's rate as a ratio to
// the floor's, which does not depend on the machine.
//
//   quilan_paced_bench --sim PATH [--rates 7200,...,115200] [--latency MS] [--size 64K]
//                      [--direction send|receive|both] [--line pty|rfc2217]
//                      [--ser2net installed|tuned] [--data FILE]
//   quilan_paced_bench --run program|floor send|receive DEVICE RATE FILE    one side, one run
//
// Each run is a process of its own: the workers live as long as their process.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/line_tap.h"
#include "bench/stderr_window.h"
#include "serial/line_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/network_peer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"
#include "transfer/line_bytes.h"
#include "transfer/transfer_kinds.h"
#include "transfer/transfer_report.h"
#include "transfer/transfer_state.h"
#include "transfer/workers.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kBlock = 14;
// A run whose line stands still this long has hung: it says so and ends.
constexpr auto kStallLimit = 30s;

// Printable bytes from a fixed seed: the program, as the controller stores or offers it.
std::string programBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(0x20 + state % 95);
    }
    return bytes;
}

std::optional<std::string> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one side's run reports to the table, one line on standard output.
struct RunFigures {
    bool intact = false;
    std::uint64_t dataBytes = 0;
    std::int64_t windowNs = 0;
    std::int64_t medianNs = 0;
    std::int64_t p99Ns = 0;

    double bytesPerSecond() const {
        return windowNs > 0 ? static_cast<double>(dataBytes) * 1e9 / static_cast<double>(windowNs)
                            : 0;
    }
};

constexpr const char* kResultFormat =
    "result intact=%d bytes=%" SCNu64 " window=%" SCNd64 " median=%" SCNd64 " p99=%" SCNd64;

void printResult(bool intact) {
    tap::stop();
    tap::Figures figures = tap::figures();
    auto& t = figures.turnaroundsNs;
    std::sort(t.begin(), t.end());
    auto at = [&](double share) {
        return t.empty() ? std::int64_t{0}
                         : t[std::min(t.size() - 1, static_cast<std::size_t>(share * t.size()))];
    };
    std::printf(kResultFormat, intact ? 1 : 0, figures.dataBytes, figures.windowNs, at(0.5),
                at(0.99));
    std::printf("\n");
    std::fflush(stdout);
}

// Stays on the line until the parent, which has seen the controller end, ends this process: a
// line closed at once could take its last bytes with it.
[[noreturn]] void lingerAndLeave(int status, const std::string& folder = {}) {
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 600; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    ::_exit(status);
}

// The descriptor this process holds on `device`: its terminal, or its only socket.
int lineDescriptor(const std::string& device) {
    std::error_code error;
    const bool network = device.find("://") != std::string::npos;
    const auto target =
        network ? std::filesystem::path() : std::filesystem::canonical(device, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const auto link = std::filesystem::read_symlink(entry.path(), error);
        if (error) {
            continue;
        }
        const std::string name = link.string();
        if (network ? name.rfind("socket:", 0) == 0 : link == target) {
            return std::atoi(entry.path().filename().c_str());
        }
    }
    return -1;
}

// The program's own workers, through the port as the dialog opens it.
int runProgram(bool sends, const std::string& device, std::uint32_t rate, const std::string& file) {
    TempFolder folder("quilan-paced-bench");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    StderrWindow window("paced_bench");
    g_mainDlg = &window;
    g_baudRate = rate;
    OpenPortDevice(device, "COM1");
    const int fd = lineDescriptor(device);
    if (g_portValid != 'Y' || fd < 0) {
        std::fprintf(stderr, "paced_bench: cannot open %s\n", device.c_str());
        return 1;
    }
    StartWorkers();
    g_sendThread.load()->waitUntilSuspended(10s);
    g_recvThread.load()->waitUntilSuspended(10s);
    const TransferKind& kind = *findTransferKind(sends ? "send" : "receive");
    if (!kind.prepare(file).ready()) {
        std::fprintf(stderr, "paced_bench: cannot prepare the transfer\n");
        return 1;
    }
    tap::watch(fd, sends ? tap::Direction::Send : tap::Direction::Receive,
               device.rfind("rfc2217://", 0) == 0);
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
            std::fprintf(stderr, "paced_bench: the transfer stopped after %lld bytes\n",
                         static_cast<long long>(count));
            printResult(false);
            lingerAndLeave(1, folder.path());
        }
        std::this_thread::sleep_for(5ms);
    }
    workerOf(kind)->waitUntilSuspended(60s);
    const FinishedTransfer finished = TakeFinishedTransfer();
    printResult(finished == (sends ? FinishedTransfer::Sent : FinishedTransfer::Received));
    // The workers never end: the process leaves without the folder's own clean-up.
    lingerAndLeave(0, folder.path());
}

// The floor: the line read and written with the plainest calls, a block and its STX in one
// write, whatever has arrived in one read. A raw terminal; or a Telnet connection that asks for
// the rate (RFC 2217) and skips the server's commands, answering none of them.
class FloorLine {
public:
    bool open(const std::string& device, std::uint32_t rate) {
        constexpr const char* kScheme = "rfc2217://";
        if (device.rfind(kScheme, 0) == 0) {
            return connect(device.substr(std::strlen(kScheme)), rate);
        }
        m_fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (m_fd < 0 || ::tcgetattr(m_fd, &tio) != 0) {
            return false;
        }
        ::cfmakeraw(&tio);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 100;  // a read gives up after ten silent seconds
        return ::tcsetattr(m_fd, TCSANOW, &tio) == 0;
    }
    int fd() const { return m_fd; }
    bool telnet() const { return m_telnet; }

    bool next(std::uint8_t& byte) {
        for (;;) {
            if (m_pos == m_end) {
                const ssize_t got = ::read(m_fd, m_buffer, sizeof m_buffer);
                if (got <= 0) {
                    return false;
                }
                m_pos = 0;
                m_end = static_cast<std::size_t>(got);
            }
            byte = m_buffer[m_pos++];
            if (!m_telnet || m_commands.take(byte)) {
                return true;
            }
        }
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
    // The program's bytes are printable: none needs Telnet's doubling.
    bool put(const void* bytes, std::size_t size) {
        return ::write(m_fd, bytes, size) == static_cast<ssize_t>(size);
    }

private:
    bool connect(const std::string& address, std::uint32_t rate) {
        const auto colon = address.rfind(':');
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<std::uint16_t>(std::atoi(address.c_str() + colon + 1)));
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (colon == std::string::npos ||
            ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr) != 1 ||
            m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            return false;
        }
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const timeval silence{10, 0};  // a read gives up after ten silent seconds
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &silence, sizeof silence);
        m_telnet = true;
        // Binary both ways, the com port option, and its rate (SET-BAUDRATE, big-endian).
        constexpr std::uint8_t IAC = 255, WILL = 251, DO = 253, SB = 250, SE = 240, BINARY = 0,
                               COM_PORT = 44, SET_BAUDRATE = 1;
        const std::uint8_t start[] = {IAC,
                                      WILL,
                                      BINARY,
                                      IAC,
                                      DO,
                                      BINARY,
                                      IAC,
                                      WILL,
                                      COM_PORT,
                                      IAC,
                                      SB,
                                      COM_PORT,
                                      SET_BAUDRATE,
                                      static_cast<std::uint8_t>(rate >> 24),
                                      static_cast<std::uint8_t>(rate >> 16),
                                      static_cast<std::uint8_t>(rate >> 8),
                                      static_cast<std::uint8_t>(rate),
                                      IAC,
                                      SE};
        return put(start, sizeof start);
    }

    int m_fd = -1;
    bool m_telnet = false;
    tap::TelnetBytes m_commands;
    std::uint8_t m_buffer[256];
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

int runFloor(bool sends, const std::string& device, std::uint32_t rate, const std::string& file) {
    FloorLine line;
    if (!line.open(device, rate)) {
        std::fprintf(stderr, "paced_bench: cannot open %s: %s\n", device.c_str(),
                     std::strerror(errno));
        return 1;
    }
    tap::watch(line.fd(), sends ? tap::Direction::Send : tap::Direction::Receive, line.telnet());
    bool intact = false;
    if (sends) {
        const auto program = readWhole(file);
        intact = program && line.put(&SOH, 1) && line.await(ACK);
        std::uint8_t block[kBlock + 1];
        for (std::size_t done = 0; intact && done < program->size();) {
            const std::size_t count = std::min(kBlock, program->size() - done);
            std::memcpy(block, program->data() + done, count);
            block[count] = STX;
            intact = line.put(block, count + 1) && line.await(BEL);
            done += count;
        }
        const std::uint8_t end[] = {BS, BS, BS};
        intact = intact && line.put(end, sizeof end);
    } else {
        std::string received;
        bool ended = false;
        if (line.put(&ACK, 1) && line.await(SOH)) {
            std::uint8_t byte = 0;
            while (!ended && line.next(byte)) {
                if (byte == STX) {
                    if (!line.put(&BEL, 1)) {
                        break;
                    }
                } else if (byte == BS) {
                    ended = true;
                } else {
                    received.push_back(static_cast<char>(byte));
                }
            }
        }
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(received.data(), static_cast<std::streamsize>(received.size()));
        out.close();
        intact = ended && static_cast<bool>(out);
    }
    printResult(intact);
    lingerAndLeave(intact ? 0 : 1);
}

// ser2net bridging a loopback port (RFC 2217) to the controller's line. As installed it holds what
// the line brings for a little while (two characters' time, at least 1 ms) to fill its packets and
// lets the kernel gather small packets; `tuned` turns both off, as a line of single answers wants.
class Bridge {
public:
    ~Bridge() { stop(); }
    bool start(const std::string& device, bool tuned) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = unusedLoopbackPort();
            const std::string config =
                std::string("connection: &bench#  accepter: telnet(rfc2217),") +
                (tuned ? "tcp(nodelay)," : "tcp,") + "127.0.0.1," + std::to_string(m_port) +
                "#  connector: serialdev," + device + ",9600n81,local" +
                (tuned ? "#  options:#    chardelay: false" : "");
            m_process = std::make_unique<ChildProcess>(
                std::vector<std::string>{"/usr/sbin/ser2net", "-n", "-u", "-Y", config});
            if (waitFor([&] { return !loopbackPortFree(m_port); }, 5s)) {
                return true;
            }
            stop();
        }
        return false;
    }
    std::string address() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }
    void stop() {
        if (m_process) {
            m_process->signal(SIGKILL);
            m_process->wait(10s);
        }
        m_process.reset();
    }

private:
    static bool loopbackPortFree(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return free;
    }

    std::unique_ptr<ChildProcess> m_process;
    std::uint16_t m_port = 0;
};

std::string ownPath() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

struct Setup {
    std::string sim;
    std::vector<std::uint32_t> rates{std::begin(kBaudLadder), std::end(kBaudLadder)};
    long latencyMs = 0;
    std::size_t size = 64 * 1024;
    std::vector<bool> directions{true, false};  // true: the PC sends
    bool rfc2217 = false;
    bool tunedBridge = false;
    std::string data;
};

double ceilingOf(std::uint32_t rate) {
    return 14.0 / 16.0 * rate / 10.0;
}

// One side's run of one exchange: the controller on a fresh paced line, the side in a process of
// its own, then both checked.
RunFigures measure(const Setup& s, bool floor, bool sends, std::uint32_t rate) {
    RunFigures failed;
    TempFolder folder("quilan-paced-bench");
    const std::string program = programBytes(s.size);
    const std::string offered = folder / "offered.nc";
    const std::string stored = folder / "stored.nc";
    const std::string link = folder / "line";
    writeBytes(offered, program);

    std::vector<std::string> simArgs = {s.sim,       "--pty", link, "--baud", std::to_string(rate),
                                        "--timeout", "60"};
    if (s.latencyMs > 0) {
        simArgs.insert(simArgs.end(), {"--latency", std::to_string(s.latencyMs)});
    }
    simArgs.insert(simArgs.end(), {sends ? "accept" : "offer", sends ? stored : offered});
    ChildProcess sim(simArgs);
    if (!waitFor([&] { return std::filesystem::is_symlink(link); }, 10s)) {
        std::fprintf(stderr, "paced_bench: the controller made no line\n");
        return failed;
    }
    std::string device = link;
    Bridge server;
    if (s.rfc2217) {
        if (!server.start(link, s.tunedBridge)) {
            std::fprintf(stderr, "paced_bench: ser2net did not start\n");
            return failed;
        }
        device = server.address();
    }
    const std::string pcFile = sends ? offered : folder / "received.nc";
    ChildProcess side({ownPath(), "--run", floor ? "floor" : "program", sends ? "send" : "receive",
                       device, std::to_string(rate), pcFile});
    // Only against a run that never ends: a silent line ends both sides well before this, and a
    // line through a network bridge may make a hundredth of its ceiling.
    const auto limit = std::chrono::seconds(
        60 + static_cast<long>(100.0 * static_cast<double>(s.size) / ceilingOf(rate)));
    const ChildResult controller = sim.wait(limit);
    side.signal(SIGKILL);
    const ChildResult pc = side.wait(10s);
    server.stop();

    RunFigures figures;
    int intact = 0;
    const auto at = pc.out.find("result ");
    if (at == std::string::npos ||
        std::sscanf(pc.out.c_str() + at, kResultFormat, &intact, &figures.dataBytes,
                    &figures.windowNs, &figures.medianNs, &figures.p99Ns) != 5) {
        std::fprintf(stderr, "paced_bench: the %s side reported nothing: %s%s\n",
                     floor ? "floor" : "program", pc.out.c_str(), pc.err.c_str());
        return failed;
    }
    const auto arrived = readWhole(sends ? stored : pcFile);
    figures.intact = intact == 1 && controller.exitStatus == 0 && arrived == program;
    if (!figures.intact) {
        std::fprintf(stderr, "paced_bench: the %s's %s at %u baud did not arrive whole%s%s\n",
                     floor ? "floor" : "program", sends ? "send" : "reception", rate,
                     controller.err.empty() ? "" : ": ", controller.err.c_str());
    }
    return figures;
}

void printHeader(const Setup& s) {
    std::printf("Paced line (quilan-sim --baud), a %zu KB program, %s, answer latency %ld ms\n",
                s.size / 1024,
                !s.rfc2217      ? "pseudo terminal"
                : s.tunedBridge ? "RFC 2217 over loopback through ser2net (chardelay off, nodelay)"
                                : "RFC 2217 over loopback through ser2net (as installed)",
                s.latencyMs);
    std::printf("%-7s %-8s %8s | %9s %6s %7s %7s | %9s %6s %7s %7s | %6s %s\n", "rate", "transfer",
                "ceil B/s", "prog B/s", "eff", "med us", "p99 us", "floor B/s", "eff", "med us",
                "p99 us", "p/floor", "intact");
    std::fflush(stdout);
}

int runTable(const Setup& s) {
    printHeader(s);
    std::FILE* data = s.data.empty() ? nullptr : std::fopen(s.data.c_str(), "a");
    int failures = 0;
    for (const std::uint32_t rate : s.rates) {
        for (const bool sends : s.directions) {
            const RunFigures program = measure(s, false, sends, rate);
            const RunFigures floor = measure(s, true, sends, rate);
            const double ceiling = ceilingOf(rate);
            const double ratio =
                floor.bytesPerSecond() > 0 ? program.bytesPerSecond() / floor.bytesPerSecond() : 0;
            std::printf(
                "%-7u %-8s %8.0f | %9.0f %6.3f %7.0f %7.0f | %9.0f %6.3f %7.0f %7.0f | %7.3f %s\n",
                rate, sends ? "send" : "receive", ceiling, program.bytesPerSecond(),
                program.bytesPerSecond() / ceiling, program.medianNs / 1e3, program.p99Ns / 1e3,
                floor.bytesPerSecond(), floor.bytesPerSecond() / ceiling, floor.medianNs / 1e3,
                floor.p99Ns / 1e3, ratio, program.intact && floor.intact ? "yes" : "NO");
            std::fflush(stdout);
            if (data != nullptr) {
                std::fprintf(data, "%u %s %ld %s %.4f %.4f\n", rate, sends ? "send" : "receive",
                             s.latencyMs,
                             !s.rfc2217      ? "pty"
                             : s.tunedBridge ? "rfc2217-tuned"
                                             : "rfc2217",
                             program.bytesPerSecond() / ceiling, floor.bytesPerSecond() / ceiling);
                std::fflush(data);  // each row kept, should a long run be stopped
            }
            failures += !(program.intact && floor.intact);
        }
    }
    if (data != nullptr) {
        std::fclose(data);
    }
    return failures == 0 ? 0 : 1;
}

std::optional<std::size_t> parseSize(const std::string& text) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    std::size_t unit = 1;
    if (*end == 'K' || *end == 'k') {
        unit = 1024;
        ++end;
    } else if (*end == 'M' || *end == 'm') {
        unit = 1024 * 1024;
        ++end;
    }
    if (end == text.c_str() || *end != '\0' || value == 0) {
        return std::nullopt;
    }
    return value * unit;
}

std::optional<std::vector<std::uint32_t>> parseRates(const std::string& list) {
    std::vector<std::uint32_t> rates;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        const std::string item = list.substr(from, comma - from);
        char* end = nullptr;
        const unsigned long rate = std::strtoul(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || !isLadderRate(static_cast<std::uint32_t>(rate))) {
            return std::nullopt;
        }
        rates.push_back(static_cast<std::uint32_t>(rate));
        if (comma == std::string::npos) {
            return rates;
        }
        from = comma + 1;
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: quilan_paced_bench --sim PATH [--rates R1,R2,...] [--latency MS] "
                 "[--size 64K]\n"
                 "                          [--direction send|receive|both] [--line pty|rfc2217] "
                 "[--data FILE]\n"
                 "       quilan_paced_bench --run program|floor send|receive DEVICE RATE FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 6 && args[0] == "--run") {
        const bool sends = args[2] == "send";
        const unsigned long rate = std::strtoul(args[4].c_str(), nullptr, 10);
        if ((args[1] != "program" && args[1] != "floor") || (!sends && args[2] != "receive")) {
            return usage();
        }
        const auto baud = static_cast<std::uint32_t>(rate);
        return args[1] == "floor" ? runFloor(sends, args[3], baud, args[5])
                                  : runProgram(sends, args[3], baud, args[5]);
    }
    Setup s;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) {
            return usage();
        }
        const std::string& name = args[i];
        const std::string& value = args[i + 1];
        if (name == "--sim") {
            s.sim = value;
        } else if (name == "--rates") {
            const auto rates = parseRates(value);
            if (!rates) {
                return usage();
            }
            s.rates = *rates;
        } else if (name == "--latency") {
            s.latencyMs = std::strtol(value.c_str(), nullptr, 10);
        } else if (name == "--size") {
            const auto size = parseSize(value);
            if (!size) {
                return usage();
            }
            s.size = *size;
        } else if (name == "--direction" && (value == "send" || value == "receive")) {
            s.directions = {value == "send"};
        } else if (name == "--line" && (value == "pty" || value == "rfc2217")) {
            s.rfc2217 = value == "rfc2217";
        } else if (name == "--ser2net" && (value == "installed" || value == "tuned")) {
            s.tunedBridge = value == "tuned";
        } else if (name == "--data") {
            s.data = value;
        } else if (name != "--direction" || value != "both") {
            return usage();
        }
    }
    if (s.sim.empty()) {
        return usage();
    }
    return runTable(s);
}
