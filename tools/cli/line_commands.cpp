/*
 * Registers four subcommands with CLI11 and connects each to the function that does its work.
 * Parsing checks the operands and fires the chosen subcommand's callback, which only stores a
 * closure in the shared run slot; the work starts when that closure is called later. The three
 * commands that need the port go through one wrapper that prepares signals and window, while
 * history runs without it.
 */
#include "tools/cli/line_commands.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>

#include "platform/decimal.h"
#include "platform/stop_signals.h"
#include "platform/window_interface.h"
#include "tools/cli/history_command.h"
#include "tools/cli/listen.h"
#include "tools/cli/selftest.h"
#include "tools/cli/terminal_window.h"
#include "tools/cli/verify.h"

namespace {

// The worker's mode of a kind `listen` takes.
std::optional<char> modeOfKind(const std::string& kind) {
    if (kind == "program") {
        return 'N';
    }
    if (kind == "package") {
        return 'Y';
    }
    if (kind == "system") {
        return 'S';
    }
    return std::nullopt;
}

// The progress flag is left out because the window takes it, not the port.
PortChoice portOf(const LineChoice& line) {
    return {line.portNumber, line.device, line.baudRate};
}

// Runs a command that holds the line: the stop signals are caught before the port opens, and its
// messages go to the command line's window.
template <typename Run>
int onTheLine(const LineChoice& line, Run run) {
    stop_signals::install();
    TerminalWindow window(line.progress);
    // This must be set before run opens the port: openChosenPort swaps the pointer out only for a
    // quiet try and then puts it back.
    g_mainDlg = &window;
    return run(window);
}

}  // namespace

void addListenCommand(CommandSetup& setup) {
    CLI::App* command = setup.app.add_subcommand(
        "listen", "receive program after program into FOLDER until stopped");
    // Parsing happens after this function has returned, so the operands live on the heap, shared
    // by the option, the callback and the stored closure.
    auto folder = std::make_shared<std::string>();
    auto mode = std::make_shared<char>('N');
    command->add_option("FOLDER", *folder, "the folder the programs land in")->required();
    // Dereferencing the mode relies on the check below, which CLI11 applies before it calls this
    // function. Without --kind the mode stays 'N', a program.
    command
        ->add_option_function<std::string>(
            "--kind", [mode](const std::string& kind) { *mode = *modeOfKind(kind); },
            "program, package or system (each into a new folder)")
        ->type_name("KIND")
        ->check(CLI::Validator(
            [](std::string& kind) {
                // CLI11 takes an empty string as accepted and other text as the error to show.
                return modeOfKind(kind) ? std::string()
                                        : "program, package or system, not '" + kind + "'";
            },
            ""));
    setup.lineCommands.insert(command);
    // The closures refer to the slot and the line themselves, not to setup, so those two must
    // outlive parsing and the run.
    std::function<int()>& run = setup.run;
    const LineChoice& line = setup.line;
    command->callback([&run, &line, folder, mode] {
        run = [&line, folder, mode] {
            return onTheLine(line, [&](TerminalWindow& window) {
                return runListen({portOf(line), *folder, *mode}, window);
            });
        };
    });
}

void addVerifyCommand(CommandSetup& setup) {
    CLI::App* command = setup.app.add_subcommand(
        "verify", "receive the controller's program and compare it with FILE");
    auto file = std::make_shared<std::string>();
    command->add_option("FILE", *file, "the PC's copy of the program")->required();
    setup.lineCommands.insert(command);
    std::function<int()>& run = setup.run;
    const LineChoice& line = setup.line;
    command->callback([&run, &line, file] {
        run = [&line, file] {
            return onTheLine(line, [&](TerminalWindow& window) {
                return runVerify({portOf(line), *file}, window);
            });
        };
    });
}

void addHistoryCommand(CommandSetup& setup) {
    CLI::App* command = setup.app.add_subcommand("history", "show the transfer history");
    auto options = std::make_shared<HistoryOptions>();
    // Zero stands for "not given", which works because the check below refuses 0 as a value.
    auto last = std::make_shared<int>(0);
    command->add_option("--last", *last, "only the last N records")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) {
                const auto n = parseDecimal(text, 9);
                return n && *n > 0 ? std::string() : "a number of records, not '" + text + "'";
            },
            ""));
    command->add_flag("--json", options->json, "the records as they are written");
    std::function<int()>& run = setup.run;
    command->callback([&run, options, last] {
        // With --last 5 the limit becomes 5; without it the optional stays empty and the whole
        // history is shown.
        if (*last > 0) {
            options->last = *last;
        }
        run = [options] { return runHistory(*options); };
    });
}

void addSelftestCommand(CommandSetup& setup) {
    CLI::App* command =
        setup.app.add_subcommand("selftest", "test the port's loopback plug at every rate");
    setup.lineCommands.insert(command);
    std::function<int()>& run = setup.run;
    const LineChoice& line = setup.line;
    command->callback([&run, &line] {
        run = [&line] {
            // The test takes no window argument, but the wrapper still installs one for messages
            // sent through g_mainDlg.
            return onTheLine(line, [&](TerminalWindow&) { return runSelftest({portOf(line)}); });
        };
    });
}
