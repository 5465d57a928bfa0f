/*
 * Turns the arguments of quilan-cli into one function to run, runs it and returns the exit status.
 * runCommandLine() sets up a CLI11 parser with its own help texts, adds the options for the line
 * and lets each function in kCommands register its commands. During the parse the options fill a
 * LineChoice, and a command's callback merely stores its work in `run`, which is called once the
 * whole line has been accepted. The callbacks and the help formatter refer to variables of
 * runCommandLine(), so they are valid only during that call.
 */
#include "tools/cli/arguments.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "platform/decimal.h"
#include "platform/network_address.h"
#include "platform/port_map.h"
#include "quilan_version.h"
#include "serial/line_settings.h"
#include "tools/cli/line_commands.h"
#include "tools/cli/port_commands.h"
#include "tools/cli/transfer_command.h"
#include "transfer/transfer_kinds.h"

namespace {

// The same 2 stands in the exit status lines of programHelp(), so the two have to change together.
constexpr int kExitUsage = 2;

// "COM1 to COM24", the ports --port takes by name.
std::string portRangeText() {
    return portName(kFirstPort) + " to " + portName(kLastPort);
}

// A plain decimal number of at most nine digits.
std::optional<long> decimal(const std::string& text) {
    // Nine digits give at most 999999999, which fits a 32-bit long, so the casts to int and
    // std::uint32_t further down cannot overflow.
    const auto value = parseDecimal(text, 9);
    return value ? std::optional<long>(static_cast<long>(*value)) : std::nullopt;
}

// One help line: the command and its argument in a column of their own, then what it does.
std::string helpLine(const std::string& command, const std::string& help) {
    constexpr std::size_t kHelpColumn = 28;
    // "send FILE" becomes 12 characters with its spaces and is filled up to 28. A command too long
    // for the column keeps the one space at its end, so its help text still stands apart.
    std::string line = "  " + command + " ";
    if (line.size() < kHelpColumn) {
        line.resize(kHelpColumn, ' ');
    }
    return line + help + "\n";
}

// "send FILE", "ports [--json]": the command with its options and operands.
std::string synopsis(const CLI::App& command) {
    std::string text = command.get_name();
    // Two passes put the options before the operands, whatever order they were registered in. The
    // help flag is left out, as every command has it.
    for (const CLI::Option* option : command.get_options()) {
        if (option != command.get_help_ptr() && !option->get_positional()) {
            text += " [" + option->get_name() +
                    (option->get_type_name().empty() ? "" : " " + option->get_type_name()) + "]";
        }
    }
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_positional()) {
            text += " " + option->get_name();
        }
    }
    return text;
}

// The help texts: the program's for the program, each command's for its --help.
class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(const std::set<const CLI::App*>& lineCommands)
        : m_lineCommands(lineCommands) {}

    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        // Only the program itself has no parent, so this tells its help from that of a command.
        return app->get_parent() == nullptr ? programHelp(*app) : commandHelp(*app);
    }

private:
    static std::string programHelp(const CLI::App& app) {
        std::string text =
            "usage: quilan-cli [--port PORT] [--baud RATE] COMMAND [ARGUMENT...]\n"
            "\n"
            "commands:\n";
        // With an empty filter this returns every registered command. Without an argument it would
        // return only those found on the command line.
        for (const CLI::App* command : app.get_subcommands({})) {
            text += helpLine(synopsis(*command), command->get_description());
        }
        text +=
            "\n"
            "  --port PORT   " +
            portRangeText() +
            " (see the port map beside the settings file) or a device path\n"
            "  --baud RATE   " +
            ratesText() +
            "\n"
            "  --progress    show progress also when standard error is no terminal (a line every "
            "10 %)\n"
            "  -h, --help    this text; COMMAND --help tells of one command\n"
            "  --version     the program's version\n"
            "Without --port and --baud the settings file's values serve; it is never written.\n"
            "Exit status: 0 done, 1 the port or a file could not be used or data was lost, 2 "
            "usage,\n"
            "3 verify found a difference,\n"
            "128+N stopped by signal N (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).\n";
        return text;
    }

    std::string commandHelp(const CLI::App& command) const {
        // Commands that use the line are known by their address in the set, and only they show
        // --port and --baud in their help.
        const bool line = m_lineCommands.count(&command) != 0;
        std::string text = "usage: quilan-cli " +
                           std::string(line ? "[--port PORT] [--baud RATE] " : "") +
                           synopsis(command) + "\n\n" + command.get_description() + "\n\n";
        for (const CLI::Option* option : command.get_options()) {
            if (option->get_positional()) {
                text += helpLine(option->get_name(), option->get_description());
            }
        }
        for (const CLI::Option* option : command.get_options()) {
            if (option != command.get_help_ptr() && !option->get_positional()) {
                text += helpLine(option->get_name(), option->get_description());
            }
        }
        if (line) {
            text += helpLine("--port PORT", portRangeText() + " or a device path");
            text += helpLine("--baud RATE", ratesText());
        }
        text += helpLine("-h, --help", "this text");
        return text;
    }

    // A reference and not a copy: the set is still empty when the formatter is made and fills
    // while the commands are registered.
    const std::set<const CLI::App*>& m_lineCommands;
};

