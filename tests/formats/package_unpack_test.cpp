/*
 * Feeds hand-written packages to UnpackPackage and checks the files it writes, its result and
 * whether the package is still there. Whole packages must be unpacked and deleted. Damaged,
 * unreadable or unwritable ones must give false and stay, while the sections that are whole are
 * still written. The tests share a fixture that keeps the package outside the target folder, so
 * the folder's listing holds nothing but unpacked files and whatever a test put there itself.
 */
#include "formats/package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/formats/delimiters.h"
#include "tests/platform/case_name.h"
#include "tests/support/temp_folder.h"

namespace {

using Files = std::map<std::string, std::string>;

// A received package beside the folder it is unpacked into.
class UnpackFixture {
public:
    // folder() can be used here because m_temp is constructed before the constructor's body runs.
    UnpackFixture() { std::filesystem::create_directory(folder()); }
    std::string folder() const { return m_temp / "backup/"; }
    std::string package() const { return m_temp / "ParamterAndPLC"; }
    Files filesInFolder() const {
        Files files;
        for (const std::string& name : folderEntries(folder())) {
            // An entry that is not a readable file gets a placeholder, so it shows up as a
            // difference in the comparison.
            files[name] = readBytes(folder() + name).value_or("<not a regular file>");
        }
        return files;
    }

private:
    TempFolder m_temp;
};

struct UnpackCase {
    const char* name;
    std::string package;
    Files files;
};

class UnpackPackageTest : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(UnpackPackageTest, WritesTheSectionsAndDeletesThePackage) {
    UnpackFixture f;
    writeBytes(f.package(), GetParam().package);
    EXPECT_TRUE(UnpackPackage(f.package(), f.folder()));
    EXPECT_EQ(f.filesInFolder(), GetParam().files);
    EXPECT_FALSE(std::filesystem::exists(f.package()));
}

const std::string kTool = kD + "ToolFile" + "T1\r\n" + kSiSi;
const std::string kLad = kD + "plcladla" + "00??" + kSiSiSi;

// In the case with CR CR LF, reading turns CR LF into LF and writing turns it back, so the extra
// CR survives. Where a DLE directly follows the text "T1", it closes that section but is not taken
// as the start of the next: plc.lad is not written, IO.txt is found at the following DLE, and the
// result is still true. In "@Apq" the low halves 0, 1, 0 and 1 give the bytes 01 01.
INSTANTIATE_TEST_SUITE_P(
    Packages, UnpackPackageTest,
    ::testing::Values(
        UnpackCase{"HeaderOnly", "00", {}}, UnpackCase{"Empty", "", {}},
        UnpackCase{"TextSectionGetsCrLfLineEnds", "00" + kTool, {{"ToolFile", "T1\r\n"}}},
        UnpackCase{"CrLfFromTheLineBecomesCrCrLf",
                   "00" + kD + "ToolFile" + "T1\r\r\n" + kSiSi,
                   {{"ToolFile", "T1\r\r\n"}}},
        UnpackCase{"BinarySection", "00" + kLad, {{"plc.lad", std::string("\x00\xff", 2)}}},
        UnpackCase{"EmptyBinarySection", "00" + kD + "plcladla" + kSiSiSi, {{"plc.lad", ""}}},
        UnpackCase{"NoHeader",
                   kTool + kLad,
                   {{"ToolFile", "T1\r\n"}, {"plc.lad", std::string("\x00\xff", 2)}}},
        UnpackCase{"SurplusSiAndNoiseBetweenSections",
                   "00" + kSiSiSi + "junk" + kTool + kSiSiSi + "\r\n" + kLad + "x",
                   {{"ToolFile", "T1\r\n"}, {"plc.lad", std::string("\x00\xff", 2)}}},
        UnpackCase{"UnknownTagSkippedToTheNextDle",
                   "00" + kD + "Unknown!" + "?? text" + kSiSi + kTool,
                   {{"ToolFile", "T1\r\n"}}},
        UnpackCase{"TagsMatchCaseSensitively", "00" + kD + "toolfile" + "x" + kSiSi, {}},
        UnpackCase{"TextFollowedDirectlyByDleLosesTheNextSection",
                   "00" + kD + "ToolFile" + "T1" + kLad + kD + "IOtxtIOt" + "io" + kSiSi,
                   {{"ToolFile", "T1"}, {"IO.txt", "io"}}},
        UnpackCase{"BinaryDecodesTheLowFourBits",
                   "00" + kD + "plcladla" + "@Apq\x7f\x7f" + kSiSiSi,
                   {{"plc.lad", "\x01\x01\xff"}}},
        UnpackCase{"HighBytesStayInTextSections",
                   "00" + kD + "IOtxtIOt" + "\xb6\xd4\xff" + kSiSi,
                   {{"IO.txt", "\xb6\xd4\xff"}}},
        UnpackCase{"ALaterSectionOfTheSameFileWins",
                   "00" + kTool + kD + "ToolFile" + "T2" + kSiSi,
                   {{"ToolFile", "T2"}}}),
    CaseName());

// The files of an earlier reception, in the folder before a damaged package arrives.
const Files kOldFiles{{"ToolFile", "old tools\r\n"},
                      {"MacroFile", "old macros\r\n"},
                      {"plc.lad", "old ladder"},
                      {"plc.plc", "old plc"},
                      {"IO.txt", "old io"}};

struct DamagedCase {
    const char* name;
    std::string package;
    Files replaced;  // the whole sections, which do replace their files
};

class DamagedPackageTest : public ::testing::TestWithParam<DamagedCase> {};

// A section cut short or met with a character that does not belong replaces nothing: its old file
// stays byte for byte, no temporary file is left, the package is kept and the result says so.
TEST_P(DamagedPackageTest, LeavesTheOldFileOfADamagedSectionAndKeepsThePackage) {
    UnpackFixture f;
    for (const auto& [name, bytes] : kOldFiles) {
        writeBytes(f.folder() + name, bytes);
    }
    writeBytes(f.package(), GetParam().package);

    EXPECT_FALSE(UnpackPackage(f.package(), f.folder()));

    // The expectation starts from the old files and overlays only the whole sections, so a file
    // not listed in `replaced` must still have its old bytes.
    Files expected = kOldFiles;
    for (const auto& [name, bytes] : GetParam().replaced) {
        expected[name] = bytes;
    }
    EXPECT_EQ(f.filesInFolder(), expected);
    // The package must be kept unchanged, not merely exist.
    EXPECT_EQ(readBytes(f.package()), GetParam().package);
}

// The closing SI run is what makes a section whole: an empty binary section with it is valid,
// while a package ending right after the tag is damaged. In "12:" the pair "12" is complete but
// ':' has no partner, so the section is rejected even with its SI behind it. Ctrl-Z ends the
// reading of the package, so the plc.lad section after it is not reached. "12\x80" is split from
// "345" because the '3' would continue the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Packages, DamagedPackageTest,
    ::testing::Values(
        DamagedCase{"TagCutShortByTheEnd", "00" + kD + "ToolF", {}},
        DamagedCase{"EndRightAfterATextTag", "00" + kD + "ToolFile", {}},
        DamagedCase{"EndRightAfterABinaryTag", "00" + kD + "plcplcpl", {}},
        DamagedCase{"TextRunsIntoTheEnd",
                    "00" + kTool + kD + "MacroFil" + "G0\r\nG1",
                    {{"ToolFile", "T1\r\n"}}},
        DamagedCase{
            "CtrlZEndsThePackageInsideAText", "00" + kD + "ToolFile" + "T1\x1a" + kSiSi + kLad, {}},
        DamagedCase{"BinaryCutAfterWholePairs", "00" + kD + "plcladla" + "12:;", {}},
        DamagedCase{"UnpairedNibbleAtTheEnd", "00" + kD + "plcladla" + "12:", {}},
        DamagedCase{"OddNibbleBeforeTheSi",
                    "00" + kD + "plcladla" + "12:" + kSiSiSi + kTool,
                    {{"ToolFile", "T1\r\n"}}},
        DamagedCase{"HighCharacterInABinarySection",
                    "00" + kD + "plcladla" + "12\x80" + "345" + kSiSiSi + kTool,
                    {{"ToolFile", "T1\r\n"}}},
        DamagedCase{"CrLfInABinarySection",
                    "00" + kLad + kD + "plcplcpl" + "12\r\n34" + kSiSiSi,
                    {{"plc.lad", std::string("\x00\xff", 2)}}},
        DamagedCase{"LoneCrInABinarySection", "00" + kD + "plcplcpl" + "12\r34" + kSiSiSi, {}},
        DamagedCase{"BinaryRunningIntoTheNextDleKeepsTheNextSection",
                    "00" + kD + "plcladla" + "12" + kTool + kD + "IOtxtIOt" + "io" + kSiSi,
                    {{"ToolFile", "T1\r\n"}, {"IO.txt", "io"}}}),
    CaseName());

