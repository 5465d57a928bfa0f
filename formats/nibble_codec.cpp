#include "formats/nibble_codec.h"

bool encodeNibbles(BinaryInputStream& source, TextOutputStream& out) {
    for (int byte = source.get(); byte != kEndOfStream; byte = source.get()) {
        out.put(highNibbleCharacter(static_cast<std::uint8_t>(byte)));
        out.put(lowNibbleCharacter(static_cast<std::uint8_t>(byte)));
    }
    return !source.readFailed();
}

void decodeNibbles(TextInputStream& in, BinaryOutputStream& out) {
    for (;;) {
        char high = 0;
        char low = 0;
        // Both characters are taken even when the first already ends the data.
        bool gotHigh = in.get(high);
        bool gotLow = in.get(low);
        if (!gotHigh || !gotLow || !isNibbleCharacter(high) || !isNibbleCharacter(low)) {
            return;
        }
        out.put(decodeNibblePair(high, low));
    }
}
