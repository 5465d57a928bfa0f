#include "tools/cli/arguments.h"

#include <cstring>
#include <vector>

#include "platform/port_map.h"
#include "serial/line_settings.h"

namespace {

// "COM1 to COM24", the ports --port takes by name.
std::string portRangeText() {
    return portName(kFirstPort) + " to " + portName(kLastPort);
}

}  // namespace

namespace {

// The one command that is not a transfer: a command number for the running dialog.
constexpr const char* kPostName = "post";

// One help line: the command and its argument in a column of their own, then what it does.
std::string helpLine(const std::string& command, const std::string& help) {
    constexpr std::size_t kHelpColumn = 28;
    std::string line = "  " + command + " ";
    if (line.size() < kHelpColumn) {
        line.resize(kHelpColumn, ' ');
    }
    return line + help + "\n";
}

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

// The commands that take options of their own after their name; `i` is the index of the name.
bool parseOwnCommand(const std::string& name, int i, int argc, char** argv, Arguments& args,
                     std::string& error) {
    args.command = name == "listen"    ? Command::Listen
                   : name == "verify"  ? Command::Verify
                   : name == "history" ? Command::History
                                       : Command::Selftest;
    std::vector<std::string> operands;
    for (++i; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--json" && args.command == Command::History) {
            args.json = true;
            continue;
        }
        if ((word == "--kind" && args.command == Command::Listen) ||
            (word == "--last" && args.command == Command::History)) {
            if (i + 1 >= argc) {
                error = word + " needs a value";
                return false;
            }
            const std::string value = argv[++i];
            if (word == "--kind") {
                if (value != "program" && value != "package" && value != "system") {
                    error = "--kind takes program, package or system, not '" + value + "'";
                    return false;
                }
                args.listenMode = value == "program" ? 'N' : value == "package" ? 'Y' : 'S';
            } else {
                const auto n = decimal(value);
                if (!n || *n == 0) {
                    error = "--last takes a number of records, not '" + value + "'";
                    return false;
                }
                args.last = static_cast<int>(*n);
            }
            continue;
        }
        if (word.starts_with("--")) {
            error = "unknown option " + word + " of " + name;
            return false;
        }
        operands.push_back(word);
    }
    const bool takesOperand = args.command == Command::Listen || args.command == Command::Verify;
    if (operands.size() != (takesOperand ? 1u : 0u) || (takesOperand && operands[0].empty())) {
        error = name + (takesOperand ? " takes exactly one argument" : " takes no argument");
        return false;
    }
    if (takesOperand) {
        args.operand = operands[0];
    }
    return true;
}

bool isOwnCommand(const std::string& name) {
    return name == "listen" || name == "verify" || name == "history" || name == "selftest";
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
        if (option == "--progress") {
            args.progress = true;
            continue;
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
    if (i < argc && isOwnCommand(argv[i])) {
        if (!parseOwnCommand(argv[i], i, argc, argv, args, error)) {
            return std::nullopt;
        }
        return args;
    }
    if (argc - i != 2) {
        error = i >= argc ? "no command given" : "a command takes exactly one argument";
        return std::nullopt;
    }
    std::string name = argv[i];
    if (name == kPostName) {
        args.command = Command::Post;
    } else if ((args.kind = findTransferKind(name)) == nullptr) {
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

std::string usage() {
    std::string text =
        "usage: quilan-cli [--port PORT] [--baud RATE] [--progress] COMMAND [ARGUMENT]\n"
        "\n"
        "commands:\n";
    for (const TransferKind& kind : transferKinds()) {
        text += helpLine(std::string(kind.commandName) + " " + kind.operandName(), kind.help);
    }
    text += helpLine(std::string(kPostName) + " N",
                     "hand command N to the running dialog of this user");
    text += helpLine("listen FOLDER",
                     "receive program after program into FOLDER until Ctrl-C (--kind K: program, "
                     "package or system)");
    text += helpLine("verify FILE", "receive the controller's program and compare it with FILE");
    text += helpLine("history", "show the transfer history (--last N, --json: as recorded)");
    text += helpLine("selftest", "test the port's loopback plug at every rate");
    text +=
        "\n"
        "  --port PORT   " +
        portRangeText() +
        " (see the port map beside the settings file) or a device path\n"
        "  --baud RATE   " +
        ratesText() + "\n" +
        "  --progress    show progress also when standard error is no terminal (a line every 10 "
        "%)\n" +
        "Without --port and --baud the settings file's values serve; it is never written.\n"
        "Exit status: 0 done, 1 the port or a file could not be used or data was lost, 2 usage,\n"
        "3 verify found a difference,\n"
        "128+N stopped by signal N (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).\n";
    return text;
}