// The other tests leave out the last argument and expect deletion after success, so keeping the
// package has to be asked for.
TEST(UnpackPackage, KeepsThePackageWhenTheCallerAsksAndStillWritesTheSections) {
    UnpackFixture f;
    const std::string package = "00" + kTool;
    writeBytes(f.package(), package);
    EXPECT_TRUE(UnpackPackage(f.package(), f.folder(), /*deleteWhenDone=*/false));
    EXPECT_EQ(f.filesInFolder(), (Files{{"ToolFile", "T1\r\n"}}));
    EXPECT_EQ(readBytes(f.package()), package);
}

TEST(UnpackPackage, APackageThatCannotBeOpenedWritesAndDeletesNothing) {
    UnpackFixture f;
    std::filesystem::create_directory(f.package());
    EXPECT_FALSE(UnpackPackage(f.package(), f.folder()));
    // std::remove would delete an empty directory on POSIX systems, so the directory's survival is
    // worth checking.
    EXPECT_TRUE(std::filesystem::is_directory(f.package()));
    EXPECT_EQ(f.filesInFolder(), Files{});
}

TEST(UnpackPackage, APackageThatCannotBeReadIsKept) {
    UnpackFixture f;
    // The link opens, but reading from it fails at once. That must not pass for an empty package,
    // which would be unpacked successfully and deleted.
    std::filesystem::create_symlink("/proc/self/mem", f.package());
    EXPECT_FALSE(UnpackPackage(f.package(), f.folder()));
    // is_symlink looks at the link itself, which is what a deletion would have removed.
    EXPECT_TRUE(std::filesystem::is_symlink(f.package()));
}

