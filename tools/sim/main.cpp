// quilan-sim: the controller's side of the line, for tests, the demo and trying the program
// without a machine.
//
//   quilan-sim (--pty LINK | --device PATH) [--baud RATE] [--timeout SECONDS] accept OUT
//   quilan-sim (--pty LINK | --device PATH) [--baud RATE] [--timeout SECONDS] offer FILE
//   quilan-sim (--pty LINK | --device PATH) [--baud RATE] serve FOLDER
//
// --pty makes a pseudo terminal and links LINK to its PC end (map a port to LINK); --device uses
// an existing terminal. accept answers the PC's send (SOH with ACK, each STX with BEL) and writes
// the data it got to OUT until BS. offer sends FILE's bytes as they are to the PC (waits for ACK,
// sends SOH, blocks of up to 14 bytes each ended by STX and waiting for BEL, then BS three times).
// --repeat keeps accepting: OUT, OUT.2, OUT.3, ... one file a transmission.
// serve answers whatever the PC starts, for as long as it runs, as a controller beside the machine
// does: a send (SOH) is stored as FOLDER/received-N, a reception (ACK) gets FOLDER/offer.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/line_settings.h"
#include "tools/controller/controller_line.h"
#include "tools/controller/pseudo_terminal.h"
#include "transfer/line_bytes.h"

namespace {

constexpr const char* kUsage =
    "usage: quilan-sim (--pty LINK | --device PATH) [--baud RATE] [--timeout SECONDS] [--repeat]\n"
    "                  (accept OUT | offer FILE | serve FOLDER)\n";

struct Options {
    std::string link;
    std::string device;
    long baud = 9600;
    long timeoutSeconds = 0;  // 0: wait for the PC as long as it takes
    bool repeat = false;
    std::string command;
    std::string operand;
};

bool parse(int argc, char** argv, Options& o) {
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string option = argv[i];
        if (option == "--repeat") {
            o.repeat = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        std::string value = argv[++i];
        char* end = nullptr;
        if (option == "--pty") {
            o.link = value;
        } else if (option == "--device") {
            o.device = value;
        } else if (option == "--baud") {
            o.baud = std::strtol(value.c_str(), &end, 10);
        } else if (option == "--timeout") {
            o.timeoutSeconds = std::strtol(value.c_str(), &end, 10);
        } else {
            return false;
        }
        if (end != nullptr && (*end != '\0' || value.empty())) {
            return false;
        }
    }
    if (argc - i != 2 || (o.link.empty() == o.device.empty())) {
        return false;
    }
    o.command = argv[i];
    o.operand = argv[i + 1];
    return o.command == "accept" || o.command == "offer" || o.command == "serve";
}

// The terminal speed of a ladder rate. Only the rates with a standard constant: 7200 and 14400
// would need the custom-rate call, which the simulator leaves to the program under test.
std::optional<speed_t> standardSpeed(long rate) {
    switch (rate) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return std::nullopt;
    }
}

// The ladder rates a device can be set to, for the message that refuses another.
std::string servedRatesText() {
    std::vector<std::uint32_t> served;
    for (std::uint32_t rate : kBaudLadder) {
        if (standardSpeed(rate)) {
            served.push_back(rate);
        }
    }
    return ratesText(served);
}

int openDevice(const Options& o) {
    int fd = ::open(o.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "quilan-sim: cannot open %s: %s\n", o.device.c_str(),
                     std::strerror(errno));
        return -1;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        std::fprintf(stderr, "quilan-sim: %s is not a terminal\n", o.device.c_str());
        ::close(fd);
        return -1;
    }
    ::cfmakeraw(&tio);
    auto speed = standardSpeed(o.baud);
    if (!speed) {
        std::fprintf(stderr, "quilan-sim: --baud %ld is not served on a device: give %s\n", o.baud,
                     servedRatesText().c_str());
        ::close(fd);
        return -1;
    }
    ::cfsetspeed(&tio, *speed);
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

std::string outputName(const std::string& base, int transmission) {
    return transmission == 1 ? base : base + "." + std::to_string(transmission);
}

