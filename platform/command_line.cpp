/*
 * Collects a line that arrives in pieces and turns it into a number. add() and end() move the
 * state on from Reading; once Complete or TooLong it no longer changes, and number() parses only a
 * Complete line.
 */
#include "platform/command_line.h"

#include <charconv>

std::optional<int> parseCommandNumber(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\r";
    const auto first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto last = line.find_last_not_of(kBlanks);
    const char* begin = line.data() + first;
    const char* end = line.data() + last + 1;
    int number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    // Parsing must use up the whole trimmed text: " 42\r" gives 42, while "4 2" stops at the inner
    // blank and is refused.
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return number;
}

CommandLineReader::State CommandLineReader::add(std::string_view bytes) {
    if (m_state != State::Reading) {
        return m_state;
    }
    const auto lineEnd = bytes.find('\n');
    const std::string_view part = bytes.substr(0, lineEnd);
    // The line end is not counted: with 30 bytes held, 2 more fit and 3 do not.
    if (m_line.size() + part.size() > kMaxLength) {
        m_line.clear();
        m_state = State::TooLong;
        return m_state;
    }
    m_line.append(part);
    if (lineEnd != std::string_view::npos) {
        m_state = State::Complete;
    }
    return m_state;
}

CommandLineReader::State CommandLineReader::end() {
    if (m_state == State::Reading) {
        m_state = State::Complete;
    }
    return m_state;
}

std::optional<int> CommandLineReader::number() const {
    if (m_state != State::Complete) {
        return std::nullopt;
    }
    return parseCommandNumber(m_line);
}
