#pragma once
// Binary data carried as text: each byte becomes two nibble characters, the high four bits first,
// each added to '0', so the characters run from "0" to "9" and on through ":;<=>?" for 10 to 15.
// The package's binary sections and the system-software image both use it; neither carries a
// length, so the data ends at the first character that is not a nibble character.

#include <cstdint>

#include "platform/binary_stream.h"
#include "platform/text_stream.h"

inline constexpr char kNibbleZero = '0';

constexpr char highNibbleCharacter(std::uint8_t byte) {
    return static_cast<char>(kNibbleZero + (byte >> 4));
}

constexpr char lowNibbleCharacter(std::uint8_t byte) {
    return static_cast<char>(kNibbleZero + (byte & 0x0F));
}

// Only the low four bits of each character count, so "@A" decodes like "01".
constexpr std::uint8_t decodeNibblePair(char high, char low) {
    return static_cast<std::uint8_t>(((static_cast<unsigned char>(high) & 0x0F) << 4) |
                                     (static_cast<unsigned char>(low) & 0x0F));
}

// A pair carries data only when both its characters are at least '0' taken as signed characters:
// 0x30 to 0x7F pass; SI, line ends, every other control character and 0x80 to 0xFF end the data.
constexpr bool isNibbleCharacter(char c) {
    return static_cast<signed char>(c) >= kNibbleZero;
}

// Writes the two nibble characters of every byte of `source`, in file order, to `out`.
// Returns false when `source` could not be read to its end.
bool encodeNibbles(BinaryInputStream& source, TextOutputStream& out);

// How a run of nibble pairs ended.
enum class NibbleRunEnd {
    EndOfText,         // the text ended after a whole pair (or at once)
    OtherCharacter,    // a pair would begin with a character that is not a nibble character
    UnpairedCharacter  // a pair's first character is not followed by a second nibble character
};

// Reads pairs of nibble characters from `in` and writes the byte of each to `out`, until the text
// ends or a character that is not a nibble character comes. That character is not taken: the
// caller decides whether it ends the data (SI after a package's binary section, line ends after an
// image) or does not belong there.
NibbleRunEnd decodeNibbles(TextInputStream& in, BinaryOutputStream& out);
