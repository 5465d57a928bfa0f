#pragma once
// The line a client of the command socket sends: a decimal number, optionally surrounded by
// blanks, and a line end. Bytes arrive in pieces of any size; the reader keeps what came so far
// and says when the line is whole, so the dialog never waits for the rest.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The number a line holds: decimal, optionally signed, surrounded by blanks (a CR included) and
// nothing else. Nothing when the line holds anything more or less, or a number out of range.
std::optional<int> parseCommandNumber(std::string_view line);

class CommandLineReader {
public:
    // Longer than any command number with its blanks; a longer line is no command.
    static constexpr std::size_t kMaxLength = 32;

    enum class State {
        Reading,   // no line end yet
        Complete,  // the line is whole; number() tells what it holds
        TooLong,   // more than kMaxLength bytes before the line end
    };

    // Takes the bytes that arrived. Bytes after the line end are not part of the command.
    State add(std::string_view bytes);
    // The client has closed its side: a last line without its line end still counts.
    State end();

    State state() const { return m_state; }
    // The number of a complete line, nothing for any other line or state.
    std::optional<int> number() const;

private:
    std::string m_line;
    State m_state = State::Reading;
};
