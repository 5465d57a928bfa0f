// The text-stream rules every program, package, image and settings file goes through.

#include "platform/text_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/case_name.h"
#include "tests/support/temp_folder.h"

namespace {

// 65536 bytes. The boundary cases place CR, LF and Ctrl-Z around this count, so they meet a buffer
// edge only while the streams use the same size.
constexpr std::size_t kBuffer = 64 * 1024;

// Everything one get() after another delivers until the first that fails.
std::string readAll(TextInputStream& in) {
    std::string text;
    char c = 0;
    // get() fails on a read error as well as at the end, so callers that care must ask eof() or
    // readFailed() afterwards.
    while (in.get(c)) {
        text.push_back(c);
    }
    return text;
}

struct ReadCase {
    const char* name;
    std::string onDisk;
    std::string delivered;
};

class TextReadTest : public ::testing::TestWithParam<ReadCase> {};

// readAll has already met the end once; the further get() shows that the end is lasting and that a
// failed read still stores 0xFF in its argument.
TEST_P(TextReadTest, DeliversTheTranslatedCharactersThenFailsWithFF) {
    TempFolder folder;
    writeBytes(folder / "file", GetParam().onDisk);
    TextInputStream in;
    ASSERT_TRUE(in.open(folder / "file"));
    EXPECT_EQ(readAll(in), GetParam().delivered);
    EXPECT_TRUE(in.eof());
    // Starts as another value, so the 0xFF below can only come from the failing get().
    char c = 'x';
    EXPECT_FALSE(in.get(c));
    EXPECT_EQ(static_cast<unsigned char>(c), 0xFF);
    EXPECT_TRUE(in.close());
}

std::string xs(std::size_t n) {
    return std::string(n, 'x');
}

// A CR is dropped only when an LF follows directly: in "a\r\r\n" the first CR is followed by
// another CR and stays, the second merges into the LF, giving "a\r\n". In the split case 65535
// fillers make the CR the last byte of the first buffer and the LF the first of the next, so the
// decision has to reach across the refill. The literals after \x1a are split because a hex escape
// would otherwise swallow following letters such as "cd" or "abc" as digits.
INSTANTIATE_TEST_SUITE_P(
    Rules, TextReadTest,
    ::testing::Values(
        ReadCase{"Empty", "", ""}, ReadCase{"CrLfBecomesLf", "G1\r\nG2\r\n", "G1\nG2\n"},
        ReadCase{"LoneLfStays", "a\nb", "a\nb"}, ReadCase{"LoneCrKept", "a\rb", "a\rb"},
        ReadCase{"CrCrLfKeepsTheFirstCr", "a\r\r\n", "a\r\n"}, ReadCase{"CrAtTheEnd", "a\r", "a\r"},
        ReadCase{"CrBeforeCtrlZ", "a\r\x1a\nb", "a\r"},
        ReadCase{"CtrlZEndsTheFile",
                 "ab\x1a"
                 "cd\x1a",
                 "ab"},
        ReadCase{"CtrlZFirst",
                 "\x1a"
                 "abc",
                 ""},
        ReadCase{"HighBytesAndControlsPass", "\x80\xfe\xff\x0f\x10\x01",
                 "\x80\xfe\xff\x0f\x10\x01"},
        ReadCase{"CrLfSplitAcrossTheBuffer", xs(kBuffer - 1) + "\r\ny", xs(kBuffer - 1) + "\ny"},
        ReadCase{"CrLfJustBeforeTheBuffer", xs(kBuffer - 2) + "\r\ny", xs(kBuffer - 2) + "\ny"},
        ReadCase{"CrLfJustAfterTheBuffer", xs(kBuffer) + "\r\ny", xs(kBuffer) + "\ny"},
        ReadCase{"LoneCrAtTheBufferEnd", xs(kBuffer - 1) + "\ry", xs(kBuffer - 1) + "\ry"},
        ReadCase{"CtrlZInTheSecondBuffer",
                 xs(kBuffer + 5) + "\x1a"
                                   "z",
                 xs(kBuffer + 5)}),
    CaseName());

TEST(TextInputStream, CharacterFFIsDistinctFromTheEnd) {
    TempFolder folder;
    writeBytes(folder / "file", "\xff");
    TextInputStream in;
    ASSERT_TRUE(in.open(folder / "file"));
    // peek() returns an int, 255 for this byte, so it cannot be confused with kEndOfStream; it
    // also leaves the byte for the get() that follows.
    EXPECT_EQ(in.peek(), 255);
    EXPECT_FALSE(in.eof());
    char c = 0;
    ASSERT_TRUE(in.get(c));
    EXPECT_EQ(static_cast<unsigned char>(c), 0xFF);
    EXPECT_FALSE(in.eof());
    EXPECT_EQ(in.peek(), kEndOfStream);
    EXPECT_TRUE(in.eof());
}

TEST(TextInputStream, EofIsSetOnlyByReadingIntoTheEnd) {
    TempFolder folder;
    writeBytes(folder / "file", "ab");
    TextInputStream in;
    ASSERT_TRUE(in.open(folder / "file"));
    char c = 0;
    ASSERT_TRUE(in.get(c));
    ASSERT_TRUE(in.get(c));
    // Both bytes are consumed, yet the end counts as reached only when a read or peek finds
    // nothing more.
    EXPECT_FALSE(in.eof());
    EXPECT_EQ(in.peek(), kEndOfStream);
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(in.peek(), kEndOfStream);
}

TEST(TextInputStream, ReadingOpenCreatesAMissingFileEmpty) {
    TempFolder folder;
    TextInputStream in;
    ASSERT_TRUE(in.open(folder / "new"));
    EXPECT_EQ(readBytes(folder / "new"), std::string());
    EXPECT_EQ(in.peek(), kEndOfStream);
}

TEST(TextInputStream, FailedOpenLeavesTheStreamClearForTheNextOpen) {
    TempFolder folder;
    writeBytes(folder / "first", "ab");
    writeBytes(folder / "second", "cd");
    std::filesystem::create_directory(folder / "dir");
    // /proc/self/mem reads fail at offset 0, which gives a stream with a read error.
    std::filesystem::create_symlink("/proc/self/mem", folder / "failing");

    TextInputStream in;
    // The failing file comes first so that there is a read error for the next open to clear.
    ASSERT_TRUE(in.open(folder / "failing"));
    EXPECT_EQ(readAll(in), "");
    EXPECT_TRUE(in.readFailed());
    ASSERT_TRUE(in.open(folder / "first"));
    EXPECT_FALSE(in.readFailed());
    EXPECT_EQ(readAll(in), "ab");
    EXPECT_TRUE(in.eof());

    // The stream had reached its end on "first"; a failed open must drop that state too, leaving a
    // closed stream without flags whose close() succeeds.
    EXPECT_FALSE(in.open(folder / "dir"));
    EXPECT_FALSE(in.isOpen());
    EXPECT_FALSE(in.eof());
    EXPECT_FALSE(in.readFailed());
    EXPECT_TRUE(in.close());

    ASSERT_TRUE(in.open(folder / "second"));
    EXPECT_FALSE(in.eof());
    EXPECT_EQ(readAll(in), "cd");
    EXPECT_TRUE(in.close());
}

TEST(TextInputStream, CloseReportsAReadError) {
    TempFolder folder;
    std::filesystem::create_symlink("/proc/self/mem", folder / "failing");
    TextInputStream in;
    ASSERT_TRUE(in.open(folder / "failing"));
    char c = 0;
    EXPECT_FALSE(in.get(c));
    // After a read error close() gives false, whereas after an ordinary end it gives true, so its
    // result tells a complete read from a broken one.
    EXPECT_FALSE(in.close());
}

struct WriteCase {
    const char* name;
    std::string written;
    std::string onDisk;
};

class TextWriteTest : public ::testing::TestWithParam<WriteCase> {};

// Each LF gains a CR even if one already precedes it: "a\r\n" is stored as "a\r\r\n", which the
// reading rules turn back into "a\r\n".
TEST_P(TextWriteTest, StoresLfAsCrLfAndEverythingElseUnchanged) {
    TempFolder folder;
    TextOutputStream out;
    ASSERT_TRUE(out.open(folder / "file"));
    out.write(GetParam().written);
    EXPECT_TRUE(out.close());
    EXPECT_EQ(readBytes(folder / "file"), GetParam().onDisk);
}

// The three boundary cases place the CR LF pair across, before and after the edge: 65535 fillers
// put the CR in the last byte and the LF in the next buffer, 65534 let the pair fill the buffer
// exactly, and 65536 make the pair start a new one.
INSTANTIATE_TEST_SUITE_P(
    Rules, TextWriteTest,
    ::testing::Values(
        WriteCase{"Nothing", "", ""}, WriteCase{"LfBecomesCrLf", "G1\nG2\n", "G1\r\nG2\r\n"},
        WriteCase{"CrUnchanged", "a\rb\r", "a\rb\r"},
        WriteCase{"CrLfBecomesCrCrLf", "a\r\n", "a\r\r\n"},
        WriteCase{"CtrlZAndHighBytesUnchanged", "\x1a\xff\x0f\x10", "\x1a\xff\x0f\x10"},
        WriteCase{"LfAtTheBufferEnd", xs(kBuffer - 1) + "\n", xs(kBuffer - 1) + "\r\n"},
        WriteCase{"LfFillingTheBuffer", xs(kBuffer - 2) + "\ny", xs(kBuffer - 2) + "\r\ny"},
        WriteCase{"LfAfterAFullBuffer", xs(kBuffer) + "\n", xs(kBuffer) + "\r\n"}),
    CaseName());

TEST(TextOutputStream, OpenTruncatesAnExistingFile) {
    TempFolder folder;
    writeBytes(folder / "file", "old content");
    TextOutputStream out;
    ASSERT_TRUE(out.open(folder / "file"));
    // Shorter than the old content, so any of it left behind would show.
    out.put('n');
    EXPECT_TRUE(out.close());
    EXPECT_EQ(readBytes(folder / "file"), "n");
}

TEST(TextOutputStream, ManyLinesAcrossSeveralBuffersRoundTrip) {
    TempFolder folder;
    std::string text;
    std::string expected;
    // The last 10000 lines alone take at least 19 bytes each on disk, 190000 in all, so the text
    // passes the 65536-byte edge more than once.
    for (int line = 0; line < 20000; ++line) {
        std::string content = "N" + std::to_string(line) + " G01 X" + std::to_string(line * 7);
        text += content + "\n";
        expected += content + "\r\n";
    }
    TextOutputStream out;
    ASSERT_TRUE(out.open(folder / "file"));
    out.write(text);
    ASSERT_TRUE(out.close());
    EXPECT_EQ(readBytes(folder / "file"), expected);
    TextInputStream in;
    ASSERT_TRUE(in.open(folder / "file"));
    EXPECT_EQ(readAll(in), text);
}

TEST(TextOutputStream, WriteToAFullDeviceFailsAtCloseAndLeavesTheStreamClear) {
    TempFolder folder;
    TextOutputStream out;
    ASSERT_TRUE(out.open("/dev/full"));
    // /dev/full accepts the open but fails writes with ENOSPC. The caller learns of the loss from
    // close(), so its result must be checked even when writing seemed to work.
    out.write("G1\n");
    EXPECT_FALSE(out.close());

    ASSERT_TRUE(out.open(folder / "file"));
    EXPECT_FALSE(out.writeFailed());
    out.write("ok");
    EXPECT_TRUE(out.close());
    EXPECT_EQ(readBytes(folder / "file"), "ok");
}

TEST(TextOutputStream, FailedOpenLeavesTheStreamClearForTheNextOpen) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "dir");
    TextOutputStream out;
    EXPECT_FALSE(out.open(folder / "dir"));
    EXPECT_FALSE(out.isOpen());
    // Without an open file the character is dropped: close() still succeeds, and the next file
    // holds only "y", so nothing is carried over.
    out.put('x');
    EXPECT_TRUE(out.close());
    ASSERT_TRUE(out.open(folder / "file"));
    out.put('y');
    EXPECT_TRUE(out.close());
    EXPECT_EQ(readBytes(folder / "file"), "y");
}

}  // namespace