// An operand that must not be empty.
CLI::Validator nonEmptyOperand(const std::string& command) {
    return CLI::Validator(
        [command](std::string& text) {
            // For CLI11 an empty string means accepted and any other text is the error message.
            // The check is needed because an argument given as "" is present and so satisfies
            // required().
            return text.empty() ? "the argument of " + command + " is empty" : std::string();
        },
        "");
}

void addTransferCommands(CommandSetup& setup) {
    for (const TransferKind& kind : transferKinds()) {
        CLI::App* command = setup.app.add_subcommand(kind.commandName, kind.help);
        // The option writes into this string during the parse, long after this function has
        // returned. The callback's copy of the shared pointer keeps it alive until then.
        auto operand = std::make_shared<std::string>();
        const bool file = kind.chooses == TransferChoice::File;
        command
            ->add_option(
                kind.operandName(), *operand,
                file ? (kind.sends() ? "the program to send" : "the file it goes into")
                     : (kind.sends() ? "the folder it is read from" : "the folder it goes into"))
            ->required()
            ->check(nonEmptyOperand(kind.commandName));
        setup.lineCommands.insert(command);
        const TransferKind* chosen = &kind;
        std::function<int()>& run = setup.run;
        const LineChoice& line = setup.line;
        // The callback runs inside the parse and only stores the work. The transfer starts after
        // the parse has succeeded, and reads `line` by reference at that time.
        command->callback([&run, &line, chosen, operand] {
            run = [&line, chosen, operand] { return runTransferCommand(*chosen, *operand, line); };
        });
    }
}

void addPostCommand(CommandSetup& setup) {
    CLI::App* command =
        setup.app.add_subcommand("post", "hand command N to the running dialog of this user");
    // Kept as text, so that the check below can quote a wrong number in its message.
    auto number = std::make_shared<std::string>();
    command->add_option("N", *number, "the command's number")
        ->required()
        ->check(nonEmptyOperand("post"))
        ->check(CLI::Validator(
            [](std::string& text) {
                return decimal(text) ? std::string()
                                     : "post takes a command number, not '" + text + "'";
            },
            ""));
    std::function<int()>& run = setup.run;
    command->callback([&run, number] {
        // decimal() is dereferenced without a test because the check has already refused any text
        // it cannot read.
        run = [number] { return postToDialog(static_cast<int>(*decimal(*number))); };
    });
}

// Every command of the command line, in the order the help lists them. A new command is its
// registration function and one entry here.
constexpr void (*kCommands[])(CommandSetup&) = {
    addTransferCommands, addPostCommand,     addListenCommand, addVerifyCommand,
    addHistoryCommand,   addSelftestCommand, addPortsCommand,  addMapCommands,
};

