#include "tools/cli/arguments.h"

#include <cstring>

#include "platform/port_map.h"
#include "serial/line_settings.h"

namespace {

// "COM1 to COM24", the ports --port takes by name.
std::string portRangeText() {
    return portName(kFirstPort) + " to " + portName(kLastPort);
}

}  // namespace

const std::string kUsage =
    "usage: quilan-cli [--port PORT] [--baud RATE] COMMAND ARGUMENT\n"
    "\n"
    "commands:\n"
    "  send FILE                 send a CNC program to the controller\n"
    "  receive FILE              receive a CNC program from the controller into FILE\n"
    "  send-package FOLDER       send the parameter and PLC files of FOLDER\n"
    "  receive-package FOLDER    receive the parameter and PLC files into FOLDER\n"
    "  send-system FOLDER        send the system software KORAX of FOLDER\n"
    "  receive-system FOLDER     receive the system software into FOLDER/KORAX\n"
    "  post N                    hand command N to the running dialog of this user\n"
    "\n"
    "  --port PORT   " +
    portRangeText() +
    " (see the port map beside the settings file) or a device path\n"
    "  --baud RATE   " +
    ratesText() +
    "\n"
    "Without --port and --baud the settings file's values serve; it is never written.\n"
    "Exit status: 0 done, 1 the port or the file could not be used, 2 usage, 130 stopped.\n";

namespace {

struct CommandName {
    const char* name;
    Command command;
};

constexpr CommandName kCommands[] = {
    {"send", Command::Send},
    {"receive", Command::Receive},
    {"send-package", Command::SendPackage},
    {"receive-package", Command::ReceivePackage},
    {"send-system", Command::SendSystem},
    {"receive-system", Command::ReceiveSystem},
    {"post", Command::Post},
};

// A plain decimal number of at most nine digits.
std::optional<long> decimal(const std::string& text) {
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

bool parsePort(const std::string& text, Arguments& args, std::string& error) {
    if (!text.empty() && text[0] == '/') {
        args.device = text;
        return true;
    }
    if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0)) {
        auto n = decimal(text.substr(3));
        if (n && *n >= kFirstPort && *n <= kLastPort) {
            args.portNumber = static_cast<int>(*n);
            return true;
        }
    }
    error = "unknown port '" + text + "': give " + portRangeText() + " or a device path";
    return false;
}

bool parseRate(const std::string& text, Arguments& args, std::string& error) {
    auto n = decimal(text);
    if (n && isLadderRate(static_cast<std::uint32_t>(*n))) {
        args.baudRate = static_cast<std::uint32_t>(*n);
        return true;
    }
    error = "rate '" + text + "' is not one of " + ratesText();
    return false;
}

}  // namespace

std::optional<Arguments> parseArguments(int argc, char** argv, std::string& error) {
    Arguments args;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) {
            error = option + " needs a value";
            return std::nullopt;
        }
        std::string value = argv[++i];
        if (option == "--port") {
            if (!parsePort(value, args, error)) {
                return std::nullopt;
            }
        } else if (option == "--baud") {
            if (!parseRate(value, args, error)) {
                return std::nullopt;
            }
        } else {
            error = "unknown option " + option;
            return std::nullopt;
        }
    }
    if (argc - i != 2) {
        error = i >= argc ? "no command given" : "a command takes exactly one argument";
        return std::nullopt;
    }
    std::string name = argv[i];
    bool known = false;
    for (const auto& c : kCommands) {
        if (name == c.name) {
            args.command = c.command;
            known = true;
        }
    }
    if (!known) {
        error = "unknown command '" + name + "'";
        return std::nullopt;
    }
    args.operand = argv[i + 1];
    if (args.operand.empty()) {
        error = "the argument of " + name + " is empty";
        return std::nullopt;
    }
    if (args.command == Command::Post && !decimal(args.operand)) {
        error = "post takes a command number, not '" + args.operand + "'";
        return std::nullopt;
    }
    return args;
}
