/*
 * Splits a network device string into protocol, host and port by its text alone, with no name
 * lookup. The prefix picks the protocol and is cut off, then the host is parted from the port and
 * both are checked. A string that fails any step gives nothing, though isNetworkDevice, which
 * tests only the prefix, may still accept it.
 */
#include "platform/network_address.h"

#include <string_view>

#include "platform/decimal.h"

namespace {

constexpr std::string_view kRfc2217Prefix = "rfc2217://";
constexpr std::string_view kTcpPrefix = "tcp://";

bool startsWith(std::string_view text, std::string_view prefix) {
    // A text shorter than the prefix yields a shorter piece, which compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<std::uint16_t> portNumber(std::string_view text) {
    const auto value = parseDecimal(text, 5);
    // The upper bound keeps the cast below exact: 65536 would wrap to 0.
    if (!value || *value == 0 || *value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

}  // namespace

bool isNetworkDevice(const std::string& device) {
    return startsWith(device, kRfc2217Prefix) || startsWith(device, kTcpPrefix);
}

std::optional<NetworkAddress> parseNetworkAddress(const std::string& device) {
    NetworkAddress address;
    std::string_view rest = device;
    if (startsWith(rest, kRfc2217Prefix)) {
        address.protocol = NetworkAddress::Protocol::Rfc2217;
        rest.remove_prefix(kRfc2217Prefix.size());
    } else if (startsWith(rest, kTcpPrefix)) {
        address.protocol = NetworkAddress::Protocol::RawTcp;
        rest.remove_prefix(kTcpPrefix.size());
    } else {
        return std::nullopt;
    }
    std::string_view host;
    std::string_view port;
    if (startsWith(rest, "[")) {
        const auto close = rest.find(']');
        // With ']' as the last character the piece is empty, so it is refused too.
        if (close == std::string_view::npos || rest.substr(close + 1, 1) != ":") {
            return std::nullopt;
        }
        // In "[::1]:4000" close is 4: the host is the 3 characters from 1, the port starts at 6.
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // A bare IPv6 address would leave colons in the host: it needs its brackets.
        if (host.find(':') != std::string_view::npos) {
            return std::nullopt;
        }
    }
    if (host.empty() || host.find_first_of("/[] ") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto number = portNumber(port);
    if (!number) {
        return std::nullopt;
    }
    address.host = std::string(host);
    address.port = *number;
    return address;
}
