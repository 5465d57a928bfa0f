/*
 * Pins down the text form of binary data, in which a byte travels as two characters, one for each
 * half. The first tests cover single pairs and single characters, the later ones whole streams
 * copied through files in a temporary folder. Decoding is checked for the bytes written, for the
 * reason it stopped and for what it left unread, because the caller carries on from that position
 * in the same stream. Encoding is checked for its exact output and for reporting a source that
 * fails while being read.
 */
#include "formats/nibble_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/case_name.h"
#include "tests/support/temp_folder.h"

namespace {

struct PairCase {
    std::uint8_t byte;
    const char* characters;
};

class NibblePairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(NibblePairTest, ByteBecomesHighThenLowCharacterAndBack) {
    const PairCase& c = GetParam();
    EXPECT_EQ(std::string({highNibbleCharacter(c.byte), lowNibbleCharacter(c.byte)}), c.characters);
    EXPECT_EQ(decodeNibblePair(c.characters[0], c.characters[1]), c.byte);
}

INSTANTIATE_TEST_SUITE_P(Examples, NibblePairTest,
                         ::testing::Values(PairCase{0x00, "00"}, PairCase{0xA5, ":5"},
                                           PairCase{0x12, "12"}, PairCase{0xAB, ":;"},
                                           PairCase{0x9F, "9?"}, PairCase{0xFF, "??"},
                                           PairCase{0xCD, "<="}, PairCase{0xE0, ">0"}));

TEST(NibbleCodec, EveryByteRoundTripsThroughCharactersFromZeroToQuestionMark) {
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int value = 0; value < 256; ++value) {
        auto byte = static_cast<std::uint8_t>(value);
        char high = highNibbleCharacter(byte);
        char low = lowNibbleCharacter(byte);
        EXPECT_TRUE(high >= '0' && high <= '?' && low >= '0' && low <= '?') << value;
        EXPECT_EQ(decodeNibblePair(high, low), byte) << value;
    }
}

TEST(NibbleCodec, DecodingTakesTheLowFourBitsOfEachCharacter) {
    // '@' is 0x40 and 'A' is 0x41, so their low halves 0 and 1 make 0x01. The encoder does not
    // produce such characters, but the decoder accepts them.
    EXPECT_EQ(decodeNibblePair('@', 'A'), 0x01);
    EXPECT_EQ(decodeNibblePair('p', 'q'), 0x01);
    EXPECT_EQ(decodeNibblePair('\x7f', 'O'), 0xFF);
}

struct CharacterCase {
    char c;
    bool carriesData;
};

class NibbleCharacterTest : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(NibbleCharacterTest, OnlyCharactersFromZeroTo7FCarryData) {
    // Going through unsigned char prints a high character such as 0x80 as 128, even where char is
    // signed.
    EXPECT_EQ(isNibbleCharacter(GetParam().c), GetParam().carriesData)
        << static_cast<int>(static_cast<unsigned char>(GetParam().c));
}

// The limits are tested from both sides: '/' (0x2F) and '0' (0x30) below, 0x7F and 0x80 above. The
// high characters are negative where char is signed, so the answer must not depend on its
// signedness.
INSTANTIATE_TEST_SUITE_P(SignedTest, NibbleCharacterTest,
                         ::testing::Values(CharacterCase{'0', true}, CharacterCase{'?', true},
                                           CharacterCase{'A', true}, CharacterCase{'\x7f', true},
                                           CharacterCase{'/', false}, CharacterCase{' ', false},
                                           CharacterCase{'\x0f', false},
                                           CharacterCase{'\x10', false}, CharacterCase{'\n', false},
                                           CharacterCase{'\r', false}, CharacterCase{'\x80', false},
                                           CharacterCase{'\xb0', false},
                                           CharacterCase{'\xff', false}));

struct StreamCase {
    const char* name;
    std::string text;
    std::string bytes;
    NibbleRunEnd end;
    std::string rest;  // what the decoder left in the stream
};

