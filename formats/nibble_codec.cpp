/*
 * Converts between bytes and character pairs, one byte at a time. Decoding peeks before it takes,
 * so the character that stops it stays in the stream for the caller.
 */
#include "formats/nibble_codec.h"

bool encodeNibbles(BinaryInputStream& source, TextOutputStream& out) {
    for (int byte = source.get(); byte != kEndOfStream; byte = source.get()) {
        // 0x4B becomes '4' and then ';', which is '0' plus 11.
        out.put(highNibbleCharacter(static_cast<std::uint8_t>(byte)));
        out.put(lowNibbleCharacter(static_cast<std::uint8_t>(byte)));
    }
    return !source.readFailed();
}

NibbleRunEnd decodeNibbles(TextInputStream& in, BinaryOutputStream& out) {
    for (;;) {
        int high = in.peek();
        if (high == kEndOfStream) {
            return NibbleRunEnd::EndOfText;
        }
        if (!isNibbleCharacter(static_cast<char>(high))) {
            return NibbleRunEnd::OtherCharacter;
        }
        char taken = 0;
        in.get(taken);
        int low = in.peek();
        // The first character is already taken here, and its half byte is dropped without writing
        // anything.
        if (low == kEndOfStream || !isNibbleCharacter(static_cast<char>(low))) {
            return NibbleRunEnd::UnpairedCharacter;
        }
        in.get(taken);
        out.put(decodeNibblePair(static_cast<char>(high), static_cast<char>(low)));
    }
}
