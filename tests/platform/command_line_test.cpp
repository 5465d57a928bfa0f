// The command socket's line reader: a number and a line end, in pieces of any size.

#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using State = CommandLineReader::State;

// `number` is empty while the line is unfinished, when it is too long, and also when a complete
// line holds no valid number.
struct LineCase {
    std::string bytes;
    bool ends;  // the client closes its side after the bytes
    State state;
    std::optional<int> number;
};

// Complete means only that the line has ended, by a line feed or by the client closing. Spaces and
// a CR around the number are accepted, and a minus sign, but not a plus, a space between digits, a
// zero byte or a value beyond int. The limit is 32 characters before the line end: 28 spaces and
// "1019" fit, 29 spaces do not.
const std::vector<LineCase> kCases = {
    {"1019\n", false, State::Complete, 1019},
    {" 1021 \r\n", false, State::Complete, 1021},
    {"-3\n", false, State::Complete, -3},
    {"1022", true, State::Complete, 1022},
    {"1022", false, State::Reading, std::nullopt},
    {"", false, State::Reading, std::nullopt},
    {"", true, State::Complete, std::nullopt},
    {"\n", false, State::Complete, std::nullopt},
    {"abc\n", false, State::Complete, std::nullopt},
    {"0x10\n", false, State::Complete, std::nullopt},
    {"1 2\n", false, State::Complete, std::nullopt},
    {"+5\n", false, State::Complete, std::nullopt},
    {std::string("10\0", 3) + "\n", false, State::Complete, std::nullopt},
    {"99999999999999\n", false, State::Complete, std::nullopt},
    // What follows the line end is no part of it.
    {"1020\n1021\n", false, State::Complete, 1020},
    {"1020\ngarbage", true, State::Complete, 1020},
    // The longest line taken, and one byte more.
    {std::string(28, ' ') + "1019\n", false, State::Complete, 1019},
    {std::string(29, ' ') + "1019\n", false, State::TooLong, std::nullopt},
    {std::string(200, '7') + "\n", false, State::TooLong, std::nullopt},
    {std::string(100000, 'x'), true, State::TooLong, std::nullopt},
};

TEST(CommandLineReader, WholeAndInPieces) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 40)));
        // The first size hands over everything in one call; 3 cuts "1019\n" into "101" and "9\n".
        // The outcome must not depend on the cuts, even where pieces go on arriving after the line
        // is decided.
        for (const std::size_t piece : {c.bytes.size() + 1, std::size_t{1}, std::size_t{3}}) {
            SCOPED_TRACE(piece);
            CommandLineReader reader;
            for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
                reader.add(std::string_view(c.bytes).substr(at, piece));
            }
            if (c.ends) {
                reader.end();
            }
            EXPECT_EQ(reader.state(), c.state);
            EXPECT_EQ(reader.number(), c.number);
        }
    }
}

// The number is joined from "10" and "19"; neither a later whole line nor the end of the stream
// may replace it.
TEST(CommandLineReader, NothingChangesOnceDecided) {
    CommandLineReader reader;
    EXPECT_EQ(reader.add("10"), State::Reading);
    EXPECT_EQ(reader.add("19\n"), State::Complete);
    EXPECT_EQ(reader.add("77\n"), State::Complete);
    EXPECT_EQ(reader.end(), State::Complete);
    EXPECT_EQ(reader.number(), 1019);
}

}  // namespace
