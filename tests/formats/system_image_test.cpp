/*
 * Checks the coding of the system software into an image of printable characters and its decoding
 * back, on real files in a temporary folder. Building turns a byte into two characters, high half
 * first, and ends the image with kSiSiSi; decoding replaces "KORAX" and then deletes the image
 * unless told to keep it. The tables drive one build or decode per row and compare the files left
 * behind byte for byte. Failures come from directories, missing folders and Linux special files,
 * and the last test joins both directions.
 */
#include "formats/system_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/failure_reason.h"
#include "tests/formats/delimiters.h"
#include "tests/platform/case_name.h"
#include "tests/support/temp_folder.h"

namespace {

// What stands under the name "KORAX" in the folder.
enum class Source { File, Missing, Directory, ReadFails };

// One row of the build table: `software` is written only for Source::File, and `image` is what the
// image file must hold afterwards, which is nothing when the source fails.
struct BuildCase {
    const char* name;
    Source source;
    std::string software;
    ImageBuildResult result;
    std::string image;
};

class BuildSystemImageTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildSystemImageTest, WritesTheImageOrLeavesItEmpty) {
    TempFolder temp;
    const std::string korax = temp / "KORAX";
    switch (GetParam().source) {
        case Source::File: writeBytes(korax, GetParam().software); break;
        case Source::Missing: break;
        case Source::Directory: std::filesystem::create_directory(korax); break;
        // On Linux this file opens, but a read at its start fails because nothing is mapped at
        // address 0, so the failure comes after a successful open.
        case Source::ReadFails: std::filesystem::create_symlink("/proc/self/mem", korax); break;
    }
    // Old content lies under the image's name, so the rows that expect an empty image prove that
    // it was emptied and not merely left alone.
    writeBytes(temp / "MYNEWKORAX", "stale image");

    EXPECT_EQ(BuildSystemImage(temp.path(), temp / "MYNEWKORAX"), GetParam().result);

    EXPECT_EQ(readBytes(temp / "MYNEWKORAX"), GetParam().image);
    if (GetParam().source == Source::File) {
        EXPECT_EQ(readBytes(korax), GetParam().software);
    }
}

// A half byte becomes '0' plus its value, so 0xab gives 0x3a and 0x3b, the characters ":;". In
// LineEndBytesAreData the length 5 is needed because the bytes end in two zeros, at which a plain
// literal would stop.
INSTANTIATE_TEST_SUITE_P(
    Sources, BuildSystemImageTest,
    ::testing::Values(
        BuildCase{"ThreeBytes", Source::File, "\x12\xab\xff", ImageBuildResult::ImageBuilt,
                  "12:;??" + kSiSiSi},
        BuildCase{"EmptySoftware", Source::File, "", ImageBuildResult::ImageBuilt, kSiSiSi},
        BuildCase{"LineEndBytesAreData", Source::File, std::string("\n\r\x1a\x00\x00", 5),
                  ImageBuildResult::ImageBuilt, "0:0=1:0000" + kSiSiSi},
        BuildCase{"NoSoftware", Source::Missing, "", ImageBuildResult::SourceMissing, ""},
        BuildCase{"SoftwareIsADirectory", Source::Directory, "", ImageBuildResult::SourceUnreadable,
                  ""},
        BuildCase{"SoftwareCannotBeRead", Source::ReadFails, "", ImageBuildResult::SourceUnreadable,
                  ""}),
    CaseName());

// An image that is not whole must not be sent: one that cannot be created (in a folder that is not
// there), and one on a full disk (the full device standing for the image).
TEST(BuildSystemImage, AnImageThatCannotBeWrittenWholeIsReportedWithItsReason) {
    struct Case {
        const char* name;
        std::string image;
        const char* reason;
    };
    TempFolder temp;
    // 100 KiB of software make 204800 characters of image, so the full device has far more to
    // refuse than a few bytes.
    writeBytes(temp / "KORAX", std::string(100 * 1024, '\x5a'));
    std::filesystem::create_symlink("/dev/full", temp / "MYNEWKORAX");
    for (const Case& c :
         {Case{"cannot be created", temp / "missing/MYNEWKORAX", "No such file or directory"},
          Case{"full disk", temp / "MYNEWKORAX", "No space left on device"}}) {
        SCOPED_TRACE(c.name);
        FailureReason why;
        EXPECT_EQ(BuildSystemImage(temp.path(), c.image, &why), ImageBuildResult::ImageNotWritten);
        EXPECT_EQ(why.describe(), c.image + ": " + c.reason);
    }
    // The link to the device is still there, and the missing folder was not created on the way.
    EXPECT_EQ(folderEntries(temp.path()), (std::set<std::string>{"KORAX", "MYNEWKORAX"}));
}