class DecodeNibblesTest : public ::testing::TestWithParam<StreamCase> {};

// The decoder takes whole pairs only and leaves the character that ended them to its caller.
TEST_P(DecodeNibblesTest, DecodesWholePairsAndLeavesTheCharacterThatEndedThem) {
    TempFolder folder;
    writeBytes(folder / "text", GetParam().text);
    TextInputStream in;
    BinaryOutputStream out;
    ASSERT_TRUE(in.open(folder / "text"));
    ASSERT_TRUE(out.open(folder / "bytes"));
    // The same input stream is read on below, so the decoder must not swallow the character that
    // stopped it.
    EXPECT_EQ(decodeNibbles(in, out), GetParam().end);
    // Closing comes before reading back, so that buffered bytes are in the file.
    ASSERT_TRUE(out.close());
    EXPECT_EQ(readBytes(folder / "bytes"), GetParam().bytes);
    std::string rest;
    char c = 0;
    while (in.get(c)) {
        rest.push_back(c);
    }
    EXPECT_EQ(rest, GetParam().rest);
}

// In "121" followed by SI, "12" becomes 0x12, the single '1' is used up without producing a byte,
// and the SI stays in the stream. After "12\r\n" only the LF is left, since the text stream turns
// CR LF into LF.
INSTANTIATE_TEST_SUITE_P(
    Runs, DecodeNibblesTest,
    ::testing::Values(
        StreamCase{"EndedBySi", "12:;\x0f\x0f#", "\x12\xab", NibbleRunEnd::OtherCharacter,
                   "\x0f\x0f#"},
        StreamCase{"EndedByLineEnd", "12\r\n?#", "\x12", NibbleRunEnd::OtherCharacter, "\n?#"},
        StreamCase{"EndedByHighByte", "12\xff?#", "\x12", NibbleRunEnd::OtherCharacter, "\xff?#"},
        StreamCase{"EndedInTheLowCharacter", "121\x0f#", "\x12", NibbleRunEnd::UnpairedCharacter,
                   "\x0f#"},
        StreamCase{"UnpairedAtTheEnd", "121", "\x12", NibbleRunEnd::UnpairedCharacter, ""},
        StreamCase{"EndOfText", "12:;", "\x12\xab", NibbleRunEnd::EndOfText, ""},
        StreamCase{"EmptyText", "", "", NibbleRunEnd::EndOfText, ""},
        StreamCase{"EndedAtOnce", "\x10T", "", NibbleRunEnd::OtherCharacter, "\x10T"}),
    CaseName());

TEST(NibbleCodec, EncodeWritesEveryByteOfTheSource) {
    TempFolder folder;
    // The length is given because the first byte is zero and would otherwise end the string. LF,
    // CR and Ctrl-Z are included since a text stream would treat them specially; here they must
    // come out as "0:", "0=" and "1:".
    writeBytes(folder / "bytes", std::string("\x00\xff\n\r\x1a\xa5", 6));
    BinaryInputStream in;
    TextOutputStream out;
    ASSERT_TRUE(in.open(folder / "bytes"));
    ASSERT_TRUE(out.open(folder / "text"));
    EXPECT_TRUE(encodeNibbles(in, out));
    ASSERT_TRUE(out.close());
    EXPECT_EQ(readBytes(folder / "text"), "00??0:0=1::5");
}

TEST(NibbleCodec, EncodeReportsASourceThatCannotBeReadToItsEnd) {
    TempFolder folder;
    // This file opens normally but its first read fails, as nothing is mapped at address 0. The
    // encoder has to tell that failure from an ordinary end of file.
    std::filesystem::create_symlink("/proc/self/mem", folder / "failing");
    BinaryInputStream in;
    TextOutputStream out;
    ASSERT_TRUE(in.open(folder / "failing"));
    ASSERT_TRUE(out.open(folder / "text"));
    EXPECT_FALSE(encodeNibbles(in, out));
}

}  // namespace
