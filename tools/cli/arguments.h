#pragma once
// The command line of quilan-cli, on CLI11:
//   quilan-cli [--port PORT] [--baud RATE] COMMAND [ARGUMENT...]
// Each command is one registration in the table of arguments.cpp: it adds its subcommand (its
// operands, its own --help) and says what runs when it is chosen. PORT is a port name from
// kFirstPort to kLastPort (looked up in the port map) or a device path; RATE one of the ladder
// rates. Without them the settings file's values serve.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace CLI {
class App;
}

// The line the transfer commands use, from --port and --baud.
struct LineChoice {
    std::optional<int> portNumber;      // from --port COMn
    std::optional<std::string> device;  // from --port /path/to/device
    std::optional<std::uint32_t> baudRate;
    bool progress = false;  // --progress: progress lines also on a pipe or a file
};

// What a registration works with.
struct CommandSetup {
    CLI::App& app;              // where its subcommand goes
    const LineChoice& line;     // filled in by the time a command runs
    std::function<int()>& run;  // set by the chosen command's callback: runs it, gives the status
    // The subcommands that use --port and --baud, so that their usage shows them.
    std::set<const CLI::App*>& lineCommands;
};

// Parses the arguments and runs the command; returns the exit status (2 for a usage error,
// 0 after --help or --version).
int runCommandLine(int argc, char** argv);

// A port name "COM1" to "COM24" (also "com1"), or nothing.
std::optional<int> portNumberOf(const std::string& text);
