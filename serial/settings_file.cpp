/*
 * Parses one integer by hand: white space, an optional sign, a base picked from the prefix, then
 * digits up to the first character that is not one in that base. The caller's position moves along
 * even when the result is empty, so a second call goes on where the first one stopped.
 */
#include "serial/settings_file.h"

#include <cctype>

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Above every base in use, so the one comparison with `base` in the digit loop also stops at
    // characters that are no digits.
    return 99;
}

}  // namespace

std::optional<std::int64_t> readCInteger(std::string_view text, std::size_t& pos,
                                         std::int64_t minimum, std::int64_t maximum) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int base = 10;
    bool anyDigit = false;
    if (pos < text.size() && text[pos] == '0') {
        base = 8;
        anyDigit = true;  // a lone "0" is a number
        ++pos;
        // The x belongs to the number only when a hexadecimal digit follows: "0x1F" gives 31,
        // while "0xg" gives 0 and leaves `pos` at the x.
        if (pos + 1 < text.size() && (text[pos] == 'x' || text[pos] == 'X') &&
            digitValue(text[pos + 1]) < 16) {
            base = 16;
            ++pos;
        }
    }
    // Far beyond any field's range; saturating keeps the sum from overflowing.
    constexpr std::int64_t kCeiling = std::int64_t{1} << 40;
    std::int64_t value = 0;
    while (pos < text.size() && digitValue(text[pos]) < base) {
        value = value * base + digitValue(text[pos]);
        if (value > kCeiling) {
            value = kCeiling;
        }
        anyDigit = true;
        ++pos;
    }
    if (!anyDigit) {
        return std::nullopt;
    }
    if (negative) {
        value = -value;
    }
    if (value < minimum || value > maximum) {
        return std::nullopt;
    }
    return value;
}
