#pragma once
// The command line of quilan-cli:
//   quilan-cli [--port PORT] [--baud RATE] COMMAND ARGUMENT
// PORT is a port name from kFirstPort to kLastPort (looked up in the port map) or a device path;
// RATE one of the ladder rates. Without them the settings file's values serve.

#include <cstdint>
#include <optional>
#include <string>

enum class Command { Send, Receive, SendPackage, ReceivePackage, SendSystem, ReceiveSystem, Post };

struct Arguments {
    Command command = Command::Send;
    std::string operand;                // FILE, FOLDER or the command number
    std::optional<int> portNumber;      // from --port COMn
    std::optional<std::string> device;  // from --port /path/to/device
    std::optional<std::uint32_t> baudRate;
};

// Parses argv; on a usage error returns nothing and sets `error` to what is wrong.
std::optional<Arguments> parseArguments(int argc, char** argv, std::string& error);

extern const std::string kUsage;
