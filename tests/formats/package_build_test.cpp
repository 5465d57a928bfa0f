/*
 * Checks the package built from a folder of files, byte for byte, and the failures reported while
 * building it. Each case lays out a folder, calls BuildPackage and compares the result with a
 * package spelled out by hand. The failure tests use symbolic links to system files whose reads or
 * writes fail on demand, and look at the FailureReason filled in through the last argument. Source
 * files and package often share one folder, so the tests also check that packing leaves the
 * sources as they were.
 */
#include "formats/package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/formats/delimiters.h"
#include "tests/platform/case_name.h"
#include "tests/support/temp_folder.h"

namespace {

// A file of the folder: its bytes, or nothing for a directory standing under that name.
using FolderEntry = std::pair<std::string, std::optional<std::string>>;

// The files to lay out and the package expected from them. Their order in `folder` has no
// influence on the expected order of the sections.
struct BuildCase {
    const char* name;
    std::vector<FolderEntry> folder;
    std::string package;
};

class BuildPackageTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildPackageTest, WritesTheSectionsOfTheFilesFoundInTableOrder) {
    TempFolder temp;
    // The trailing slash is needed because file names are appended to the folder by plain
    // concatenation.
    const std::string folder = temp / "cnc/";
    std::filesystem::create_directory(folder);
    for (const auto& [name, bytes] : GetParam().folder) {
        if (bytes) {
            writeBytes(folder + name, *bytes);
        } else {
            std::filesystem::create_directory(folder + name);
        }
    }
    // An older package already stands at the destination, so the comparison also proves that it is
    // replaced and not appended to.
    writeBytes(folder + "ParamterAndPLC", "stale package");

    // A directory under a section's name does not count as a failure: the section is left out and
    // the result stays true.
    EXPECT_TRUE(BuildPackage(folder, folder + "ParamterAndPLC"));

    EXPECT_EQ(readBytes(folder + "ParamterAndPLC"), GetParam().package);
    // Reading the sections creates nothing and changes nothing.
    EXPECT_EQ(folderEntries(folder).size(), GetParam().folder.size() + 1);
    for (const auto& [name, bytes] : GetParam().folder) {
        if (bytes) {
            EXPECT_EQ(readBytes(folder + name), *bytes) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, BuildPackageTest,
    ::testing::Values(BuildCase{"EmptyFolder", {}, "00"},
                      BuildCase{"PlcLadOfTwoBytes",
                                {{"plc.lad", std::string("\x00\xff", 2)}},
                                "00" + kD + "plcladla" + "00??" + kSiSiSi},
                      BuildCase{"EmptyPlcLad", {{"plc.lad", ""}}, "00" + kD + "plcladla" + kSiSiSi},
                      BuildCase{"ToolFileKeepsCrLfOnDisk",
                                {{"ToolFile", "T1\r\n"}},
                                "00" + kD + "ToolFile" + "T1\r\n" + kSiSi},
                      BuildCase{"OtherParaFileIsADirectory",
                                {{"ReferCoorFile", "R1\r\n"},
                                 {"OtherParaFile", std::nullopt},
                                 {"ScrewFile", "S\r\n"},
                                 {"plc.plc", "\x5a"}},
                                "00" + kD + "ReferCoo" + "R1\r\n" + kSiSi + kD + "ScrewFil" +
                                    "S\r\n" + kSiSi + kD + "plcplcpl" + "5:" + kSiSiSi},
                      BuildCase{"TableOrderNotNameOrder",
                                {{"IO.txt", "io"}, {"ProgramM6", "m6"}, {"ReferCoorFile", "r"}},
                                "00" + kD + "ReferCoo" + "r" + kSiSi + kD + "M6Progra" + "m6" +
                                    kSiSi + kD + "IOtxtIOt" + "io" + kSiSi},
                      BuildCase{"TextEndsAtCtrlZAndKeepsLoneCr",
                                {{"MacroFile",
                                  "a\rb\r\r\nc\x1a"
                                  "dropped\r\n"}},
                                "00" + kD + "MacroFil" + "a\rb\r\r\nc" + kSiSi},
                      BuildCase{"BinaryBytesPassUntranslated",
                                {{"plc.lad", "\n\r\x1a"}},
                                "00" + kD + "plcladla" + "0:0=1:" + kSiSiSi},
                      BuildCase{"NamesOutsideTheTableAreIgnored",
                                {{"toolfile", "x"}, {"plc.LAD", "y"}, {"MYNEWKORAX", "z"}},
                                "00"},
                      BuildCase{"EveryKindOfRowAtOnce",
                                {{"AScrewFile", "A"},
                                 {"BScrewFile", std::nullopt},
                                 {"MacroFile", "M"},
                                 {"ProgramHome", "H\r\n"},
                                 {"plc.lad", "\x01"},
                                 {"plc.plc", std::nullopt},
                                 {"IO.txt", ""}},
                                "00" + kD + "AScrewFi" + "A" + kSiSi + kD + "MacroFil" + "M" +
                                    kSiSi + kD + "HomeProg" + "H\r\n" + kSiSi + kD + "plcladla" +
                                    "01" + kSiSiSi + kD + "IOtxtIOt" + kSiSi}),
    CaseName());

// A package that is not whole must not be sent: one that cannot be created (in a folder that is
// not there), and one on a full disk (the full device standing for the package).
TEST(BuildPackage, APackageThatCannotBeWrittenWholeIsReportedWithItsReason) {
    struct Case {
        const char* name;
        std::string package;
        const char* reason;
    };
    TempFolder temp;
    writeBytes(temp / "ToolFile", "T1\r\n");
    // Binary data doubles in size when encoded, so this file alone puts 204800 characters into the
    // package.
    writeBytes(temp / "plc.lad", std::string(100 * 1024, '\x5a'));
    // The link stands in the source folder under the package's own name; the listing at the end
    // expects it to be there still.
    std::filesystem::create_symlink("/dev/full", temp / "ParamterAndPLC");
    for (const Case& c :
         {Case{"cannot be created", temp / "missing/ParamterAndPLC", "No such file or directory"},
          Case{"full disk", temp / "ParamterAndPLC", "No space left on device"}}) {
        SCOPED_TRACE(c.name);
        FailureReason why;
        EXPECT_FALSE(BuildPackage(temp.path(), c.package, &why));
        // The reason names the package and not a source file, followed by the system's message for
        // the error.
        EXPECT_EQ(why.describe(), c.package + ": " + c.reason);
    }
    EXPECT_EQ(folderEntries(temp.path()),
              (std::set<std::string>{"ToolFile", "plc.lad", "ParamterAndPLC"}));
}

TEST(BuildPackage, SectionFileThatCannotBeReadToItsEndIsReported) {
    // Reading a process's memory from address 0 fails with an I/O error after the open.
    for (const char* unreadable : {"MacroFile", "plc.plc"}) {
        SCOPED_TRACE(unreadable);
        TempFolder temp;
        writeBytes(temp / "ToolFile", "T1\r\n");
        std::filesystem::create_symlink("/proc/self/mem", temp / unreadable);
        FailureReason why;
        // The sources can be opened here, so the failure only appears while a section is being
        // copied.
        EXPECT_FALSE(BuildPackage(temp.path(), temp / "ParamterAndPLC", &why));
        // The subject is the section file that failed, which tells the operator where to look; the
        // package itself could be written.
        EXPECT_EQ(why.subject, temp / unreadable);
        // The rows around it are packed as usual.
        EXPECT_NE(readBytes(temp / "ParamterAndPLC").value_or("").find("ToolFileT1\r\n"),
                  std::string::npos);
    }
}

}  // namespace
