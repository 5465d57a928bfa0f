#pragma once
// The command line of quilan-cli:
//   quilan-cli [--port PORT] [--baud RATE] [--progress] COMMAND ARGUMENT
//   quilan-cli [--port PORT] [--baud RATE] listen FOLDER [--kind program|package|system]
//   quilan-cli [--port PORT] [--baud RATE] verify FILE
//   quilan-cli history [--last N] [--json]
//   quilan-cli [--port PORT] selftest
// COMMAND is one of the transfer kinds' commands or post. PORT is a port name from kFirstPort to
// kLastPort (looked up in the port map) or a device path; RATE one of the ladder rates. Without
// them the settings file's values serve.

#include <cstdint>
#include <optional>
#include <string>

#include "transfer/transfer_kinds.h"

enum class Command { Transfer, Post, Listen, Verify, History, Selftest };

struct Arguments {
    Command command = Command::Transfer;
    const TransferKind* kind = nullptr;  // the transfer, for Command::Transfer
    std::string operand;                 // FILE, FOLDER or the command number
    std::optional<int> portNumber;       // from --port COMn
    std::optional<std::string> device;   // from --port /path/to/device
    std::optional<std::uint32_t> baudRate;
    bool progress = false;    // --progress: progress lines also on a pipe or a file
    char listenMode = 'N';    // listen --kind: 'N' program, 'Y' package, 'S' system
    std::optional<int> last;  // history --last N
    bool json = false;        // history --json
};

// Parses argv; on a usage error returns nothing and sets `error` to what is wrong.
std::optional<Arguments> parseArguments(int argc, char** argv, std::string& error);

// The usage text, every command with its help line.
std::string usage();
