#pragma once
// A plain decimal number as operators type it: digits only, no sign, no blanks, at most
// `maxDigits` of them (so the value always fits). Port numbers, rates and command numbers of the
// command line and network addresses are read this way.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

inline std::optional<std::uint64_t> parseDecimal(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}
