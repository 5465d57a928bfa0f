#pragma once
// A port on the network named where a device path would stand: "rfc2217://HOST:PORT" (Telnet with
// the COM-PORT option, which also carries the line settings and purges) or "tcp://HOST:PORT" (the
// bytes as they are). HOST is a name, an IPv4 address or an IPv6 address in brackets.

#include <cstdint>
#include <optional>
#include <string>

struct NetworkAddress {
    enum class Protocol { Rfc2217, RawTcp };
    Protocol protocol = Protocol::RawTcp;
    std::string host;
    std::uint16_t port = 0;
};

// True when `device` starts as a network port does, well formed or not: such a string is never a
// path, and a malformed one fails when opened instead of being taken for a file.
bool isNetworkDevice(const std::string& device);
// The address `device` names; nothing when it is not a well-formed network port.
std::optional<NetworkAddress> parseNetworkAddress(const std::string& device);
