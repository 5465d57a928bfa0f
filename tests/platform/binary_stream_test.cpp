// Raw byte files and the rule shared by every stream: a directory never opens.

#include "platform/binary_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/text_stream.h"
#include "tests/support/temp_folder.h"

namespace {

// 512 bytes, then a tail of CR, LF and Ctrl-Z, which a text mode might translate or take for the
// end of the file.
std::string everyByteValueTwice() {
    std::string bytes;
    for (int round = 0; round < 2; ++round) {
        for (int value = 0; value < 256; ++value) {
            bytes.push_back(static_cast<char>(value));
        }
    }
    return bytes + "\r\n\x1a\n\r";
}

// Reading from a stream that did not open gives the end at once, so a read loop over it finishes.
TEST(BinaryInputStream, MissingFileDoesNotOpenAndIsNotCreated) {
    TempFolder folder;
    BinaryInputStream in;
    EXPECT_FALSE(in.open(folder / "missing"));
    EXPECT_FALSE(in.isOpen());
    EXPECT_EQ(in.get(), kEndOfStream);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

TEST(BinaryStreams, BytesPassUnchangedBothWays) {
    TempFolder folder;
    // The 70000 line feeds push the file past 64 KiB, and a line end translation would change its
    // length.
    const std::string bytes = everyByteValueTwice() + std::string(70000, '\n');
    BinaryOutputStream out;
    ASSERT_TRUE(out.open(folder / "file"));
    for (char c : bytes) {
        out.put(static_cast<std::uint8_t>(c));
    }
    ASSERT_TRUE(out.close());
    EXPECT_EQ(readBytes(folder / "file"), bytes);

    BinaryInputStream in;
    ASSERT_TRUE(in.open(folder / "file"));
    std::string read;
    // get() returns an int, so that the end can be told from all 256 byte values, 0xff included;
    // were it equal to one of them, the loop would stop early and the comparison fail.
    for (int b = in.get(); b != kEndOfStream; b = in.get()) {
        read.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(read, bytes);
    EXPECT_TRUE(in.close());
}

// Opening alone empties the file, even with nothing put. On the full device the open succeeds and
// the test relies on close() to report the lost byte, so its result must be looked at.
TEST(BinaryOutputStream, OpenTruncatesAndAFullDeviceFailsAtClose) {
    TempFolder folder;
    writeBytes(folder / "file", "old content");
    BinaryOutputStream out;
    ASSERT_TRUE(out.open(folder / "file"));
    EXPECT_TRUE(out.close());
    EXPECT_EQ(readBytes(folder / "file"), "");

    ASSERT_TRUE(out.open("/dev/full"));
    out.put(0x42);
    EXPECT_FALSE(out.close());
}

// On Linux a plain open of a directory for reading can succeed and only the read fails, so the
// input streams need this check as much as the output ones.
TEST(Streams, ADirectoryNeverOpens) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "dir");
    const std::string dir = folder / "dir";
    TextInputStream textIn;
    TextOutputStream textOut;
    BinaryInputStream binaryIn;
    BinaryOutputStream binaryOut;
    EXPECT_FALSE(textIn.open(dir));
    EXPECT_FALSE(textOut.open(dir));
    EXPECT_FALSE(binaryIn.open(dir));
    EXPECT_FALSE(binaryOut.open(dir));
    EXPECT_FALSE(textIn.isOpen() || textOut.isOpen() || binaryIn.isOpen() || binaryOut.isOpen());
    EXPECT_TRUE(std::filesystem::is_directory(dir));
}

}  // namespace