// Both the source and the image's folder are missing here; the result and the subject of the
// reason must name the source.
TEST(BuildSystemImage, AMissingSoftwareIsReportedBeforeAnImageThatCannotBeCreated) {
    TempFolder temp;
    FailureReason why;
    EXPECT_EQ(BuildSystemImage(temp.path(), temp / "missing/MYNEWKORAX", &why),
              ImageBuildResult::SourceMissing);
    EXPECT_EQ(why.subject, temp / "KORAX");
}

// A received image beside the folder it is decoded into, which already holds an old "KORAX".
class DecodeFixture {
public:
    DecodeFixture() {
        std::filesystem::create_directory(folder());
        writeBytes(korax(), "old system software");
    }
    // The slash at the end is needed, as korax() appends the file name directly.
    std::string folder() const { return m_temp / "system/"; }
    std::string image() const { return m_temp / "MYNEWCNC"; }
    std::string korax() const { return folder() + "KORAX"; }

private:
    TempFolder m_temp;
};

// `software` is the content expected in "KORAX" after decoding, not an input.
struct DecodeCase {
    const char* name;
    std::string image;
    std::string software;
};

class DecodeSystemImageTest : public ::testing::TestWithParam<DecodeCase> {};

// Success has three visible effects: new content in "KORAX", no image any more, and no other file
// left in the folder.
TEST_P(DecodeSystemImageTest, ReplacesTheSoftwareAndDeletesTheImage) {
    DecodeFixture f;
    writeBytes(f.image(), GetParam().image);
    EXPECT_TRUE(DecodeSystemImage(f.image(), f.folder()));
    EXPECT_EQ(readBytes(f.korax()), GetParam().software);
    EXPECT_FALSE(std::filesystem::exists(f.image()));
    EXPECT_EQ(folderEntries(f.folder()), (std::set<std::string>{"KORAX"}));
}

// In LowFourBitsOnly the high half of a character is ignored: '@' (0x40) and 'A' (0x41) give 0 and
// 1, hence 0x01, and 0x7f with 'O' (0x4f) gives 0xff. An empty image counts as whole and leaves an
// empty "KORAX".
INSTANTIATE_TEST_SUITE_P(
    Images, DecodeSystemImageTest,
    ::testing::Values(DecodeCase{"ThreeBytes", "12:;??", "\x12\xab\xff"},
                      DecodeCase{"AsBuiltWithSi", "12:;??" + kSiSiSi, "\x12\xab\xff"},
                      DecodeCase{"Empty", "", ""},
                      DecodeCase{"LineEndsAfterTheLastPairAreATrailer", "12:;\r\n\n\r", "\x12\xab"},
                      DecodeCase{"SiThenLineEndsAfterTheLastPair", "12" + kSiSiSi + "\r\n", "\x12"},
                      DecodeCase{"CtrlZEndsTheTextOfTheImage", "12\x1a:;", "\x12"},
                      DecodeCase{"LowFourBitsOnly", "@Apq\x7fO", "\x01\x01\xff"}),
    CaseName());

struct DamagedCase {
    const char* name;
    std::string image;
};

class DamagedImageTest : public ::testing::TestWithParam<DamagedCase> {};

// A damaged image is reported and replaces nothing: the old system software stays byte for byte
// and the received image stays for another look.
TEST_P(DamagedImageTest, LeavesTheSoftwareAndKeepsTheImage) {
    DecodeFixture f;
    writeBytes(f.image(), GetParam().image);
    EXPECT_FALSE(DecodeSystemImage(f.image(), f.folder()));
    EXPECT_EQ(readBytes(f.korax()), "old system software");
    EXPECT_EQ(readBytes(f.image()), GetParam().image);
    EXPECT_EQ(folderEntries(f.folder()), (std::set<std::string>{"KORAX"}));
}

