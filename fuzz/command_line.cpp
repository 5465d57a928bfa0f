// The command socket's line reader on any bytes, in pieces of any size: the same line however the
// bytes are split, never longer than a command, and its number the one its text holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte says where the pieces are cut and whether the client closes its side.
    const std::size_t piece = data[0] % 8 + 1;
    const bool ends = (data[0] & 0x80) != 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    CommandLineReader whole;
    whole.add(bytes);
    CommandLineReader pieces;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        pieces.add(bytes.substr(at, piece));
    }
    if (ends) {
        whole.end();
        pieces.end();
    }
    if (whole.state() != pieces.state() || whole.number() != pieces.number()) {
        std::abort();
    }

    const auto lineEnd = bytes.find('\n');
    const std::string_view line = bytes.substr(0, lineEnd);
    using State = CommandLineReader::State;
    State expected = State::Reading;
    if (line.size() > CommandLineReader::kMaxLength) {
        expected = State::TooLong;
    } else if (lineEnd != std::string_view::npos || ends) {
        expected = State::Complete;
    }
    if (whole.state() != expected) {
        std::abort();
    }
    if (expected == State::Complete && whole.number() != parseCommandNumber(line)) {
        std::abort();
    }
    if (expected != State::Complete && whole.number()) {
        std::abort();
    }
    return 0;
}
