// quilan-sim: the controller's side of the line, for tests, the demo, benchmarks and trying the
// program without a machine; `quilan-sim --help` lists what it does. Every mode runs on a pseudo
// terminal it makes (--pty), a terminal device (--device) or a TCP port (--tcp), at the pace of
// a real line when asked (--baud), and with the faults a test asks for: late answers, noise,
// silence, a hang-up, blocks left unconfirmed.

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "platform/linux/write_all.h"
#include "tools/controller/controller_line.h"
#include "tools/sim/endpoints.h"
#include "tools/sim/faulty_line.h"
#include "tools/sim/sim_options.h"
#include "transfer/line_bytes.h"

namespace {

using sim::FaultyLine;
using sim::Options;
using namespace std::chrono_literals;

constexpr std::chrono::hours kForever{24 * 365};

std::chrono::milliseconds limitOf(const Options& o) {
    return o.timeoutSeconds > 0 ? std::chrono::milliseconds(o.timeoutSeconds * 1000)
                                : std::chrono::milliseconds(kForever);
}

// What the faults did, for the test or the person that asked for them.
void reportFaults(const FaultyLine& line, const Options& o) {
    if (o.noise > 0) {
        std::fprintf(stderr, "quilan-sim: %ld noise bytes sent\n", line.noiseSent());
    }
    if (line.hungUp()) {
        std::fprintf(stderr, "quilan-sim: hung up after %ld bytes, as asked\n", line.bytesMoved());
    }
}

std::string outputName(const std::string& base, int transmission) {
    return transmission == 1 ? base : base + "." + std::to_string(transmission);
}

controller::AcceptOptions acceptOptions(const Options& o) {
    controller::AcceptOptions options;
    options.confirmLimit = o.noBelAfter;
    return options;
}

int accept(FaultyLine& line, const Options& o) {
    auto options = acceptOptions(o);
    options.idleLimit = limitOf(o);
    for (int transmission = 1;; ++transmission) {
        auto result = controller::acceptTransmission(line, options);
        controller::drain(line, 300ms);  // the remaining BS bytes
        std::string out = outputName(o.operand, transmission);
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file.write(result.data.data(), static_cast<std::streamsize>(result.data.size()));
        file.close();
        reportFaults(line, o);
        if (!file) {
            std::fprintf(stderr, "quilan-sim: cannot write %s\n", out.c_str());
            return 1;
        }
        if (!result.ended) {
            if (!line.hungUp()) {
                std::fprintf(stderr, "quilan-sim: the PC went silent before the end\n");
            }
            return 1;
        }
        std::printf("stored %zu bytes in %s\n", result.data.size(), out.c_str());
        std::fflush(stdout);
        if (!o.repeat) {
            return 0;
        }
    }
}

bool readWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int offer(FaultyLine& line, const Options& o) {
    std::string bytes;
    if (!readWhole(o.operand, bytes)) {
        std::fprintf(stderr, "quilan-sim: cannot read %s\n", o.operand.c_str());
        return 1;
    }
    controller::OfferOptions options;
    options.answerLimit = limitOf(o);
    auto result = controller::offerTransmission(line, bytes, options);
    // A line closed right after the last BS can take the unread bytes with it: stay until the PC
    // has been quiet for a while.
    controller::drain(line, 500ms);
    reportFaults(line, o);
    if (!result.completed) {
        if (!line.hungUp()) {
            std::fprintf(stderr, "quilan-sim: the PC stopped answering after %zu bytes\n",
                         result.bytesSent);
        }
        return 1;
    }
    std::printf("sent %zu bytes\n", result.bytesSent);
    return 0;
}

// The numbers of received files go on after those a run before this one left in the folder,
// so a restart never writes over received-1.
int firstFreeNumber(const std::string& folder) {
    constexpr std::string_view kPrefix = "received-", kPartial = ".partial";
    int highest = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string whole = entry.path().filename().string();
        std::string_view name = whole;
        if (!name.starts_with(kPrefix)) {
            continue;
        }
        name.remove_prefix(kPrefix.size());
        if (name.ends_with(kPartial)) {
            name.remove_suffix(kPartial.size());
        }
        int number = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
        if (error == std::errc() && end == name.data() + name.size() && !name.empty() &&
            std::isdigit(static_cast<unsigned char>(name.front()))) {
            highest = std::max(highest, number);
        }
    }
    return highest + 1;
}