// A line end or SI is a trailer only if nothing else follows it, so the same bytes between pairs
// are damage. In OddCharacterBeforeTheLineEnd the trailer is fine, but the three characters before
// it leave ':' without a partner.
INSTANTIATE_TEST_SUITE_P(Images, DamagedImageTest,
                         ::testing::Values(DamagedCase{"CrLfInTheMiddle", "12\r\n:;??"},
                                           DamagedCase{"BareLfInTheMiddle", "12\n:;"},
                                           DamagedCase{"LoneCrInTheMiddle", "12\r:;"},
                                           DamagedCase{"HighByteInTheMiddle", "12:\xbb??"},
                                           DamagedCase{"HighByteAtTheEnd", "12:;\x80"},
                                           DamagedCase{"OddTrailingCharacter", "12:"},
                                           DamagedCase{"OddCharacterBeforeTheLineEnd", "12:\r\n"},
                                           DamagedCase{"SiInTheMiddle", "12\x0f:;"},
                                           DamagedCase{"SpaceAfterTheTrailer", "12\r\n "}),
                         CaseName());

TEST(DecodeSystemImage, KeepsTheImageWhenTheCallerAsks) {
    DecodeFixture f;
    writeBytes(f.image(), "12");
    EXPECT_TRUE(DecodeSystemImage(f.image(), f.folder(), /*deleteWhenDone=*/false));
    EXPECT_EQ(readBytes(f.korax()), "\x12");
    EXPECT_EQ(readBytes(f.image()), "12");
}

// A directory under the image's name fails at the open, before "KORAX" may be touched.
TEST(DecodeSystemImage, AnImageThatCannotBeOpenedWritesAndDeletesNothing) {
    DecodeFixture f;
    std::filesystem::create_directory(f.image());
    EXPECT_FALSE(DecodeSystemImage(f.image(), f.folder()));
    EXPECT_TRUE(std::filesystem::is_directory(f.image()));
    EXPECT_EQ(readBytes(f.korax()), "old system software");
}

// Here the open succeeds and the read fails, which must not pass for an empty image and so delete
// it. is_symlink looks at the link itself, not at its target.
TEST(DecodeSystemImage, AnImageThatCannotBeReadIsKept) {
    DecodeFixture f;
    std::filesystem::create_symlink("/proc/self/mem", f.image());
    EXPECT_FALSE(DecodeSystemImage(f.image(), f.folder()));
    EXPECT_TRUE(std::filesystem::is_symlink(f.image()));
}

// The received image is the only copy of the system software on the PC: when "KORAX" cannot be
// created or written, the image must stay for another try.
TEST(DecodeSystemImage, KeepsTheImageWhenTheSoftwareCannotBeWritten) {
    // The directory makes the open of "KORAX" fail; the full device opens and then refuses the
    // data, so the failure shows only on writing.
    for (bool directory : {true, false}) {
        SCOPED_TRACE(directory ? "directory" : "full device");
        DecodeFixture f;
        // The fixture has already put a file there, and neither a directory nor a link can be
        // created under a name that is taken.
        std::filesystem::remove(f.korax());
        if (directory) {
            std::filesystem::create_directory(f.korax());
        } else {
            std::filesystem::create_symlink("/dev/full", f.korax());
        }
        writeBytes(f.image(), "12:;??");
        EXPECT_FALSE(DecodeSystemImage(f.image(), f.folder()));
        EXPECT_EQ(readBytes(f.image()), "12:;??");
    }
}

TEST(SystemImageRoundTrip, EveryByteValueComesBack) {
    TempFolder temp;
    std::string software;
    for (int round = 0; round < 300; ++round) {
        for (int value = 0; value < 256; ++value) {
            // 7 has no factor in common with 256, so a round meets every byte value once, in
            // scattered order: value 37 in round 0 gives 259, cut to 3. Adding the round shifts
            // the sequence, so the 300 blocks of 256 bytes differ from their neighbours.
            software.push_back(static_cast<char>((value * 7 + round) & 0xFF));
        }
    }
    std::filesystem::create_directory(temp / "cnc");
    std::filesystem::create_directory(temp / "backup");
    writeBytes(temp / "cnc/KORAX", software);

    ASSERT_EQ(BuildSystemImage(temp / "cnc/", temp / "cnc/MYNEWKORAX"),
              ImageBuildResult::ImageBuilt);
    EXPECT_TRUE(DecodeSystemImage(temp / "cnc/MYNEWKORAX", temp / "backup/"));

    EXPECT_EQ(readBytes(temp / "backup/KORAX"), software);
    // The built image lay beside its source, and decoding it with the default arguments removed it
    // again.
    EXPECT_EQ(folderEntries(temp / "cnc/"), (std::set<std::string>{"KORAX"}));
}

}  // namespace
