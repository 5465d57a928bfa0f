/*
 * Turns bytes into text that a failed comparison can show readably. transcript walks the log once,
 * and inData tells whether a quoted run is open, so neighbouring data bytes share one pair of
 * quotes. escaped uses the same byte quoting but has no names for control bytes, which come out in
 * hex there.
 */
#include "tests/support/transcript.h"

#include <cstdio>

#include "transfer/line_bytes.h"

namespace {

const char* controlName(std::uint8_t byte) {
    switch (byte) {
        case SOH: return "SOH";
        case STX: return "STX";
        case ACK: return "ACK";
        case BEL: return "BEL";
        case BS: return "BS";
        default: return nullptr;
    }
}

void appendQuotedByte(std::string& out, std::uint8_t byte) {
    // The quote and the backslash go out in hex as well, as \x22 and \x5C, so a bare quote can
    // only be a delimiter.
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
        out += static_cast<char>(byte);
    } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        out += hex;
    }
}

}  // namespace

std::string escaped(const std::string& data) {
    std::string out = "\"";
    for (char c : data) {
        appendQuotedByte(out, static_cast<std::uint8_t>(c));
    }
    return out + "\"";
}

std::string runOf(const std::string& name, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i == 0 ? "" : " ") + name;
    }
    return out;
}

std::string transcript(const std::vector<controller::ReceivedByte>& log) {
    std::string out;
    bool inData = false;
    for (const auto& entry : log) {
        const char* name = controlName(entry.byte);
        if (name != nullptr) {
            // The run is closed before the separating space is added: SOH, A, B, STX gives SOH
            // "AB" STX.
            if (inData) {
                out += '"';
                inData = false;
            }
            if (!out.empty()) {
                out += ' ';
            }
            out += name;
            continue;
        }
        if (!inData) {
            if (!out.empty()) {
                out += ' ';
            }
            out += '"';
            inData = true;
        }
        appendQuotedByte(out, entry.byte);
    }
    // A log that ends in data has no control byte after it to close the quotes.
    if (inData) {
        out += '"';
    }
    return out;
}