// Stores a received transmission whole under its final name, never over an existing file: the
// bytes go to a temporary file first, which is then linked to the first free number.
bool store(const std::string& folder, int& next, const controller::AcceptResult& result,
           std::string& stored) {
    const std::string temporary = folder + ".received-" + std::to_string(::getpid()) + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "quilan-sim: cannot write %s: %s\n", temporary.c_str(),
                     std::strerror(errno));
        return false;
    }
    int error = posix::writeAll(fd, result.data.data(), result.data.size());
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    for (; error == 0; ++next) {
        stored = folder + "received-" + std::to_string(next) + (result.ended ? "" : ".partial");
        if (::link(temporary.c_str(), stored.c_str()) == 0) {
            ++next;
            break;
        }
        if (errno != EEXIST) {
            error = errno;
        }
    }
    ::unlink(temporary.c_str());
    if (error != 0) {
        std::fprintf(stderr, "quilan-sim: cannot store the transmission in %s: %s\n",
                     folder.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

int serve(FaultyLine& line, const Options& o) {
    const std::string folder = o.operand.empty()         ? "./"
                               : o.operand.back() == '/' ? o.operand
                                                         : o.operand + "/";
    int next = firstFreeNumber(folder);
    // A PC that falls silent within a transmission (stopped, or gone) is given up on after this,
    // so the next transfer it starts is answered.
    const std::chrono::milliseconds limit =
        o.timeoutSeconds > 0 ? std::chrono::milliseconds(o.timeoutSeconds * 1000) : 30s;
    for (;;) {
        if (line.hungUp()) {
            reportFaults(line, o);
            if (!line.renew()) {
                return 1;
            }
        }
        std::uint8_t first = 0;
        if (!line.readByte(first, std::chrono::hours(24))) {
            if (!line.hungUp()) {
                // A line that has gone away answers at once; wait before looking again.
                std::this_thread::sleep_for(200ms);
            }
            continue;
        }
        if (first == SOH) {
            auto options = acceptOptions(o);
            options.sohAlreadySeen = 1;
            options.idleLimit = limit;
            auto result = controller::acceptTransmission(line, options);
            // The two BS after the first; the PC's next start may follow at once and is kept.
            controller::drain(line, 100ms, 100ms);
            std::string stored;
            if (store(folder, next, result, stored)) {
                std::printf("stored %zu bytes in %s\n", result.data.size(), stored.c_str());
            }
            if (o.noise > 0) {
                std::fprintf(stderr, "quilan-sim: %ld noise bytes sent\n", line.noiseSent());
            }
        } else if (first == ACK) {
            std::string bytes;
            if (!readWhole(folder + "offer", bytes)) {
                std::fprintf(stderr, "quilan-sim: nothing to offer: %soffer is missing\n",
                             folder.c_str());
                continue;
            }
            controller::OfferOptions options;
            options.ackAlreadySeen = true;
            options.answerLimit = limit;
            auto result = controller::offerTransmission(line, bytes, options);
            // Answers of the PC still on the way; a new start of its own repeats and is kept.
            controller::drain(line, 100ms, 100ms);
            std::printf("offered %zu of %zu bytes\n", result.bytesSent, bytes.size());
        }
        std::fflush(stdout);
    }
}

// A loopback plug: every byte goes back, each no sooner than the latency after it came, without
// waiting for the ones before it to have gone (an adapter's timer delays, it does not queue).
int echo(FaultyLine& line, const Options& o) {
    using Clock = std::chrono::steady_clock;
    std::deque<std::pair<Clock::time_point, std::uint8_t>> due;
    const std::chrono::milliseconds latency(o.latencyMs);
    const auto idle = limitOf(o);
    auto lastHeard = Clock::now();
    long echoed = 0;
    for (;;) {
        while (!due.empty() && due.front().first <= Clock::now()) {
            std::uint8_t byte = due.front().second;
            due.pop_front();
            if (++echoed == o.echoCorrupt) {
                byte ^= 0xFF;
            }
            line.writeBytes(std::string(1, char(byte)));
        }
        if (line.hungUp()) {
            reportFaults(line, o);
            return 1;
        }
        const auto now = Clock::now();
        auto wait =
            due.empty()
                ? std::chrono::duration_cast<std::chrono::milliseconds>(lastHeard + idle - now)
                : std::chrono::duration_cast<std::chrono::milliseconds>(due.front().first - now +
                                                                        999us);
        std::uint8_t byte = 0;
        if (line.readByte(byte, std::max(wait, 0ms))) {
            due.emplace_back(Clock::now() + latency, byte);
            lastHeard = Clock::now();
        } else if (due.empty() && Clock::now() >= lastHeard + idle) {
            std::printf("echoed %ld bytes\n", echoed);
            return 0;
        }
    }
}

// Stopped by a signal: the link to the line goes with the controller, then the signal ends it
// as it would have.
void stopBySignal(int number) {
    sim::removePtyLinkNow();
    std::signal(number, SIG_DFL);
    std::raise(number);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (auto status = sim::parseOptions(argc, argv, o)) {
        return *status;
    }
    // A PC that drops its connection must fail a write, not end the controller.
    std::signal(SIGPIPE, SIG_IGN);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(number, stopBySignal);
    }

    sim::LineFaults faults;
    faults.latency = o.echo ? 0ms : std::chrono::milliseconds(o.latencyMs);
    faults.noise = o.noise;
    faults.seed = o.seed ? *o.seed : std::random_device{}();
    faults.silent = o.silent;
    faults.hangupAfter = o.hangupAfter;
    faults.paceWrites = !o.echo;
    if (o.baud > 0 && o.device.empty()) {
        // Ten bit times a byte: a start bit, eight data bits, a stop bit.
        faults.byteTime = std::chrono::nanoseconds(10'000'000'000LL / o.baud);
    }
    if (o.noise > 0 && !o.seed) {
        std::fprintf(stderr, "quilan-sim: noise seed %llu\n",
                     static_cast<unsigned long long>(faults.seed));
    }
    if (faults.byteTime.count() > 0 || o.latencyMs > 0) {
        // Byte times of tens of microseconds: the default slack of a sleep would be most of one.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }

    std::unique_ptr<sim::Endpoint> endpoint;
    bool opened = false;
    if (!o.link.empty()) {
        auto pty = std::make_unique<sim::PtyEndpoint>(o.link);
        opened = pty->open();
        endpoint = std::move(pty);
    } else if (!o.device.empty()) {
        auto device = std::make_unique<sim::DeviceEndpoint>(o.device, o.baud);
        opened = device->open();
        endpoint = std::move(device);
    } else {
        auto tcp = std::make_unique<sim::TcpEndpoint>(o.tcp);
        opened = tcp->open();
        endpoint = std::move(tcp);
    }
    if (!opened) {
        return 1;
    }
    FaultyLine line(*endpoint, faults);
    return o.echo                  ? echo(line, o)
           : o.command == "accept" ? accept(line, o)
           : o.command == "offer"  ? offer(line, o)
                                   : serve(line, o);
}