void addLineOptions(CLI::App& app, LineChoice& line) {
    app.add_flag("--progress", line.progress,
                 "show progress also when standard error is no terminal (a line every 10 %)");
    app.add_option_function<std::string>(
           "--port",
           [&line](const std::string& text) {
               // Both are cleared first, so that at most one of port number and device is set
               // afterwards.
               line.portNumber.reset();
               line.device.reset();
               if ((!text.empty() && text[0] == '/') || isNetworkDevice(text)) {
                   line.device = text;
               } else {
                   line.portNumber = portNumberOf(text);
               }
           },
           portRangeText() + " or a device path")
        ->type_name("PORT")
        ->check(CLI::Validator(
            [](std::string& text) {
                // The same tests as in the callback above. They must stay alike, since the
                // callback relies on a text without a device form being a known port name. A text
                // that begins with a slash is accepted by its form alone.
                if ((!text.empty() && text[0] == '/') || isNetworkDevice(text) ||
                    portNumberOf(text)) {
                    return std::string();
                }
                return "unknown port '" + text + "': give " + portRangeText() + " or a device path";
            },
            ""));
    app.add_option_function<std::string>(
           "--baud",
           [&line](const std::string& text) {
               // The check below runs before this and lets only known rates through, so the value
               // is there.
               line.baudRate = static_cast<std::uint32_t>(*decimal(text));
           },
           ratesText())
        ->type_name("RATE")
        ->check(CLI::Validator(
            [](std::string& text) {
                const auto n = decimal(text);
                if (n && isLadderRate(static_cast<std::uint32_t>(*n))) {
                    return std::string();
                }
                return "rate '" + text + "' is not one of " + ratesText();
            },
            ""));
}

// What went wrong, in the command line's words where CLI11's would puzzle.
std::string usageError(const CLI::App& app, const CLI::ParseError& error) {
    // No command was recognised, so the first leftover word without a dash is taken for a mistyped
    // one: "snd part.nc" gives "unknown command 'snd'". A leftover option is left to CLI11's own
    // message.
    if (app.get_subcommands().empty()) {
        for (const std::string& rest : app.remaining()) {
            if (!rest.empty() && rest[0] != '-') {
                return "unknown command '" + rest + "'";
            }
        }
        if (app.remaining().empty() && error.get_name() == "RequiredError") {
            return "no command given";
        }
    }
    return error.what();
}

}  // namespace

std::optional<int> portNumberOf(const std::string& text) {
    // More than three characters, so "COM" alone is no port. The prefix is all capitals or all
    // small letters: "com3" is taken, "Com3" is not.
    if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0)) {
        const auto n = decimal(text.substr(3));
        if (n && *n >= kFirstPort && *n <= kLastPort) {
            return static_cast<int>(*n);
        }
    }
    return std::nullopt;
}

int runCommandLine(int argc, char** argv) {
    // These three are declared before the app, whose callbacks and formatter refer to them, so
    // they are destroyed after it.
    LineChoice line;
    std::function<int()> run;
    std::set<const CLI::App*> lineCommands;
    CLI::App app("the transfers of the dialog without a window", "quilan-cli");
    // Set before the commands are added: each command takes them over.
    app.formatter(std::make_shared<HelpFormatter>(lineCommands));
    app.set_help_flag("-h,--help", "this text");
    app.set_version_flag("--version", std::string("quilan-cli ") + kVersionText);
    app.require_subcommand(1, 1);
    // Lets --port and the other program options also stand after the command, as in "send part.nc
    // --port COM3". Commands inherit the setting when they are added, so it has to come before the
    // loop.
    app.fallthrough();
    addLineOptions(app, line);
    CommandSetup setup{app, line, run, lineCommands};
    for (auto add : kCommands) {
        add(setup);
    }
    // CLI11 reports help and version by throwing, with types derived from ParseError. Their
    // handlers must therefore stand before the general one, or both would end as usage errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // If a command was already recognised, CLI11 passes this call on to it, so "send --help"
        // prints the help of send.
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return 0;
    } catch (const CLI::ParseError& error) {
        // The message and the help go to standard error, so a program reading the standard output
        // gets neither.
        std::fprintf(stderr, "quilan-cli: %s\n\n%s", usageError(app, error).c_str(),
                     app.help().c_str());
        return kExitUsage;
    }
    return run ? run() : kExitUsage;
}