// What stands where a section's file should be written.
enum class Obstacle { Directory, FullDevice };

// One obstacle and the section file whose place it takes.
struct ObstacleCase {
    const char* name;
    std::string blockedFile;
    Obstacle obstacle;
};

class UnwritableSectionTest : public ::testing::TestWithParam<ObstacleCase> {};

// A section that cannot be written must not be lost with the package: the package stays for
// another try, and the sections around it are unpacked as usual.
TEST_P(UnwritableSectionTest, KeepsThePackageAndWritesTheOtherSections) {
    UnpackFixture f;
    // Sections stand before and after both files that can be blocked, so the test shows that
    // unpacking goes on past the failure.
    const std::string package =
        "00" + kD + "ReferCoo" + "R\r\n" + kSiSi + kTool + kLad + kD + "IOtxtIOt" + "io" + kSiSi;
    writeBytes(f.package(), package);
    const std::string blocked = f.folder() + GetParam().blockedFile;
    if (GetParam().obstacle == Obstacle::Directory) {
        std::filesystem::create_directory(blocked);
    } else {
        // On this device writes fail for lack of space although it can be opened, unlike a
        // directory, which cannot be opened for writing.
        std::filesystem::create_symlink("/dev/full", blocked);
    }
    Files expected{{"ReferCoorFile", "R\r\n"},
                   {"ToolFile", "T1\r\n"},
                   {"plc.lad", std::string("\x00\xff", 2)},
                   {"IO.txt", "io"}};
    expected.erase(GetParam().blockedFile);

    EXPECT_FALSE(UnpackPackage(f.package(), f.folder()));

    EXPECT_EQ(readBytes(f.package()), package);
    Files written = f.filesInFolder();
    // The obstacle itself is listed under the blocked name, so that name is taken out of both
    // sides before comparing.
    written.erase(GetParam().blockedFile);
    EXPECT_EQ(written, expected);
}

// Both kinds of section meet both obstacles, since text and binary data are written in different
// ways.
INSTANTIATE_TEST_SUITE_P(
    Obstacles, UnwritableSectionTest,
    ::testing::Values(ObstacleCase{"TextFileIsADirectory", "ToolFile", Obstacle::Directory},
                      ObstacleCase{"TextFileOnAFullDevice", "ToolFile", Obstacle::FullDevice},
                      ObstacleCase{"BinaryFileIsADirectory", "plc.lad", Obstacle::Directory},
                      ObstacleCase{"BinaryFileOnAFullDevice", "plc.lad", Obstacle::FullDevice}),
    CaseName());

}  // namespace