int accept(int fd, const Options& o) {
    controller::AcceptOptions options;
    options.idleLimit = o.timeoutSeconds > 0 ? std::chrono::milliseconds(o.timeoutSeconds * 1000)
                                             : std::chrono::hours(24 * 365);
    for (int transmission = 1;; ++transmission) {
        auto result = controller::acceptTransmission(fd, options);
        controller::drain(fd, std::chrono::milliseconds(300));  // the remaining BS bytes
        std::string out = outputName(o.operand, transmission);
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file.write(result.data.data(), static_cast<std::streamsize>(result.data.size()));
        file.close();
        if (!file) {
            std::fprintf(stderr, "quilan-sim: cannot write %s\n", out.c_str());
            return 1;
        }
        if (!result.ended) {
            std::fprintf(stderr, "quilan-sim: the PC went silent before the end\n");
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
    return true;
}

int offer(int fd, const Options& o) {
    std::string bytes;
    if (!readWhole(o.operand, bytes)) {
        std::fprintf(stderr, "quilan-sim: cannot read %s\n", o.operand.c_str());
        return 1;
    }
    controller::OfferOptions options;
    options.answerLimit = o.timeoutSeconds > 0 ? std::chrono::milliseconds(o.timeoutSeconds * 1000)
                                               : std::chrono::hours(24 * 365);
    auto result = controller::offerTransmission(fd, bytes, options);
    // A line closed right after the last BS can take the unread bytes with it: stay until the PC
    // has been quiet for a while.
    controller::drain(fd, std::chrono::milliseconds(500));
    if (!result.completed) {
        std::fprintf(stderr, "quilan-sim: the PC stopped answering after %zu bytes\n",
                     result.bytesSent);
        return 1;
    }
    std::printf("sent %zu bytes\n", result.bytesSent);
    return 0;
}

int serve(int fd, const Options& o) {
    const std::string folder =
        o.operand.empty() || o.operand.back() == '/' ? o.operand : o.operand + "/";
    for (int received = 1;;) {
        std::uint8_t first = 0;
        if (!controller::readByte(fd, first, std::chrono::hours(24))) {
            // A line that has gone away answers at once; wait before looking again.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        if (first == SOH) {
            controller::AcceptOptions options;
            options.sohAlreadySeen = 1;
            options.idleLimit = std::chrono::seconds(30);
            auto result = controller::acceptTransmission(fd, options);
            // The two BS after the first; the PC's next start may follow at once and is kept.
            controller::drain(fd, std::chrono::milliseconds(100), std::chrono::milliseconds(100));
            std::string out = folder + "received-" + std::to_string(received++);
            std::ofstream(out, std::ios::binary)
                .write(result.data.data(), static_cast<std::streamsize>(result.data.size()));
            std::printf("stored %zu bytes in %s\n", result.data.size(), out.c_str());
        } else if (first == ACK) {
            std::string bytes;
            if (!readWhole(folder + "offer", bytes)) {
                std::fprintf(stderr, "quilan-sim: nothing to offer: %soffer is missing\n",
                             folder.c_str());
                continue;
            }
            controller::OfferOptions options;
            options.ackAlreadySeen = true;
            options.answerLimit = std::chrono::seconds(30);
            auto result = controller::offerTransmission(fd, bytes, options);
            // Answers of the PC still on the way; a new start of its own repeats and is kept.
            controller::drain(fd, std::chrono::milliseconds(100), std::chrono::milliseconds(100));
            std::printf("offered %zu of %zu bytes\n", result.bytesSent, bytes.size());
        }
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    controller::PseudoTerminal pty;
    int fd = -1;
    if (!o.link.empty()) {
        if (!pty.open()) {
            std::fprintf(stderr, "quilan-sim: cannot make a pseudo terminal\n");
            return 1;
        }
        // Linked last: the link's appearance tells a waiting script that the line is ready.
        std::string temporary = o.link + ".new";
        ::unlink(temporary.c_str());
        if (::symlink(pty.slavePath().c_str(), temporary.c_str()) != 0 ||
            ::rename(temporary.c_str(), o.link.c_str()) != 0) {
            std::fprintf(stderr, "quilan-sim: cannot link %s: %s\n", o.link.c_str(),
                         std::strerror(errno));
            return 1;
        }
        fd = pty.master();
    } else {
        fd = openDevice(o);
        if (fd < 0) {
            return 1;
        }
    }
    int status = o.command == "accept"  ? accept(fd, o)
                 : o.command == "offer" ? offer(fd, o)
                                        : serve(fd, o);
    if (!o.link.empty()) {
        ::unlink(o.link.c_str());
    }
    return status;
}
